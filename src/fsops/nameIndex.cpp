#include "nameIndex.h"

#include "fileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

#include "caseFold.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace fsops {

namespace {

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

// ext4 gives the entries of a directory with a hashed index their name's hash as their position: 31 bits of
// the major hash above 32 of the minor one. Half the major hashes lie below kUpperHalf, so two listings, one
// up to it and one from it, find about as many names each, and together every name once.
constexpr unsigned long kExt4Magic = 0xEF53;
constexpr std::uint64_t kUpperHalf = std::uint64_t(1) << 62;
constexpr std::uint64_t kListingEnd = ~std::uint64_t(0);

bool hashOrdered(int fd) {
    struct statfs fs {};
    int flags = 0;
    return ::fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kExt4Magic &&
           ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL) != 0;
}

// How many entries a directory of `bytes` bytes may hold, to reserve room once: ext4 entries take at least
// 12 bytes and most pictures' more than 16. Only a hint (other file systems count otherwise); the room is
// only address space until names are written to it.
std::size_t expectedEntries(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return 0;
    return std::min<std::size_t>(std::size_t(st.st_size) / 16, std::size_t(1) << 26);
}

} // namespace

NameIndex::Key::Key(std::string_view name) : name(name), ascii(true) {
    // Most picture names are ASCII: lowered in one pass, and only the others take the Unicode way.
    folded.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        folded[i] = text::asciiLower(c);
    }
    if (!ascii)
        folded = fold(name);
    hash = std::hash<std::string_view>{}(folded);
}

std::string NameIndex::fold(std::string_view utf8Name) {
    return text::foldCase(utf8Name);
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

// Lists the entries of `fd` (which it closes) from position `from` up to, not including, the first entry at
// `until` or after. False with errno's value in `error`, or with `tooMany` set when the names outgrow an
// index.
bool NameIndex::listPart(int fd, std::uint64_t from, std::uint64_t until, Array<std::uint32_t>& tags,
                         int& error, bool& tooMany) {
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        error = errno;
        ::close(fd);
        return false;
    }
    if (from != 0)
        ::seekdir(listing, long(from));
    std::uint64_t at = from; // the position of the entry readdir() gives next
    for (;;) {
        // readdir() tells the end from an error only through errno, which folding may touch.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            error = errno;
            break;
        }
        if (at >= until)
            break;
        at = std::uint64_t(entry->d_off);
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const std::size_t length = std::strlen(name);
        if (!roomFor(length)) {
            tooMany = true;
            break;
        }
        tags.push_back(append(std::string_view(name, length), kindFromListing(entry->d_type)));
    }
    ::closedir(listing);
    return error == 0 && !tooMany;
}

