#include "fileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

namespace {

// Closes the descriptor it holds; an error from close() only matters for written files, which are closed
// explicitly before this runs.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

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

std::string because(const char* call, const std::string& path, int err) {
    return std::string(call) + "(" + path + "): " + std::strerror(err);
}

std::string because(const char* call, const std::string& a, const std::string& b, int err) {
    return std::string(call) + "(" + a + ", " + b + "): " + std::strerror(err);
}

// For what the layer itself refuses, where no call failed.
std::string refused(const char* operation, const std::string& a, const std::string& b, const char* why) {
    return std::string(operation) + "(" + a + ", " + b + "): " + why;
}

Outcome done() {
    return {Status::Done, {}};
}
Outcome outcome(Status status, std::string reason) {
    return {status, std::move(reason)};
}

// The RENAME_NOREPLACE flag is refused this way by file systems (and kernels) that do not implement it.
bool flagRefused(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// link() reports a file system without hard links (FAT, some network and FUSE file systems) this way.
bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

std::string withoutTrailingSlashes(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    return path.substr(0, end + 1);
}

std::string parentOf(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const std::string::size_type slash = trimmed.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    const std::string::size_type end = trimmed.find_last_not_of('/', slash);
    if (end == std::string::npos)
        return "/";
    return trimmed.substr(0, end + 1);
}

bool lstatMissing(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A failed rename()/link() with ENOENT means either the source or the target's directory is missing; only
// the first is "nothing to move".
Outcome missingSourceOrFailed(const std::string& reason, const std::string& from) {
    return outcome(lstatMissing(from) ? Status::SourceMissing : Status::Failed, reason);
}

// The source of a file move: SourceMissing, a refused directory, or Done with `st` filled in.
Outcome inspectMoveSource(const std::string& from, const std::string& to, struct stat& st) {
    if (::lstat(from.c_str(), &st) != 0) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed, because("lstat", from, err));
    }
    if (S_ISDIR(st.st_mode))
        return outcome(Status::Failed, because("move", from, to, EISDIR));
    return done();
}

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

// Opens a new file in `dir` whose name starts with kTempPrefix; O_EXCL so an existing file is never reused.
int createTemporary(const std::string& dir, std::string& path, std::string& reason) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = dir + "/" + kTempPrefix + randomSuffix();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            reason = because("open", path, errno);
            return -1;
        }
    }
    reason = because("open", path, EEXIST);
    return -1;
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

enum class Owner { Ours, Source };

// Gives the temporary file the source's permission bits and times (and owner, for a move), then flushes and
// closes it; `fd` is closed whatever happens.
bool finishTemporary(int fd, const struct stat& source, Owner owner, const std::string& path,
                     std::string& reason) {
    UniqueFd file(fd);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    // A moved file should still belong to whoever owned it (a web server's user, say); only root may give
    // it away, so for anyone else the file stays theirs. Before fchmod, which chown would undo for set-id
    // bits.
    if (owner == Owner::Source && ::fchown(fd, source.st_uid, source.st_gid) != 0 && errno != EPERM) {
        reason = because("fchown", path, errno);
        return false;
    }
    if (::fchmod(fd, source.st_mode & 07777) != 0) {
        reason = because("fchmod", path, errno);
        return false;
    }
    if (::futimens(fd, times) != 0) {
        reason = because("futimens", path, errno);
        return false;
    }
    if (::fsync(fd) != 0) {
        reason = because("fsync", path, errno);
        return false;
    }
    // Network file systems may report a failed write-back only here.
    if (::close(file.release()) != 0) {
        reason = because("close", path, errno);
        return false;
    }
    return true;
}

// Writes a complete copy of the open source `in` into a new temporary file in `dir`. On success `tempPath`
// names it; on failure nothing is left behind.
bool writeTemporaryCopy(int in, const struct stat& source, Owner owner, const std::string& from,
                        const std::string& dir, std::string& tempPath, std::string& reason) {
    const int out = createTemporary(dir, tempPath, reason);
    if (out < 0)
        return false;
    bool written = false;
    {
        UniqueFd guard(out);
        written = copyData(in, out, source.st_size, from, tempPath, reason);
        if (written)
            written = finishTemporary(guard.release(), source, owner, tempPath, reason);
    }
    if (!written)
        ::unlink(tempPath.c_str());
    return written;
}

} // namespace

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(const std::string& path) {
    struct stat st;
    // lstat("name/") fails with ENOTDIR on a file or link, which would hide the entry.
    return ::lstat(withoutTrailingSlashes(path).c_str(), &st) == 0;
}

