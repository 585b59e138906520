/*
 * Takes a content-hash snapshot of every regular file under Foto, FotoNew and Foto-Old at
 * construction, and checks later snapshots from take() against it. nothingLost() pools the three
 * directories into one multiset of name and hash, so files may move between them but may not
 * vanish, multiply or change. finished() derives the expected Foto and Foto-Old from the earlier
 * Foto alone and compares each of them, using the other as a cross-reference. Both begin with
 * temporaries().
 */
#include "support/siteCensus.h"

#include "fsops/fileOps.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Listing = std::map<std::string, std::size_t>;

QString foldCase(const std::string& name);

// Every regular file below `dir`, by its name (folded, where letter case cannot be told) and content.
Listing listing(const std::string& dir, bool ignoreLetterCase) {
    Listing files;
    std::error_code error;
    // A path that is missing or is not a directory yields an empty listing; an iteration error
    // ends the walk with whatever was gathered so far.
    if (!fs::is_directory(dir, error))
        return files;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        // A file that cannot be opened reads as empty and is hashed as such.
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = fs::relative(it->path(), dir).string();
        files[ignoreLetterCase ? foldCase(name).toStdString() : name] = std::hash<std::string>{}(bytes);
    }
    return files;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QString foldCase(const std::string& name) {
    return q(name).toCaseFolded();
}

// The file of Foto that the tool takes for `wanted`: the same name, or the only one equal but for letter
// case.
std::string findInFoto(const Listing& foto, const std::string& wanted) {
    // Only top-level names count: an empty name, or one that contains a separator, matches
    // nothing.
    if (wanted.empty() || wanted.find('/') != std::string::npos)
        return {};
    if (foto.count(wanted) != 0)
        return wanted;
    // With no exact hit, the single case-folded match wins. For example, wanted a.jpg against
    // A.JPG alone gives A.JPG, but A.JPG and a.JPG together are ambiguous and give empty.
    std::string match;
    for (const auto& [name, hash] : foto) {
        if (name.find('/') != std::string::npos || foldCase(name) != foldCase(wanted))
            continue;
        if (!match.empty())
            return {};
        match = name;
    }
    return match;
}

// Compares one directory with what it should hold. A file that is there with its content under a name that
// differs only in letter case was renamed (a case-insensitive file system lets a move take the spelling it
// is given), and is reported as that rather than as one file missing and another one too many; a file too
// many that `other` holds as well is reported as being in both.
void compare(const char* dir, const Listing& actual, const Listing& expected, QStringList& problems,
             const char* otherDir = nullptr, const Listing* other = nullptr) {
    std::vector<std::string> missing;
    for (const auto& [name, hash] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end())
            missing.push_back(name);
        else if (it->second != hash)
            problems << QStringLiteral("%1/%2 has changed").arg(dir, q(name));
    }
    std::vector<std::string> extra;
    for (const auto& [name, hash] : actual)
        if (expected.count(name) == 0)
            extra.push_back(name);
    // Each missing name takes the first extra name that is equal once folded and has the same
    // hash, and that extra is removed so it pairs only once. For example, expected a.jpg and found
    // A.jpg with the same content is reported as renamed.
    for (const std::string& name : missing) {
        const auto renamed = std::find_if(extra.begin(), extra.end(), [&](const std::string& other) {
            return foldCase(other) == foldCase(name) && actual.at(other) == expected.at(name);
        });
        if (renamed == extra.end()) {
            problems << QStringLiteral("%1/%2 is missing").arg(dir, q(name));
            continue;
        }
        problems << QStringLiteral("%1/%2 was renamed to %3").arg(dir, q(name), q(*renamed));
        extra.erase(renamed);
    }
    for (const std::string& name : extra) {
        // An extra file that the other directory also holds, with the same content, is reported as
        // being in both rather than as merely unwanted.
        if (other != nullptr && other->count(name) != 0 && other->at(name) == actual.at(name))
            problems << QStringLiteral("%1/%2 is in %3 as well").arg(dir, q(name), otherDir);
        else
            problems << QStringLiteral("%1/%2 should not be there").arg(dir, q(name));
    }
}

} // namespace

