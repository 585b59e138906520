/*
 * Lists directories through readdir() on a descriptor of their own. eachEntry opens the listing
 * with openListing, reads it to the end through readListing, and turns an open or read failure
 * into a Failed outcome that names the path. listEntries and countEntries build on eachEntry.
 */
#include "fsops/posix/listing.h"

#include "fsops/fileOps.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fsops {

namespace posix {

// A listing of `dir` opened for reading; null with errno set when it cannot be opened.
DIR* openListing(const Directory& dir) {
    // Opening "." gives a new descriptor with its own read position, so reading the listing does
    // not move the Directory's descriptor.
    const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* listing = ::fdopendir(fd);
    // close() may overwrite errno, so it is saved and restored for the caller.
    if (!listing) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return listing;
}

Outcome eachEntry(const Directory& dir,
                  const std::function<void(std::string_view name, EntryKind kind)>& visit) {
    // An empty path means the current directory and is shown as ".".
    const std::string shown = dir.path().empty() ? "." : dir.path();
    UniqueDir listing(openListing(dir));
    if (!listing)
        return outcome(Status::Failed, because("opendir", shown, errno));
    // The visitor always returns true, so the listing runs to its end.
    const int err =
        readListing(listing.get(), 0, kListingEnd, [&visit](std::string_view name, EntryKind kind) {
            visit(name, kind);
            return true;
        });
    if (err != 0)
        return outcome(Status::Failed, because("readdir", shown, err));
    return done();
}

} // namespace posix

Outcome listEntries(const Directory& dir, std::vector<std::string>& out) {
    out.clear();
    const Outcome listed =
        posix::eachEntry(dir, [&out](std::string_view name, EntryKind) { out.emplace_back(name); });
    // On failure no partial names are returned.
    if (!listed.ok())
        out.clear();
    return listed;
}

Outcome countEntries(const Directory& dir, long& out) {
    // On failure `out` keeps the count reached so far.
    out = 0;
    return posix::eachEntry(dir, [&out](std::string_view, EntryKind) { ++out; });
}

} // namespace fsops