Outcome createPath(const std::string& path) {
    if (path.empty())
        return outcome(Status::Failed, "Unable to create directory");
    if (directoryExists(path))
        return done();
    std::string::size_type pos = 0;
    for (;;) {
        pos = path.find('/', pos + 1);
        const std::string prefix = withoutTrailingSlashes(path.substr(0, pos));
        if (!prefix.empty() && prefix != "/" && !directoryExists(prefix)) {
            if (::mkdir(prefix.c_str(), 0777) != 0) {
                const int err = errno;
                // Someone else may have made it in between; anything else in the way is a failure.
                if (err != EEXIST || !directoryExists(prefix))
                    return outcome(Status::Failed, because("mkdir", prefix, err));
            }
        }
        if (pos == std::string::npos)
            return done();
    }
}

Outcome moveFileNoReplace(const std::string& from, const std::string& to) {
    struct stat st;
    if (Outcome source = inspectMoveSource(from, to, st); !source.ok())
        return source;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return done();
    const int err = errno;
    if (flagRefused(err))
        return fallback::moveByLink(from, to);
    if (err == EXDEV)
        return fallback::moveByCopy(from, to);
    const std::string reason = because("rename", from, to, err);
    if (err == EEXIST)
        return outcome(Status::TargetExists, reason);
    if (err == ENOENT)
        return missingSourceOrFailed(reason, from);
    return outcome(Status::Failed, reason);
}

Outcome copyFileReplace(const std::string& from, const std::string& to) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer; regular files ignore it.
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed, because("open", from, err));
    }
    struct stat source;
    if (::fstat(in.get(), &source) != 0)
        return outcome(Status::Failed, because("fstat", from, errno));
    if (S_ISDIR(source.st_mode))
        return outcome(Status::Failed, because("copy", from, to, EISDIR));
    if (!S_ISREG(source.st_mode))
        return outcome(Status::Failed, refused("copy", from, to, "Not a regular file"));

    struct stat target;
    if (::stat(to.c_str(), &target) == 0) {
        // Also catches a hard link, a symlink to the source and, on a case-insensitive file system, the
        // same name in other letter case: copying would truncate the only copy of the data.
        if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
            return outcome(Status::SameFile, {});
        if (S_ISDIR(target.st_mode))
            return outcome(Status::Failed, because("copy", from, to, EISDIR));
    }

    std::string tempPath;
    std::string reason;
    if (!writeTemporaryCopy(in.get(), source, Owner::Ours, from, parentOf(to), tempPath, reason))
        return outcome(Status::Failed, reason);
    if (::rename(tempPath.c_str(), to.c_str()) != 0) {
        reason = because("rename", tempPath, to, errno);
        ::unlink(tempPath.c_str());
        return outcome(Status::Failed, reason);
    }
    return done();
}

Outcome renameDirectoryNoReplace(const std::string& fromPath, const std::string& toPath) {
    // "Foto/" would make rename() follow a symlinked picture directory and fail with ENOTDIR; without the
    // slash the link itself is renamed, as it is for a real directory.
    const std::string from = withoutTrailingSlashes(fromPath);
    const std::string to = withoutTrailingSlashes(toPath);
    if (!directoryExists(from)) {
        if (lstatMissing(from))
            return outcome(Status::SourceMissing, because("rename", from, to, ENOENT));
        return outcome(Status::Failed, because("rename", from, to, ENOTDIR));
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return done();
    const int err = errno;
    // EINVAL also means "into its own subdirectory"; the plain rename() reports that again.
    if (flagRefused(err))
        return fallback::renameDirectoryChecked(from, to);
    const std::string reason = because("rename", from, to, err);
    if (err == EEXIST)
        return outcome(Status::TargetExists, reason);
    if (err == ENOENT)
        return missingSourceOrFailed(reason, from);
    return outcome(Status::Failed, reason);
}

Outcome syncDirectory(const std::string& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return outcome(Status::Failed, because("open", path, errno));
    if (::fsync(dir.get()) != 0)
        return outcome(Status::Failed, because("fsync", path, errno));
    return done();
}

int removeStaleTemporaries(const std::string& dir) {
    UniqueDir listing(::opendir(dir.c_str()));
    if (!listing)
        return 0;
    const std::size_t prefixLength = std::strlen(kTempPrefix);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (std::strncmp(entry->d_name, kTempPrefix, prefixLength) != 0)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            stale.emplace_back(entry->d_name);
    }
    // Removing only after the scan: readdir() need not see a directory changing under it consistently.
    int removed = 0;
    for (const std::string& name : stale)
        if (::unlinkat(::dirfd(listing.get()), name.c_str(), 0) == 0)
            ++removed;
    return removed;
}