bool NameIndex::build(const Directory& dir, std::string& reason) {
    clear();
    const std::string shown = dir.path().empty() ? "." : dir.path();
    const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = "opendir(" + shown + "): " + std::strerror(errno);
        return false;
    }
    const std::size_t expected = expectedEntries(fd);
    // The slots are laid out once the listing is whole, when the number of entries is known: growing the
    // table as the names come would place every slot several times.
    Array<std::uint32_t> tags;
    tags.reserve(expected);
    m_entries.reserve(expected);
    m_chars.reserve(expected * 16);

    // Where the positions are hashes, a thread of its own lists the upper half meanwhile.
    NameIndex upper;
    Array<std::uint32_t> upperTags;
    int upperError = 0;
    bool upperTooMany = false;
    bool upperDone = false;
    std::thread worker;
    const int upperFd = hashOrdered(fd) ? ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (upperFd >= 0) {
        try {
            worker = std::thread([&] {
                try {
                    upperTags.reserve(expected / 2);
                    upper.m_entries.reserve(expected / 2);
                    upper.m_chars.reserve(expected * 8);
                    upperDone =
                        upper.listPart(upperFd, kUpperHalf, kListingEnd, upperTags, upperError, upperTooMany);
                } catch (const std::bad_alloc&) {
                    upperError = ENOMEM;
                }
            });
        } catch (const std::system_error&) {
            ::close(upperFd); // no thread: one listing does it all
        }
    }
    int error = 0;
    bool tooMany = false;
    const std::uint64_t until = worker.joinable() ? kUpperHalf : kListingEnd;
    bool listed = false;
    try {
        listed = listPart(fd, 0, until, tags, error, tooMany);
    } catch (...) {
        if (worker.joinable())
            worker.join();
        clear();
        throw;
    }
    if (worker.joinable()) {
        worker.join();
        if (listed && !upperDone) {
            error = upperError;
            tooMany = upperTooMany;
            listed = false;
        }
        if (listed && m_chars.size() + upper.m_chars.size() > std::numeric_limits<std::uint32_t>::max()) {
            tooMany = true;
            listed = false;
        }
        if (listed) {
            // Each part of the upper half goes as soon as it is copied: at a million pictures both halves'
            // names, entries and tags at once would add tens of megabytes to the peak.
            const auto base = static_cast<std::uint32_t>(m_chars.size());
            m_chars.insert(m_chars.end(), upper.m_chars.begin(), upper.m_chars.end());
            Array<char>().swap(upper.m_chars);
            for (Entry entry : upper.m_entries) {
                entry.offset += base;
                m_entries.push_back(entry);
            }
            Array<Entry>().swap(upper.m_entries);
            tags.insert(tags.end(), upperTags.begin(), upperTags.end());
            Array<std::uint32_t>().swap(upperTags);
            m_longestName = std::max(m_longestName, upper.m_longestName);
        }
    }
    if (!listed) {
        clear();
        reason = tooMany ? "readdir(" + shown + "): the names take more than the 4 GiB an index holds"
                         : "readdir(" + shown + "): " + std::strerror(error);
        return false;
    }
    if (!m_entries.empty())
        rehash(m_entries.size());
    for (Id id = 0; id < tags.size(); ++id)
        insert(tags[id], id);
    return true;
}

void NameIndex::clear() {
    m_chars.clear();
    m_entries.clear();
    m_longestName = 0;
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

// Entries find their names by 32-bit offsets: past 4 GiB of names one would wrap onto another's bytes.
bool NameIndex::roomFor(std::size_t length) const {
    return length <= kMaxNameLength && m_chars.size() + length <= std::numeric_limits<std::uint32_t>::max();
}

NameIndex::Id NameIndex::add(std::string_view name, EntryKind kind) {
    if (!roomFor(name.size()))
        throw std::length_error("NameIndex::add: no room for a name of " + std::to_string(name.size()) +
                                " bytes");
    const Id id = static_cast<Id>(m_entries.size());
    const std::uint32_t tag = append(name, kind);
    if ((m_entries.size() + 1) * 4 > m_slots.size() * 3)
        rehash(m_entries.size() * 2);
    insert(tag, id);
    return id;
}

std::uint32_t NameIndex::append(std::string_view name, EntryKind kind) {
    const Key key(name);
    m_entries.push_back({static_cast<std::uint32_t>(m_chars.size()), static_cast<std::uint16_t>(name.size()),
                         0, static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(key.ascii)});
    m_chars.insert(m_chars.end(), name.begin(), name.end());
    m_longestName = std::max(m_longestName, name.size());
    return std::uint32_t(key.hash >> kTagShift);
}

// A slot holds the key's tag (the hash's high half), which also says where its probe starts, so that growing
// moves slots without folding or hashing any name again.
void NameIndex::insert(std::uint32_t tag, Id id) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = tag & mask;
    while (m_slots[slot] != 0)
        slot = (slot + 1) & mask;
    m_slots[slot] = (std::uint64_t(tag) << kTagShift) | (std::uint64_t(id) + 1);
}

// Room for `entries` entries and one more, the slots already placed moved over.
void NameIndex::rehash(std::size_t entries) {
    std::size_t capacity = std::max<std::size_t>(m_slots.size(), 64);
    while ((entries + 1) * 4 > capacity * 3)
        capacity *= 2;
    if (capacity == m_slots.size())
        return;
    Array<std::uint64_t> old(capacity, 0);
    old.swap(m_slots);
    for (const std::uint64_t slot : old)
        if (slot != 0)
            insert(std::uint32_t(slot >> kTagShift), Id((slot & 0xffffffffu) - 1));
}