// m_before is taken in the initialiser list, which works only because m_root and
// m_ignoreLetterCase are declared before it.
SiteCensus::SiteCensus(std::string root, const std::vector<std::string>& named, const std::string& logo,
                       const std::string& area, bool ignoreLetterCase)
    : m_root(std::move(root)), m_ignoreLetterCase(ignoreLetterCase), m_before(take()) {
    // Files of that prefix that were there before are pictures or leftovers like any other, not the run's.
    for (const Listing* dir : {&m_before.foto, &m_before.fresh, &m_before.old})
        for (const auto& [name, hash] : *dir)
            if (fs::path(name).filename().string().rfind(fsops::kTempPrefix, 0) == 0)
                m_prefixedBefore.insert(fs::path(name).filename().string());
    // Each named picture stands for two files, name.jpg and nameB.jpg; only those found in Foto
    // before the run are kept.
    for (const std::string& picture : named) {
        for (const std::string& file : {picture + ".jpg", picture + "B.jpg"}) {
            const std::string found = findInFoto(m_before.foto, file);
            if (!found.empty())
                m_kept.insert(found);
        }
    }
    // The logo and area picture count as user files only when found and not already kept.
    for (const std::string& user : {logo, area}) {
        const std::string found = findInFoto(m_before.foto, user);
        if (!found.empty() && m_kept.count(found) == 0)
            m_userFiles.push_back(found);
    }
}

SiteCensus::Snapshot SiteCensus::take() const {
    return {listing(m_root + "/Foto", m_ignoreLetterCase), listing(m_root + "/FotoNew", m_ignoreLetterCase),
            listing(m_root + "/Foto-Old", m_ignoreLetterCase)};
}

// Walks the whole of root, not just the three directories; a prefixed name seen before in any
// directory is excused wherever it turns up now.
QStringList SiteCensus::temporaries() const {
    QStringList found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(m_root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename().string().rfind(fsops::kTempPrefix, 0) == 0 &&
            m_prefixedBefore.count(it->path().filename().string()) == 0)
            found << QStringLiteral("temporary file left: %1")
                         .arg(q(fs::relative(it->path(), m_root).string()));
    return found;
}

QStringList SiteCensus::nothingLost() const {
    const Snapshot now = take();
    // The pairs hold relative name and hash and are pooled over the three directories, so moving a
    // file from Foto to Foto-Old leaves the counts unchanged.
    std::multiset<std::pair<std::string, std::size_t>> before, after;
    for (const Listing* dir : {&m_before.foto, &m_before.fresh, &m_before.old})
        for (const auto& entry : *dir)
            before.insert(entry);
    for (const Listing* dir : {&now.foto, &now.fresh, &now.old})
        for (const auto& entry : *dir)
            after.insert(entry);

    QStringList problems = temporaries();
    // upper_bound steps to the next distinct pair, so each pair is judged once by its counts. For
    // example, logo.gif once before, then in both Foto and Foto-Old, counts 2 against 1 and is
    // tolerated only as a user file.
    for (auto it = before.begin(); it != before.end(); it = before.upper_bound(*it)) {
        const std::size_t had = before.count(*it);
        const std::size_t has = after.count(*it);
        const bool userFile =
            std::find(m_userFiles.begin(), m_userFiles.end(), it->first) != m_userFiles.end();
        if (has < had)
            problems << QStringLiteral("%1 is lost (or changed)").arg(q(it->first));
        else if (has > had && !userFile)
            problems << QStringLiteral("%1 is there %2 times, was there %3 times")
                            .arg(q(it->first))
                            .arg(has)
                            .arg(had);
    }
    // A changed file shows up twice: its old pair is reported as lost above, and its new pair
    // here.
    for (const auto& entry : after)
        if (before.count(entry) == 0)
            problems << QStringLiteral("%1 is new or changed").arg(q(entry.first));
    return problems;
}

QStringList SiteCensus::finished() const {
    const Snapshot now = take();
    QStringList problems = temporaries();
    std::error_code error;
    if (fs::exists(fs::symlink_status(m_root + "/FotoNew", error)))
        problems << QStringLiteral("FotoNew is still there");

    Listing foto, old;
    // The expected contents come from the earlier Foto only: kept pictures stay, everything else
    // goes to Foto-Old, and user files belong in both.
    for (const auto& [name, hash] : m_before.foto) {
        if (m_kept.count(name) != 0) {
            foto[name] = hash;
            continue;
        }
        old[name] = hash;
        if (std::find(m_userFiles.begin(), m_userFiles.end(), name) != m_userFiles.end())
            foto[name] = hash;
    }
    compare("Foto", now.foto, foto, problems, "Foto-Old", &now.old);
    compare("Foto-Old", now.old, old, problems, "Foto", &now.foto);
    return problems;
}
