#include "fsops/posix/stagedCopy.h"

#include "fsops/fileOps.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace fsops {

namespace posix {

std::string randomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the name only needs to be unlikely to clash; O_EXCL catches a clash
        filled += static_cast<std::size_t>(n);
    }
    std::string suffix;
    for (unsigned char byte : bytes)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

namespace {

// Where the file system offers one, a file with no name in `dir` (O_TMPFILE): a copy cut off there leaves
// nothing behind, and no name of the directory's is ever taken before the copy is whole. Such a file gets
// its name through /proc/self/fd, so without /proc none is made. -1 where none can be had.
int createUnnamed(const Directory& dir) {
    static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
    if (!procMounted)
        return -1;
    return ::openat(dir.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char* data, std::size_t size, const std::string& path, std::string& reason) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = because("write", path, errno);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyByReadWrite(int in, int out, const std::string& from, const std::string& to, std::string& reason) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reason = because("read", from, errno);
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n), to, reason))
            return false;
    }
}

bool copyData(int in, int out, off_t size, const std::string& from, const std::string& to,
              std::string& reason) {
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Older kernels refuse a copy between file systems, some file systems refuse it altogether;
            // both descriptors are still at the offset reached, so the plain loop carries on from there.
            if (errno == EXDEV || flagRefused(errno))
                return copyByReadWrite(in, out, from, to, reason);
            reason = because("copy_file_range", from, to, errno);
            return false;
        }
        if (n == 0) {
            // Pseudo files report a size but give nothing through copy_file_range.
            if (copied == 0 && size > 0)
                return copyByReadWrite(in, out, from, to, reason);
            return true;
        }
        copied += n;
    }
}

void noteLost(std::vector<LostAttribute>& lost, Attribute attribute, const char* call,
              const std::string& path, int err) {
    lost.push_back({attribute, because(call, path, err)});
}

// Gives the temporary file the source's permission bits and times (and owner, for a move) where the file
// system can keep them, noting in `lost` what it cannot; then flushes it. `shown` is the name the attributes
// are reported under (the copy's final name).
bool finishTemporary(int fd, const struct stat& source, Ownership owner, const std::string& path,
                     const std::string& shown, std::string& reason, std::vector<LostAttribute>& lost) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    // A moved file should still belong to whoever owned it (a web server's user, say); only root may give
    // it away, so for anyone else the file stays theirs. Before fchmod, which chown would undo for set-id
    // bits.
    if (owner == Ownership::Source && ::fchown(fd, source.st_uid, source.st_gid) != 0) {
        const int err = errno;
        const bool mayGiveAway = ::geteuid() == 0;
        if (mayGiveAway && attributeUnsupported(err))
            noteLost(lost, Attribute::Owner, "fchown", shown, err);
        else if (err != EPERM) {
            reason = because("fchown", path, err);
            return false;
        }
    }
    if (::fchmod(fd, source.st_mode & 07777) != 0) {
        if (!attributeUnsupported(errno)) {
            reason = because("fchmod", path, errno);
            return false;
        }
        noteLost(lost, Attribute::PermissionBits, "fchmod", shown, errno);
    }
    if (::futimens(fd, times) != 0) {
        if (!attributeUnsupported(errno)) {
            reason = because("futimens", path, errno);
            return false;
        }
        noteLost(lost, Attribute::ModificationTime, "futimens", shown, errno);
    }
    if (::fsync(fd) != 0) {
        reason = because("fsync", path, errno);
        return false;
    }
    return true;
}

} // namespace

// Writes a complete copy of the open source `in` into a new temporary file in `dir`, to become `targetName`
// there. On failure nothing is left behind.
bool writeTemporaryCopy(int in, const struct stat& source, Ownership owner, const std::string& from,
                        const Directory& dir, const std::string& targetName, Temporary& temp,
                        std::string& reason, std::vector<LostAttribute>& lost) {
    Descriptor out(createUnnamed(dir));
    const bool unnamed = bool(out);
    if (!unnamed) {
        if (Outcome made = StagedFile::create(dir.fd(), dir.path(), kTempPrefix, temp.named); !made.ok()) {
            reason = made.reason;
            return false;
        }
    }
    const int fd = unnamed ? out.get() : temp.named.fd();
    const std::string tempPath = unnamed ? dir.pathOf(targetName) : temp.named.path();
    bool written = copyData(in, fd, source.st_size, from, tempPath, reason) &&
                   finishTemporary(fd, source, owner, tempPath, dir.pathOf(targetName), reason, lost);
    if (written && unnamed) {
        temp.unnamed = std::move(out);
    } else if (written) {
        // Network file systems may report a failed write-back only at the close.
        if (Outcome closed = temp.named.close(); !closed.ok()) {
            reason = closed.reason;
            written = false;
        }
    }
    if (!written)
        temp.named.discard();
    return written;
}

// Gives an unnamed temporary the name `name` in `dir`; never replaces (EEXIST), errno set on failure.
bool nameUnnamed(const Temporary& temp, const Directory& dir, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(temp.unnamed.get());
    return ::linkat(AT_FDCWD, self.c_str(), dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Puts a whole temporary copy in place under `toName` in `dir`, replacing what has that name: an unnamed one
// gets a name of its own first, since only rename() replaces atomically. Nothing is left on failure.
Outcome replaceWithTemporary(Temporary& temp, const Directory& dir, const std::string& toName) {
    if (!temp.isUnnamed())
        return temp.named.replace(toName);
    std::string name;
    for (int attempt = 0;; ++attempt) {
        name = uniqueName(kTempPrefix);
        if (nameUnnamed(temp, dir, name))
            break;
        if (errno != EEXIST || attempt == 15)
            return outcome(Status::Failed, because("link", dir.pathOf(name), errno));
    }
    temp.unnamed.reset();
    if (::renameat(dir.fd(), name.c_str(), dir.fd(), toName.c_str()) != 0) {
        const std::string reason = because("rename", dir.pathOf(name), dir.pathOf(toName), errno);
        ::unlinkat(dir.fd(), name.c_str(), 0);
        return outcome(Status::Failed, reason);
    }
    return done();
}

} // namespace posix

std::string uniqueName(std::string_view prefix) {
    return std::string(prefix) + posix::randomSuffix();
}

} // namespace fsops
