#include "fsops/directory.h"

#include "fsops/fileOps.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fsops {

namespace {

// O_PATH: the directory is only ever named relative to, never read through this descriptor, so a directory
// the user may enter but not list still works as it does for path-based calls.
constexpr int kOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

Outcome openFailure(const std::string& shown, int err) {
    // A name taken by something else is no directory there either.
    return posix::outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                          posix::because("open", shown, err));
}

std::int64_t nanoseconds(const struct timespec& time) {
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string userName(unsigned long uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

// The process holding a flock() on the directory open at `fd`, as /proc/locks tells: each line reads
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the device in hexadecimal.
DirectoryLock::Holder holderOf(int fd) {
    DirectoryLock::Holder holder;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return holder;
    std::ifstream locks("/proc/locks");
    std::string line;
    bool marked = false;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, where;
        fields >> id >> kind;
        if (kind == "->") // a request waiting for the lock, not its holder
            continue;
        fields >> mode >> access >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 ||
            major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino)
            continue;
        if (kind == "FLOCK" && holder.pid <= 0)
            holder.pid = std::atol(pid.c_str());
        else if (kind == "OFDLCK" && access == "READ")
            marked = true;
    }
    if (holder.pid <= 0)
        return {};
    const std::string proc = "/proc/" + std::to_string(holder.pid);
    holder.command = firstLine(proc + "/comm");
    std::ifstream status(proc + "/status");
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) {
            holder.user = userName(std::strtoul(line.c_str() + 4, nullptr, 10));
            break;
        }
    // The mark acquire() puts beside its lock, else our own executable's name or one of the tool's.
    const std::string own = firstLine("/proc/self/comm");
    holder.isNimbrel = marked || (!holder.command.empty() &&
                                  (holder.command == own || holder.command.rfind("Nimbrel", 0) == 0 ||
                                   holder.command.rfind("nimbrel", 0) == 0));
    return holder;
}

} // namespace

Outcome Directory::open(const std::string& path, Directory& out) {
    out.close();
    const int fd = ::open(path.empty() ? "." : path.c_str(), kOpenFlags);
    if (fd < 0)
        return openFailure(path.empty() ? "." : path, errno);
    out.m_fd.reset(fd);
    out.m_path = path;
    while (out.m_path.size() > 1 && out.m_path.back() == '/')
        out.m_path.pop_back();
    return {Status::Done, {}, {}};
}

Outcome Directory::openAt(const Directory& parent, const std::string& name, Directory& out, Links links) {
    Directory opened;
    const int fd =
        ::openat(parent.fd(), name.c_str(), kOpenFlags | (links == Links::Refused ? O_NOFOLLOW : 0));
    if (fd < 0)
        return openFailure(parent.pathOf(name), errno);
    opened.m_fd.reset(fd);
    opened.m_path = parent.pathOf(name);
    out = std::move(opened);
    return {Status::Done, {}, {}};
}

std::string Directory::pathOf(std::string_view name) const {
    if (m_path.empty())
        return std::string(name);
    std::string path = m_path;
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

Outcome Directory::identity(Identity& out) const {
    struct stat st;
    if (::fstat(m_fd.get(), &st) != 0)
        return posix::outcome(Status::Failed, posix::because("fstat", m_path.empty() ? "." : m_path, errno));
    out = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), nanoseconds(st.st_mtim),
           nanoseconds(st.st_ctim)};
    return posix::done();
}

void Directory::close() {
    m_fd.reset();
}

Outcome DirectoryLock::acquire(const std::string& path, State& state) {
    release();
    m_holder = {};
    const std::string shown = path.empty() ? "." : path;
    // A real descriptor, not O_PATH: flock() refuses those.
    Descriptor fd(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        state = State::Failed;
        return openFailure(shown, errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        // A read lock of the open file itself beside it (an OFD lock, which no other close in this process
        // lets go of): /proc/locks then shows a second Nimbrel that the holder is one, whatever its name.
        struct flock mark = {};
        mark.l_type = F_RDLCK;
        mark.l_whence = SEEK_SET;
        ::fcntl(fd.get(), F_OFD_SETLK, &mark);
        m_fd = std::move(fd);
        state = State::Held;
        return posix::done();
    }
    const int err = errno;
    if (err == EWOULDBLOCK)
        m_holder = holderOf(fd.get());
    state = err == EWOULDBLOCK ? State::Busy : State::Unsupported;
    return posix::outcome(Status::Failed, posix::because("flock", shown, err));
}

std::string DirectoryLock::sharedFileSystem() const {
    struct stat st;
    if (!m_fd || ::fstat(m_fd.get(), &st) != 0)
        return {};
    // Each line: id parent major:minor root mount-point options [optional fields] - type source options.
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != device)
            continue;
        const std::string::size_type dash = line.find(" - ");
        if (dash == std::string::npos)
            return {};
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        // Network file systems whose locks stay with the client that took them.
        for (const char* shared : {"cifs", "smb3", "smbfs", "fuse.smbnetfs", "fuse.sshfs", "fuse.rclone",
                                   "fuse.davfs2", "davfs", "fuse.s3fs", "fuse.gvfsd-fuse", "9p"})
            if (type == shared)
                return type;
        return {};
    }
    return {};
}

void DirectoryLock::release() {
    m_fd.reset();
}

EntryKind kindOf(const Directory& dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Unknown;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Directory;
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

} // namespace fsops
