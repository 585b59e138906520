// The POSIX listing of a directory into a NameIndex: readdir() through a descriptor of its own, with the kind
// taken from d_type, and on ext4's hashed directories the upper half of the hash space listed by a second
// thread meanwhile.
#include "fsops/nameIndex.h"

#include "fsops/posix/listing.h"
#include "fsops/posix/systemCall.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace fsops {

using posix::UniqueDir;

namespace {

// ext4 gives the entries of a directory with a hashed index their name's hash as their position: 31 bits of
// the major hash above 32 of the minor one. Half the major hashes lie below kUpperHalf, so two listings, one
// up to it and one from it, find about as many names each, and together every name once.
constexpr unsigned long kExt4Magic = 0xEF53;
constexpr std::uint64_t kUpperHalf = std::uint64_t(1) << 62;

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

// The names of one part of a listing appended to an index, with their tags for the slots laid out once the
// listing is whole (growing the table as the names come would place every slot several times).
class NameIndex::Part {
public:
    explicit Part(NameIndex& index) : m_index(index) {}

    void reserve(std::size_t entries) {
        tags.reserve(entries);
        m_index.m_entries.reserve(entries);
        m_index.m_chars.reserve(entries * 16);
    }

    // Lists `listing` from position `from` up to, not including, the first entry at `until` or after.
    void list(DIR* listing, std::uint64_t from, std::uint64_t until) {
        error = posix::readListing(listing, from, until, [this](std::string_view name, EntryKind kind) {
            if (!m_index.roomFor(name.size())) {
                tooMany = true;
                return false;
            }
            tags.push_back(m_index.append(name, kind));
            return true;
        });
    }

    // Appends the entries `upper` listed after this part's, or takes over its failure. Each of its arrays
    // goes as soon as it is copied: at a million pictures both halves' names, entries and tags at once would
    // add tens of megabytes to the peak.
    void take(Part& upper) {
        NameIndex& from = upper.m_index;
        if (!upper.ok()) {
            error = upper.error;
            tooMany = upper.tooMany;
            return;
        }
        if (m_index.m_chars.size() + from.m_chars.size() > std::numeric_limits<std::uint32_t>::max()) {
            tooMany = true;
            return;
        }
        const auto base = static_cast<std::uint32_t>(m_index.m_chars.size());
        m_index.m_chars.insert(m_index.m_chars.end(), from.m_chars.begin(), from.m_chars.end());
        Array<char>().swap(from.m_chars);
        for (Entry entry : from.m_entries) {
            entry.offset += base;
            m_index.m_entries.push_back(entry);
        }
        Array<Entry>().swap(from.m_entries);
        tags.insert(tags.end(), upper.tags.begin(), upper.tags.end());
        Array<std::uint32_t>().swap(upper.tags);
        m_index.m_longestName = std::max(m_index.m_longestName, from.m_longestName);
    }

    bool ok() const { return error == 0 && !tooMany; }

    Array<std::uint32_t> tags;
    int error = 0;        // the errno a call failed with
    bool tooMany = false; // the names outgrew an index

private:
    NameIndex& m_index;
};

// The upper half of a hash-ordered listing, listed into an index of its own by a thread while the caller
// lists the lower half.
class NameIndex::UpperHalf {
public:
    // Starts the thread where the positions are hashes and the system gives a thread and a second
    // descriptor; otherwise nothing runs, and one listing does it all.
    UpperHalf(const Directory& dir, bool hashed, std::size_t expected) {
        DIR* listing = hashed ? posix::openListing(dir) : nullptr;
        if (!listing)
            return;
        try {
            m_worker = std::thread([this, listing, expected] { run(listing, expected); });
        } catch (const std::system_error&) {
            ::closedir(listing);
        }
    }
    ~UpperHalf() {
        if (m_worker.joinable())
            m_worker.join();
    }
    UpperHalf(const UpperHalf&) = delete;
    UpperHalf& operator=(const UpperHalf&) = delete;

    bool running() const { return m_worker.joinable(); }
    Part& finish() {
        m_worker.join();
        return m_part;
    }

private:
    void run(DIR* listing, std::size_t expected) {
        const UniqueDir closing(listing);
        try {
            m_part.reserve(expected / 2);
            m_part.list(listing, kUpperHalf, posix::kListingEnd);
        } catch (const std::bad_alloc&) {
            m_part.error = ENOMEM;
        }
    }

    NameIndex m_index;
    Part m_part{m_index};
    std::thread m_worker;
};

Outcome NameIndex::build(const Directory& dir) {
    clear();
    const std::string shown = dir.path().empty() ? "." : dir.path();
    const UniqueDir listing(posix::openListing(dir));
    if (!listing)
        return posix::outcome(Status::Failed, posix::because("opendir", shown, errno));
    const int fd = ::dirfd(listing.get());
    const std::size_t expected = expectedEntries(fd);
    Part part(*this);
    part.reserve(expected);
    UpperHalf upper(dir, hashOrdered(fd), expected);
    try {
        part.list(listing.get(), 0, upper.running() ? kUpperHalf : posix::kListingEnd);
        if (upper.running()) {
            Part& rest = upper.finish();
            if (part.ok())
                part.take(rest);
        }
    } catch (...) {
        clear();
        throw;
    }
    if (!part.ok()) {
        clear();
        return posix::outcome(Status::Failed, part.tooMany
                                                  ? "readdir(" + shown +
                                                        "): the names take more than the 4 GiB an index holds"
                                                  : posix::because("readdir", shown, part.error));
    }
    placeAll(part.tags);
    return posix::done();
}

} // namespace fsops
