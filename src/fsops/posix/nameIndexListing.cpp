// The POSIX listing of a directory into a NameIndex: readdir() through the directory's descriptor, with the
// kind taken from d_type, and on ext4's hashed directories the upper half of the hash space listed by a
// second thread meanwhile.
#include "fsops/nameIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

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

} // namespace fsops
