#include "fsops/fileOps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }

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
    return {Status::Done, {}, {}};
}
Outcome outcome(Status status, std::string reason) {
    return {status, std::move(reason), {}};
}

// The RENAME_NOREPLACE flag is refused this way by file systems (and kernels) that do not implement it.
bool flagRefused(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// link() reports a file system without hard links (FAT, some network and FUSE file systems) this way.
bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

// How file systems that cannot store an attribute (FAT's permission bits, an owner on a FUSE mount) refuse to
// set it. The data is what matters; the attribute is kept where it can be.
bool attributeUnsupported(int err) {
    return err == ENOSYS || err == EPERM || err == EOPNOTSUPP || err == EINVAL;
}

bool missingAt(const Directory& dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool existsAt(const Directory& dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The one place where a failed call on a source entry becomes an outcome: a taken name is TargetExists, and
// ENOENT is SourceMissing only when the source is really gone (it also means the target's directory is).
Outcome failureOf(int err, std::string reason, const Directory& sourceDir, const std::string& sourceName) {
    if (err == EEXIST)
        return outcome(Status::TargetExists, std::move(reason));
    if (err == ENOENT && missingAt(sourceDir, sourceName))
        return outcome(Status::SourceMissing, std::move(reason));
    return outcome(Status::Failed, std::move(reason));
}

std::string withoutTrailingSlashes(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    return path.substr(0, end + 1);
}

// "dir/name" split into the directory ("" for the current one) and the last name.
struct SplitPath {
    std::string parent;
    std::string name;
};

SplitPath split(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const std::string::size_type slash = trimmed.find_last_of('/');
    if (slash == std::string::npos)
        return {"", trimmed};
    const std::string::size_type end = trimmed.find_last_not_of('/', slash);
    return {end == std::string::npos ? "/" : trimmed.substr(0, end + 1), trimmed.substr(slash + 1)};
}

// The source of a file move: SourceMissing, a refused directory, or Done with `st` filled in.
Outcome inspectMoveSource(const Directory& from, const std::string& name, const std::string& shownTo,
                          struct stat& st) {
    if (::fstatat(from.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                       because("lstat", from.pathOf(name), err));
    }
    if (S_ISDIR(st.st_mode))
        return outcome(Status::Failed, because("move", from.pathOf(name), shownTo, EISDIR));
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

// Opens a new file in `dir` under a name of kTempPrefix and a random part; O_EXCL, so nothing that is
// already there (a file, or a link someone put there) is ever opened.
int createTemporary(const Directory& dir, std::string& name, std::string& reason) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = uniqueName(kTempPrefix);
        const int fd =
            ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            reason = because("open", dir.pathOf(name), errno);
            return -1;
        }
    }
    reason = because("open", dir.pathOf(name), EEXIST);
    return -1;
}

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

enum class Owner { Ours, Source };

void noteLost(std::vector<LostAttribute>& lost, Attribute attribute, const char* call,
              const std::string& path, int err) {
    lost.push_back({attribute, because(call, path, err)});
}

// Gives the temporary file the source's permission bits and times (and owner, for a move) where the file
// system can keep them, noting in `lost` what it cannot; then flushes and closes it. `fd` is closed whatever
// happens. `shown` is the name the attributes are reported under (the copy's final name).
bool finishTemporary(UniqueFd& file, bool keepOpen, const struct stat& source, Owner owner,
                     const std::string& path, const std::string& shown, std::string& reason,
                     std::vector<LostAttribute>& lost) {
    const int fd = file.get();
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    // A moved file should still belong to whoever owned it (a web server's user, say); only root may give
    // it away, so for anyone else the file stays theirs. Before fchmod, which chown would undo for set-id
    // bits.
    if (owner == Owner::Source && ::fchown(fd, source.st_uid, source.st_gid) != 0) {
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
    if (keepOpen)
        return true;
    // Network file systems may report a failed write-back only here.
    if (::close(file.release()) != 0) {
        reason = because("close", path, errno);
        return false;
    }
    return true;
}

// A copy while it is written: a file with no name yet, or one under a name of kTempPrefix and a random part
// where the file system has no unnamed files.
struct Temporary {
    UniqueFd unnamed{-1}; // open until it is given a name
    std::string name;     // the named kind's name in its directory
    bool isUnnamed() const { return bool(unnamed); }
};

// Writes a complete copy of the open source `in` into a new temporary file in `dir`, to become `targetName`
// there. On failure nothing is left behind.
bool writeTemporaryCopy(int in, const struct stat& source, Owner owner, const std::string& from,
                        const Directory& dir, const std::string& targetName, Temporary& temp,
                        std::string& reason, std::vector<LostAttribute>& lost) {
    UniqueFd out(createUnnamed(dir));
    if (!out) {
        out = UniqueFd(createTemporary(dir, temp.name, reason));
        if (!out)
            return false;
    }
    const bool unnamed = temp.name.empty();
    const std::string tempPath = unnamed ? dir.pathOf(targetName) : dir.pathOf(temp.name);
    bool written =
        copyData(in, out.get(), source.st_size, from, tempPath, reason) &&
        finishTemporary(out, unnamed, source, owner, tempPath, dir.pathOf(targetName), reason, lost);
    if (written && unnamed)
        temp.unnamed = UniqueFd(out.release());
    out.reset();
    if (!written && !unnamed)
        ::unlinkat(dir.fd(), temp.name.c_str(), 0);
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
    if (temp.isUnnamed()) {
        for (int attempt = 0;; ++attempt) {
            temp.name = uniqueName(kTempPrefix);
            if (nameUnnamed(temp, dir, temp.name))
                break;
            if (errno != EEXIST || attempt == 15)
                return outcome(Status::Failed, because("link", dir.pathOf(temp.name), errno));
        }
        temp.unnamed.reset();
    }
    if (::renameat(dir.fd(), temp.name.c_str(), dir.fd(), toName.c_str()) != 0) {
        const std::string reason = because("rename", dir.pathOf(temp.name), dir.pathOf(toName), errno);
        ::unlinkat(dir.fd(), temp.name.c_str(), 0);
        return outcome(Status::Failed, reason);
    }
    return done();
}

// Opens a copy's source beneath `dir`: links are followed while they stay inside it. Where the kernel has no
// openat2(), links are not followed at all.
int openBeneath(const Directory& dir, const std::string& name) {
    struct open_how how = {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK; // a FIFO would otherwise wait for a writer
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir.fd(), name.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return int(fd);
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

// The source of a directory rename: a directory (or a link to one), else SourceMissing or Failed.
Outcome inspectDirectorySource(const Directory& fromDir, const std::string& from,
                               const std::string& shownTo) {
    struct stat st;
    if (::fstatat(fromDir.fd(), from.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return done();
    const int err = missingAt(fromDir, from) ? ENOENT : ENOTDIR;
    return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                   because("rename", fromDir.pathOf(from), shownTo, err));
}

Outcome renameDirectoryCheckedBetween(const Directory& fromDir, const std::string& from,
                                      const Directory& toDir, const std::string& to) {
    const std::string shownFrom = fromDir.pathOf(from);
    const std::string shownTo = toDir.pathOf(to);
    if (Outcome source = inspectDirectorySource(fromDir, from, shownTo); !source.ok())
        return source;
    if (existsAt(toDir, to))
        return outcome(Status::TargetExists, because("rename", shownFrom, shownTo, EEXIST));
    if (::renameat(fromDir.fd(), from.c_str(), toDir.fd(), to.c_str()) != 0) {
        const int err = errno;
        return outcome(err == ENOENT && missingAt(fromDir, from) ? Status::SourceMissing : Status::Failed,
                       because("rename", shownFrom, shownTo, err));
    }
    return done();
}

Outcome renameDirectoryBetween(const Directory& fromDir, const std::string& from, const Directory& toDir,
                               const std::string& to) {
    const std::string shownFrom = fromDir.pathOf(from);
    const std::string shownTo = toDir.pathOf(to);
    if (Outcome source = inspectDirectorySource(fromDir, from, shownTo); !source.ok())
        return source;
    if (::renameat2(fromDir.fd(), from.c_str(), toDir.fd(), to.c_str(), RENAME_NOREPLACE) == 0)
        return done();
    const int err = errno;
    // EINVAL also means "into its own subdirectory"; the plain rename() reports that again.
    if (flagRefused(err))
        return renameDirectoryCheckedBetween(fromDir, from, toDir, to);
    return failureOf(err, because("rename", shownFrom, shownTo, err), fromDir, from);
}

// Runs `operation` on the directories holding two paths, as the path forms of the operations do. A source
// directory that cannot be opened means the source is missing (or unreachable); a target directory that
// cannot be opened fails the way the call itself would.
using BetweenDirectories = Outcome (*)(const Directory&, const std::string&, const Directory&,
                                       const std::string&);

Outcome onPaths(const char* call, const std::string& fromPath, const std::string& toPath,
                BetweenDirectories operation) {
    const SplitPath from = split(fromPath);
    const SplitPath to = split(toPath);
    Directory fromDir;
    Directory toDir;
    if (Outcome opened = Directory::open(from.parent, fromDir); !opened.ok())
        return outcome(opened.status == Status::SourceMissing ? Status::SourceMissing : Status::Failed,
                       opened.reason);
    if (Outcome opened = Directory::open(to.parent, toDir); !opened.ok()) {
        const int err = opened.status == Status::SourceMissing ? ENOENT : ENOTDIR;
        return outcome(Status::Failed,
                       because(call, withoutTrailingSlashes(fromPath), withoutTrailingSlashes(toPath), err));
    }
    return operation(fromDir, from.name, toDir, to.name);
}

} // namespace

std::string uniqueName(std::string_view prefix) {
    return std::string(prefix) + randomSuffix();
}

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

namespace {

// Whether two entries hold the same: regular files with equal bytes, or links with equal targets.
bool sameContent(const Directory& a, const std::string& aName, const Directory& b, const std::string& bName) {
    struct stat sa;
    struct stat sb;
    if (::fstatat(a.fd(), aName.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(b.fd(), bName.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 ||
        (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
        return false;
    if (S_ISLNK(sa.st_mode)) {
        char ta[4096];
        char tb[4096];
        const ssize_t na = ::readlinkat(a.fd(), aName.c_str(), ta, sizeof ta);
        const ssize_t nb = ::readlinkat(b.fd(), bName.c_str(), tb, sizeof tb);
        return na >= 0 && na == nb && std::memcmp(ta, tb, std::size_t(na)) == 0;
    }
    if (!S_ISREG(sa.st_mode) || sa.st_size != sb.st_size)
        return false;
    UniqueFd fa(::openat(a.fd(), aName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    UniqueFd fb(::openat(b.fd(), bName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fa || !fb)
        return false;
    std::vector<char> ba(64 * 1024);
    std::vector<char> bb(64 * 1024);
    for (;;) {
        const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        if (na < 0)
            return false;
        std::size_t got = 0;
        while (got < std::size_t(na)) {
            const ssize_t nb = ::read(fb.get(), bb.data() + got, std::size_t(na) - got);
            if (nb <= 0)
                return false;
            got += std::size_t(nb);
        }
        if (na == 0)
            return ::read(fb.get(), bb.data(), 1) == 0;
        if (std::memcmp(ba.data(), bb.data(), std::size_t(na)) != 0)
            return false;
    }
}

std::vector<std::string> entriesOf(const Directory& dir, std::string& reason);

} // namespace

Outcome moveTreeAt(const Directory& from, const std::string& name, const Directory& to) {
    const EntryKind kind = kindOf(from, name);
    if (kind == EntryKind::Unknown && missingAt(from, name))
        return outcome(Status::SourceMissing, because("lstat", from.pathOf(name), ENOENT));
    if (kind != EntryKind::Directory) {
        Outcome moved = moveFileAt(from, name, to, name, kind);
        if (moved.status == Status::TargetExists && sameContent(from, name, to, name))
            return removeEntryAt(from, name);
        return moved;
    }
    if (Outcome made = createDirectoryAt(to, name); !made.ok())
        return made;
    Directory inner;
    Directory innerTarget;
    if (Outcome opened = Directory::openAt(from, name, inner); !opened.ok())
        return outcome(Status::Failed, opened.reason);
    if (Outcome opened = Directory::openAt(to, name, innerTarget); !opened.ok())
        return outcome(Status::Failed, opened.reason);
    std::string reason;
    const std::vector<std::string> children = entriesOf(inner, reason);
    if (!reason.empty())
        return outcome(Status::Failed, reason);
    for (const std::string& child : children) {
        Outcome moved = moveTreeAt(inner, child, innerTarget);
        if (!moved.ok())
            return moved;
    }
    if (::unlinkat(from.fd(), name.c_str(), AT_REMOVEDIR) != 0)
        return outcome(Status::Failed, because("rmdir", from.pathOf(name), errno));
    return done();
}

Outcome removeEntryAt(const Directory& dir, const std::string& name) {
    if (::unlinkat(dir.fd(), name.c_str(), 0) == 0 || errno == ENOENT)
        return done();
    return outcome(Status::Failed, because("unlink", dir.pathOf(name), errno));
}

Outcome createDirectoryAt(const Directory& parent, const std::string& name) {
    if (::mkdirat(parent.fd(), name.c_str(), 0777) == 0)
        return done();
    const int err = errno;
    struct stat st;
    // Someone else may have made it in between; anything else in the way is a failure.
    if (err == EEXIST && ::fstatat(parent.fd(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return done();
    return outcome(Status::Failed, because("mkdir", parent.pathOf(name), err));
}

Outcome moveFileNoReplace(const std::string& from, const std::string& to) {
    return onPaths("rename", from, to,
                   [](const Directory& f, const std::string& n, const Directory& t, const std::string& tn) {
                       return moveFileAt(f, n, t, tn);
                   });
}

Outcome moveFileAt(const Directory& from, const std::string& name, const Directory& to,
                   const std::string& toName, EntryKind known) {
    if (known == EntryKind::Directory)
        return outcome(Status::Failed, because("move", from.pathOf(name), to.pathOf(toName), EISDIR));
    if (known == EntryKind::Unknown) {
        struct stat st;
        if (Outcome source = inspectMoveSource(from, name, to.pathOf(toName), st); !source.ok())
            return source;
    }
    if (::renameat2(from.fd(), name.c_str(), to.fd(), toName.c_str(), RENAME_NOREPLACE) == 0)
        return done();
    const int err = errno;
    if (flagRefused(err))
        return fallback::moveByLinkAt(from, name, to, toName);
    if (err == EXDEV)
        return fallback::moveByCopyAt(from, name, to, toName);
    return failureOf(err, because("rename", from.pathOf(name), to.pathOf(toName), err), from, name);
}

Outcome copyFileReplace(const std::string& from, const std::string& to) {
    return onPaths("copy", from, to, copyFileReplaceAt);
}

Outcome copyFileReplaceAt(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName) {
    const std::string shownFrom = from.pathOf(name);
    const std::string shownTo = to.pathOf(toName);
    UniqueFd in(openBeneath(from, name));
    if (!in) {
        const int err = errno;
        if (err == EXDEV || err == ELOOP)
            return outcome(Status::Failed, linkLeavesDirectory(from, name));
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                       because("open", shownFrom, err));
    }
    struct stat source;
    if (::fstat(in.get(), &source) != 0)
        return outcome(Status::Failed, because("fstat", shownFrom, errno));
    if (S_ISDIR(source.st_mode))
        return outcome(Status::Failed, because("copy", shownFrom, shownTo, EISDIR));
    if (!S_ISREG(source.st_mode))
        return outcome(Status::Failed, refused("copy", shownFrom, shownTo, "Not a regular file"));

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
    if (!writeTemporaryCopy(in.get(), source, Owner::Ours, shownFrom, to, toName, temp, result.reason,
                            result.lostAttributes))
        return outcome(Status::Failed, result.reason);
    if (Outcome placed = replaceWithTemporary(temp, to, toName); !placed.ok())
        return placed;
    return result;
}

Outcome renameDirectoryNoReplace(const std::string& from, const std::string& to) {
    // "Foto/" would make rename() follow a symlinked picture directory and fail with ENOTDIR; without the
    // slash the link itself is renamed, as it is for a real directory.
    return onPaths("rename", from, to, renameDirectoryBetween);
}

Outcome renameDirectoryAt(const Directory& parent, const std::string& from, const std::string& to) {
    return renameDirectoryBetween(parent, from, parent, to);
}

Outcome syncDirectory(const std::string& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return outcome(Status::Failed, because("open", path, errno));
    if (::fsync(dir.get()) != 0)
        return outcome(Status::Failed, because("fsync", path, errno));
    return done();
}

Outcome syncDirectory(const Directory& dir) {
    const std::string shown = dir.path().empty() ? "." : dir.path();
    UniqueFd readable(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable)
        return outcome(Status::Failed, because("open", shown, errno));
    if (::fsync(readable.get()) != 0)
        return outcome(Status::Failed, because("fsync", shown, errno));
    return done();
}

namespace {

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

// Every name in `dir` but "." and ".."; on failure `reason` says why.
// Calls `visit` with every name in `dir` but "." and ".."; false, with reason, when the directory cannot be
// read to its end.
template <class Visit> bool eachEntry(const Directory& dir, std::string& reason, Visit&& visit) {
    const std::string shown = dir.path().empty() ? "." : dir.path();
    UniqueDir listing(openListing(dir));
    if (!listing) {
        reason = because("opendir", shown, errno);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry)
            break;
        if (!isDotOrDotDot(entry->d_name))
            visit(entry->d_name);
    }
    if (errno != 0) {
        reason = because("readdir", shown, errno);
        return false;
    }
    return true;
}

std::vector<std::string> entriesOf(const Directory& dir, std::string& reason) {
    std::vector<std::string> names;
    eachEntry(dir, reason, [&names](const char* name) { names.emplace_back(name); });
    return names;
}

} // namespace

std::vector<std::string> listEntries(const Directory& dir, std::string& reason) {
    return entriesOf(dir, reason);
}

long countEntries(const std::string& dir) {
    Directory opened;
    std::string reason;
    if (!Directory::open(dir, opened).ok())
        return -1;
    return countEntries(opened, reason);
}

long countEntries(const Directory& dir, std::string& reason) {
    long count = 0;
    return eachEntry(dir, reason, [&count](const char*) { ++count; }) ? count : -1;
}

namespace fallback {

Outcome moveByLink(const std::string& from, const std::string& to) {
    return onPaths("link", from, to, moveByLinkAt);
}

Outcome moveByLinkAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    const std::string shownFrom = from.pathOf(name);
    const std::string shownTo = to.pathOf(toName);
    struct stat st;
    if (Outcome source = inspectMoveSource(from, name, shownTo, st); !source.ok())
        return source;
    if (::linkat(from.fd(), name.c_str(), to.fd(), toName.c_str(), 0) != 0) {
        const int err = errno;
        if (err == EXDEV)
            return moveByCopyAt(from, name, to, toName);
        if (noHardLinks(err)) {
            if (existsAt(to, toName))
                return outcome(Status::TargetExists, because("link", shownFrom, shownTo, EEXIST));
            if (::renameat(from.fd(), name.c_str(), to.fd(), toName.c_str()) != 0)
                return outcome(Status::Failed, because("rename", shownFrom, shownTo, errno));
            return done();
        }
        return failureOf(err, because("link", shownFrom, shownTo, err), from, name);
    }
    if (::unlinkat(from.fd(), name.c_str(), 0) != 0) {
        const std::string reason = because("unlink", shownFrom, errno);
        ::unlinkat(to.fd(), toName.c_str(), 0);
        return outcome(Status::Failed, reason);
    }
    return done();
}

Outcome moveByCopy(const std::string& from, const std::string& to) {
    return onPaths("copy", from, to, moveByCopyAt);
}

Outcome moveByCopyAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    const std::string shownFrom = from.pathOf(name);
    const std::string shownTo = to.pathOf(toName);
    struct stat st;
    if (Outcome source = inspectMoveSource(from, name, shownTo, st); !source.ok())
        return source;
    // Only the bytes of a regular file can be carried over; a link, device or FIFO would not be the same.
    if (!S_ISREG(st.st_mode))
        return outcome(Status::Failed,
                       refused("move", shownFrom, shownTo, "Not a regular file, cannot be copied"));
    // Spares copying a file that could not be placed anyway; the link below still never replaces.
    if (existsAt(to, toName))
        return outcome(Status::TargetExists, because("link", shownFrom, shownTo, EEXIST));

    UniqueFd in(::openat(from.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                       because("open", shownFrom, err));
    }
    struct stat source;
    if (::fstat(in.get(), &source) != 0)
        return outcome(Status::Failed, because("fstat", shownFrom, errno));

    Temporary temp;
    Outcome result = done();
    if (!writeTemporaryCopy(in.get(), source, Owner::Source, shownFrom, to, toName, temp, result.reason,
                            result.lostAttributes))
        return outcome(Status::Failed, result.reason);
    in.reset();

    if (temp.isUnnamed()) {
        // The copy takes the name at once, never replacing: nothing else ever had a name in `to`.
        if (!nameUnnamed(temp, to, toName)) {
            const int err = errno;
            return outcome(err == EEXIST ? Status::TargetExists : Status::Failed,
                           because("link", shownFrom, shownTo, err));
        }
        temp.unnamed.reset();
    } else if (Outcome placed = moveByLinkAt(to, temp.name, to, toName); !placed.ok()) {
        ::unlinkat(to.fd(), temp.name.c_str(), 0);
        if (placed.status == Status::SourceMissing)
            placed.status = Status::Failed; // the temporary vanished, not the caller's source
        return placed;
    }
    // The source goes only once the new name is on disk, so a power cut cannot lose the file.
    if (Outcome synced = syncDirectory(to); !synced.ok()) {
        ::unlinkat(to.fd(), toName.c_str(), 0);
        return synced;
    }
    if (::unlinkat(from.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        const std::string reason = because("unlink", shownFrom, errno);
        ::unlinkat(to.fd(), toName.c_str(), 0);
        return outcome(Status::Failed, reason);
    }
    return result;
}

Outcome renameDirectoryChecked(const std::string& from, const std::string& to) {
    return onPaths("rename", from, to, renameDirectoryCheckedBetween);
}

Outcome renameDirectoryCheckedAt(const Directory& parent, const std::string& from, const std::string& to) {
    return renameDirectoryCheckedBetween(parent, from, parent, to);
}

} // namespace fallback

} // namespace fsops
