#include "fsops/fileOps.h"

#include "fsops/descriptor.h"
#include "fsops/posix/stagedCopy.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fsops {

using namespace posix;

namespace {

// Opens a copy's source beneath `dir`: links are followed while they stay inside it. Where the kernel has no
// openat2(), links are not followed at all (`followed` is then false).
int openBeneath(const Directory& dir, const std::string& name, bool& followed) {
    struct open_how how = {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK; // a FIFO would otherwise wait for a writer
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    followed = true;
    const long fd = ::syscall(SYS_openat2, dir.fd(), name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
    followed = false;
    return ::openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
}

// Why a copy's source was refused when it is a link that leads out of its directory.
std::string linkLeavesDirectory(const Directory& dir, const std::string& name) {
    char target[4096];
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), target, sizeof target - 1);
    const std::string shown = dir.pathOf(name);
    if (n < 0)
        return "open(" + shown + "): a link that leads outside " + dir.path();
    return "open(" + shown + "): a link to \"" + std::string(target, std::size_t(n)) +
           "\", which is outside " + dir.path();
}

// The source opened and examined once, on its own descriptor: what was judged is what is read.
Outcome openSource(const Directory& from, const std::string& name, Descriptor& in, struct stat& source) {
    const std::string shown = from.pathOf(name);
    bool followed = true;
    in.reset(openBeneath(from, name, followed));
    if (!in) {
        const int err = errno;
        // Beneath the directory, ELOOP is a loop of links; without openat2() it is any link at all.
        if (err == EXDEV || (err == ELOOP && !followed))
            return outcome(Status::Failed, linkLeavesDirectory(from, name));
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed, because("open", shown, err));
    }
    if (::fstat(in.get(), &source) != 0)
        return outcome(Status::Failed, because("fstat", shown, errno));
    if (S_ISDIR(source.st_mode))
        return outcome(Status::Failed, because("open", shown, EISDIR));
    if (!S_ISREG(source.st_mode))
        return outcome(Status::Failed, "open(" + shown + "): Not a regular file");
    return done();
}

} // namespace

Outcome checkCopySource(const Directory& from, const std::string& name) {
    Descriptor in;
    struct stat source;
    return openSource(from, name, in, source);
}

Outcome copyFileReplaceAt(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    const std::string shownFrom = from.pathOf(name);
    const std::string shownTo = to.pathOf(toName);
    Descriptor in;
    struct stat source;
    if (Outcome opened = openSource(from, name, in, source); !opened.ok())
        return opened;

    struct stat target;
    if (::fstatat(to.fd(), toName.c_str(), &target, 0) == 0) {
        // Also catches a hard link, a symlink to the source and, on a case-insensitive file system, the
        // same name in other letter case: copying would truncate the only copy of the data.
        if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
            return outcome(Status::SameFile, {});
        if (S_ISDIR(target.st_mode))
            return outcome(Status::Failed, because("copy", shownFrom, shownTo, EISDIR));
    }

    Temporary temp;
    Outcome result = done();
    if (!writeTemporaryCopy(in.get(), source, Ownership::Ours, shownFrom, to, toName, temp, result.reason,
                            result.lostAttributes))
        return outcome(Status::Failed, result.reason);
    if (Outcome placed = replaceWithTemporary(temp, to, toName); !placed.ok())
        return placed;
    return result;
}

} // namespace fsops
