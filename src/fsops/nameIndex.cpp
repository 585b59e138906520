#include "nameIndex.h"

#include "fileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <QString>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fsops {

namespace {

bool isAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name decoded, or nothing when it is not UTF-8 (such a name has no letters we could know).
bool decodeUtf8(std::string_view name, QString& text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
    return !decoder.hasError();
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string nfc(std::string_view name) {
    QString text;
    if (isAscii(name) || !decodeUtf8(name, text))
        return std::string(name);
    return toUtf8(text.normalized(QString::NormalizationForm_C));
}

EntryKind kindFromListing(unsigned char type) {
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Directory;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

constexpr std::uint64_t kTagShift = 32;

} // namespace

struct NameIndex::Key {
    explicit Key(std::string_view name) : ascii(isAscii(name)), folded(fold(name)) {
        hash = std::hash<std::string_view>{}(folded);
    }
    bool ascii;
    std::string folded;
    std::uint64_t hash = 0;
};

std::string NameIndex::fold(std::string_view utf8Name) {
    // Folding pure ASCII is lowercasing ASCII, and most picture names are ASCII: this spares a UTF-16 round
    // trip per name when a directory holds hundreds of thousands of them.
    if (isAscii(utf8Name)) {
        std::string folded(utf8Name);
        for (char& c : folded)
            c = asciiLower(c);
        return folded;
    }
    QString text;
    if (!decodeUtf8(utf8Name, text))
        return std::string(utf8Name);
    // Composed first, so that a decomposed accent folds like the composed letter; composed again after, since
    // folding may decompose.
    return toUtf8(text.normalized(QString::NormalizationForm_C)
                      .toCaseFolded()
                      .normalized(QString::NormalizationForm_C));
}

bool NameIndex::build(const std::string& path, std::string& reason) {
    Directory dir;
    if (Outcome opened = Directory::open(path, dir); !opened.ok()) {
        clear();
        reason = opened.reason;
        return false;
    }
    return build(dir, reason);
}

bool NameIndex::build(const Directory& dir, std::string& reason) {
    clear();
    const std::string shown = dir.path().empty() ? "." : dir.path();
    const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
        reason = "opendir(" + shown + "): " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    int err = 0;
    for (;;) {
        // readdir() tells the end from an error only through errno, which folding may touch.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            err = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        add(name, kindFromListing(entry->d_type));
    }
    ::closedir(listing);
    if (err != 0) {
        clear();
        reason = "readdir(" + shown + "): " + std::strerror(err);
        return false;
    }
    return true;
}

void NameIndex::clear() {
    m_chars.clear();
    m_entries.clear();
    m_slots.clear();
}

std::string_view NameIndex::name(Id id) const {
    const Entry& entry = m_entries[id];
    return std::string_view(m_chars.data() + entry.offset, entry.length);
}

void NameIndex::unmarkAll(std::uint8_t marks) {
    for (Entry& entry : m_entries)
        entry.marks &= static_cast<std::uint8_t>(~marks);
}

NameIndex::Id NameIndex::add(std::string_view name, EntryKind kind) {
    const Id id = static_cast<Id>(m_entries.size());
    const std::size_t length = std::min<std::size_t>(name.size(), 255);
    m_entries.push_back({static_cast<std::uint32_t>(m_chars.size()), static_cast<std::uint8_t>(length),
                         static_cast<std::uint8_t>(kind), 0, static_cast<std::uint8_t>(isAscii(name))});
    m_chars.insert(m_chars.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
    if ((m_entries.size() + 1) * 4 > m_slots.size() * 3)
        grow();
    else
        insert(Key(name).hash, id);
    return id;
}

void NameIndex::insert(std::uint64_t hash, Id id) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (m_slots[slot] != 0)
        slot = (slot + 1) & mask;
    m_slots[slot] = ((hash >> kTagShift) << kTagShift) | (std::uint64_t(id) + 1);
}

void NameIndex::grow() {
    std::size_t capacity = std::max<std::size_t>(m_slots.size() * 2, 64);
    while (m_entries.size() * 4 > capacity * 3)
        capacity *= 2;
    m_slots.assign(capacity, 0);
    for (Id id = 0; id < m_entries.size(); ++id)
        insert(Key(name(id)).hash, id);
}

bool NameIndex::sameFolded(const Entry& entry, const Key& key) const {
    const char* chars = m_chars.data() + entry.offset;
    if (entry.ascii && key.ascii) {
        if (entry.length != key.folded.size())
            return false;
        for (std::size_t i = 0; i < entry.length; ++i)
            if (asciiLower(chars[i]) != key.folded[i])
                return false;
        return true;
    }
    return fold(std::string_view(chars, entry.length)) == key.folded;
}

NameIndex::Found NameIndex::find(std::string_view name) const {
    return find(name, Filter{});
}

NameIndex::Found NameIndex::find(std::string_view name, Filter filter) const {
    if (m_slots.empty() || name.size() > 255)
        return {};
    const Key key(name);
    const std::size_t mask = m_slots.size() - 1;
    const std::uint64_t tag = key.hash >> kTagShift;
    // Names equal without regard to case; more than a few only in a directory built to be odd, and those are
    // ambiguous whatever the rest says.
    constexpr std::size_t kKept = 8;
    Id folded[kKept];
    std::size_t foldedCount = 0;
    for (std::size_t slot = static_cast<std::size_t>(key.hash) & mask; m_slots[slot] != 0;
         slot = (slot + 1) & mask) {
        if ((m_slots[slot] >> kTagShift) != tag)
            continue;
        const Id id = static_cast<Id>((m_slots[slot] & 0xffffffffu) - 1);
        const Entry& entry = m_entries[id];
        if ((entry.marks & filter.skip) != 0 || (filter.need != 0 && (entry.marks & filter.need) == 0))
            continue;
        if (!sameFolded(entry, key))
            continue;
        if (this->name(id) == name)
            return {Match::Exact, id};
        if (foldedCount < kKept)
            folded[foldedCount] = id;
        ++foldedCount;
    }
    if (foldedCount == 0)
        return {};
    const std::size_t kept = std::min(foldedCount, kKept);
    if (!key.ascii || std::any_of(folded, folded + kept, [this](Id id) { return !m_entries[id].ascii; })) {
        const std::string wanted = nfc(name);
        Id same = kNone;
        int sameCount = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            const Id id = folded[i];
            if (nfc(this->name(id)) == wanted) {
                same = id;
                ++sameCount;
            }
        }
        if (sameCount == 1)
            return {Match::SameNormalForm, same};
        if (sameCount > 1)
            return {Match::Ambiguous, kNone};
    }
    if (foldedCount > 1)
        return {Match::Ambiguous, kNone};
    return {Match::OtherCase, folded[0]};
}

} // namespace fsops
