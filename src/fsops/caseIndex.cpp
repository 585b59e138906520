#include "caseIndex.h"

#include <algorithm>
#include <cerrno>

#include <QString>
#include <QStringDecoder>

#include <dirent.h>

namespace fsops {

namespace {

bool isAscii(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string CaseIndex::fold(const std::string& utf8Name) {
    // Folding pure ASCII is lowercasing ASCII, and most picture names are ASCII: this spares a UTF-16 round
    // trip per name when a directory holds hundreds of thousands of them.
    if (isAscii(utf8Name)) {
        std::string folded = utf8Name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return folded;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(utf8Name.data(), static_cast<qsizetype>(utf8Name.size())));
    // A name in some other encoding has no letters we could know; it is found by its exact bytes only.
    if (decoder.hasError())
        return utf8Name;
    const QByteArray folded = text.toCaseFolded().toUtf8();
    return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
}

bool CaseIndex::build(const std::string& dir) {
    m_byFolded.clear();
    m_built = false;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return false;
    bool complete = true;
    for (;;) {
        // readdir() tells the end from an error only through errno, which folding may have touched.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            complete = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        std::string own(name);
        m_byFolded[fold(own)].push_back(std::move(own));
    }
    ::closedir(listing);
    if (!complete) {
        m_byFolded.clear();
        return false;
    }
    m_built = true;
    return true;
}

CaseIndex::Result CaseIndex::find(const std::string& name) const {
    const auto it = m_byFolded.find(fold(name));
    if (it == m_byFolded.end() || it->second.empty())
        return {};
    if (it->second.size() > 1)
        return {Match::Ambiguous, {}};
    return {Match::Unique, it->second.front()};
}

void CaseIndex::remove(const std::string& name) {
    const auto it = m_byFolded.find(fold(name));
    if (it == m_byFolded.end())
        return;
    std::vector<std::string>& names = it->second;
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    if (names.empty())
        m_byFolded.erase(it);
}

void CaseIndex::add(const std::string& name) {
    std::vector<std::string>& names = m_byFolded[fold(name)];
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

} // namespace fsops
