#include "fsops/posix/listing.h"

#include "fsops/fileOps.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fsops {

namespace posix {

namespace {

class UniqueDir {
public:
    explicit UniqueDir(DIR* dir) : m_dir(dir) {}
    ~UniqueDir() {
        if (m_dir)
            ::closedir(m_dir);
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;

    DIR* get() const { return m_dir; }
    explicit operator bool() const { return m_dir != nullptr; }

private:
    DIR* m_dir = nullptr;
};

// A listing of `dir` opened for reading; null with errno set when it cannot be opened.
DIR* openListing(const Directory& dir) {
    const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return listing;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

EntryKind kindOf(unsigned char type) {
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

} // namespace

Outcome eachEntry(const Directory& dir,
                  const std::function<void(std::string_view name, EntryKind kind)>& visit) {
    const std::string shown = dir.path().empty() ? "." : dir.path();
    UniqueDir listing(openListing(dir));
    if (!listing)
        return outcome(Status::Failed, because("opendir", shown, errno));
    for (;;) {
        // readdir() tells the end from an error only through errno, which the visit may touch.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry)
            break;
        if (!isDotOrDotDot(entry->d_name))
            visit(entry->d_name, kindOf(entry->d_type));
    }
    if (errno != 0)
        return outcome(Status::Failed, because("readdir", shown, errno));
    return done();
}

} // namespace posix

Outcome listEntries(const Directory& dir, std::vector<std::string>& out) {
    out.clear();
    const Outcome listed =
        posix::eachEntry(dir, [&out](std::string_view name, EntryKind) { out.emplace_back(name); });
    if (!listed.ok())
        out.clear();
    return listed;
}

Outcome countEntries(const Directory& dir, long& out) {
    out = 0;
    return posix::eachEntry(dir, [&out](std::string_view, EntryKind) { ++out; });
}

} // namespace fsops