bool NameIndex::sameFolded(const Entry& entry, const Key& key) const {
    const char* chars = m_chars.data() + entry.offset;
    if (entry.ascii && key.ascii) {
        if (entry.length != key.folded.size())
            return false;
        for (std::size_t i = 0; i < entry.length; ++i)
            if (text::asciiLower(chars[i]) != key.folded[i])
                return false;
        return true;
    }
    return fold(std::string_view(chars, entry.length)) == key.folded;
}

NameIndex::Found NameIndex::find(std::string_view name) const {
    return find(name, Filter{});
}

NameIndex::Found NameIndex::find(std::string_view name, Filter filter) const {
    if (m_slots.empty() || name.size() > kMaxNameLength)
        return {};
    return find(Key(name), filter);
}

void NameIndex::prefetch(const Key* keys, std::size_t count) const {
    if (m_slots.empty())
        return;
    const std::size_t mask = m_slots.size() - 1;
    // Each pass reads what the one before brought in and asks for the next thing, for every key: the reads
    // of one pass are under way together. The slots with the key's tag lead to the entries, which lead to
    // the names. A probe may run on into the next cache line of slots, so that one is asked for too.
    constexpr std::size_t kSlotsPerLine = 64 / sizeof(std::uint64_t);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slot = std::uint32_t(keys[k].hash >> kTagShift) & mask;
        __builtin_prefetch(&m_slots[slot]);
        __builtin_prefetch(&m_slots[(slot + kSlotsPerLine) & mask]);
    }
    // The first slot with the key's tag: nearly always the name's.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t tag = std::uint32_t(keys[k].hash >> kTagShift);
            for (std::size_t slot = tag & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
                if ((m_slots[slot] >> kTagShift) != tag)
                    continue;
                const Entry& entry = m_entries[(m_slots[slot] & 0xffffffffu) - 1];
                if (pass == 0)
                    __builtin_prefetch(&entry);
                else
                    __builtin_prefetch(m_chars.data() + entry.offset);
                break;
            }
        }
}

NameIndex::Found NameIndex::find(const Key& key, Filter filter) const {
    const std::string_view name = key.name;
    if (m_slots.empty() || name.size() > kMaxNameLength)
        return {};
    const std::size_t mask = m_slots.size() - 1;
    const std::uint32_t tag = std::uint32_t(key.hash >> kTagShift);
    // Names equal without regard to case; more than a few only in a directory built to be odd, and those are
    // ambiguous whatever the rest says.
    constexpr std::size_t kKept = 8;
    Id folded[kKept];
    std::size_t foldedCount = 0;
    for (std::size_t slot = tag & mask; m_slots[slot] != 0; slot = (slot + 1) & mask) {
        if ((m_slots[slot] >> kTagShift) != tag)
            continue;
        const Id id = static_cast<Id>((m_slots[slot] & 0xffffffffu) - 1);
        const Entry& entry = m_entries[id];
        if ((entry.marks & filter.skip) != 0 || (filter.need != 0 && (entry.marks & filter.need) == 0))
            continue;
        // Nearly every name asked for is there as written: that is one comparison of bytes, no folding.
        if (this->name(id) == name)
            return {Match::Exact, id};
        if (!sameFolded(entry, key))
            continue;
        if (foldedCount < kKept)
            folded[foldedCount] = id;
        ++foldedCount;
    }
    if (foldedCount == 0)
        return {};
    const std::size_t kept = std::min(foldedCount, kKept);
    if (!key.ascii || std::any_of(folded, folded + kept, [this](Id id) { return !m_entries[id].ascii; })) {
        const std::string wanted = text::toNfc(name);
        Id same = kNone;
        int sameCount = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            const Id id = folded[i];
            if (text::toNfc(this->name(id)) == wanted) {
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