long countEntries(const std::string& dir) {
    UniqueDir listing(::opendir(dir.c_str()));
    if (!listing)
        return -1;
    long count = 0;
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
            ++count;
    }
    return errno == 0 ? count : -1;
}

namespace fallback {

Outcome moveByLink(const std::string& from, const std::string& to) {
    struct stat st;
    if (Outcome source = inspectMoveSource(from, to, st); !source.ok())
        return source;
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        const std::string reason = because("link", from, to, err);
        if (err == EEXIST)
            return outcome(Status::TargetExists, reason);
        if (err == ENOENT)
            return missingSourceOrFailed(reason, from);
        if (err == EXDEV)
            return moveByCopy(from, to);
        if (noHardLinks(err)) {
            if (entryExists(to))
                return outcome(Status::TargetExists, because("link", from, to, EEXIST));
            if (::rename(from.c_str(), to.c_str()) != 0)
                return outcome(Status::Failed, because("rename", from, to, errno));
            return done();
        }
        return outcome(Status::Failed, reason);
    }
    if (::unlink(from.c_str()) != 0) {
        const std::string reason = because("unlink", from, errno);
        ::unlink(to.c_str());
        return outcome(Status::Failed, reason);
    }
    return done();
}

Outcome moveByCopy(const std::string& from, const std::string& to) {
    struct stat st;
    if (Outcome source = inspectMoveSource(from, to, st); !source.ok())
        return source;
    // Only the bytes of a regular file can be carried over; a link, device or FIFO would not be the same.
    if (!S_ISREG(st.st_mode))
        return outcome(Status::Failed, refused("move", from, to, "Not a regular file, cannot be copied"));
    // Spares copying a file that could not be placed anyway; the link below still never replaces.
    if (entryExists(to))
        return outcome(Status::TargetExists, because("link", from, to, EEXIST));

    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed, because("open", from, err));
    }
    struct stat source;
    if (::fstat(in.get(), &source) != 0)
        return outcome(Status::Failed, because("fstat", from, errno));

    const std::string targetDir = parentOf(to);
    std::string tempPath;
    std::string reason;
    if (!writeTemporaryCopy(in.get(), source, Owner::Source, from, targetDir, tempPath, reason))
        return outcome(Status::Failed, reason);
    in.reset();

    Outcome placed = moveByLink(tempPath, to);
    if (!placed.ok()) {
        ::unlink(tempPath.c_str());
        if (placed.status == Status::SourceMissing)
            placed.status = Status::Failed; // the temporary vanished, not the caller's source
        return placed;
    }
    // The source goes only once the new name is on disk, so a power cut cannot lose the file.
    if (Outcome synced = syncDirectory(targetDir); !synced.ok()) {
        ::unlink(to.c_str());
        return synced;
    }
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) {
        reason = because("unlink", from, errno);
        ::unlink(to.c_str());
        return outcome(Status::Failed, reason);
    }
    return done();
}

Outcome renameDirectoryChecked(const std::string& fromPath, const std::string& toPath) {
    const std::string from = withoutTrailingSlashes(fromPath);
    const std::string to = withoutTrailingSlashes(toPath);
    if (!directoryExists(from)) {
        if (lstatMissing(from))
            return outcome(Status::SourceMissing, because("rename", from, to, ENOENT));
        return outcome(Status::Failed, because("rename", from, to, ENOTDIR));
    }
    if (entryExists(to))
        return outcome(Status::TargetExists, because("rename", from, to, EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        return outcome(err == ENOENT && lstatMissing(from) ? Status::SourceMissing : Status::Failed,
                       because("rename", from, to, err));
    }
    return done();
}

} // namespace fallback

} // namespace fsops
