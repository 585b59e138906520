/*
 * Sets or clears the immutable attribute through the FS_IOC_GETFLAGS and FS_IOC_SETFLAGS ioctls on
 * a descriptor opened read-only. The constructor sets it and records any failure; clear(), which
 * the destructor also runs, takes it off only when it was set.
 */
#include "support/immutableFlag.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// FS_IOC_GETFLAGS takes a long by its name but every file system reads and writes an int.
bool changeFlag(const std::string& path, bool on, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "open(" + path + "): " + std::strerror(errno);
        return false;
    }
    int flags = 0;
    // Read, change and write back, so every other attribute flag keeps its value and only
    // FS_IMMUTABLE_FL moves.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok)
        error = std::string("chattr ") + (on ? "+i " : "-i ") + path + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

} // namespace

ImmutableFlag::ImmutableFlag(std::string path) : m_path(std::move(path)) {
    m_set = changeFlag(m_path, true, m_error);
}

ImmutableFlag::~ImmutableFlag() {
    clear();
}

// When clearing fails, m_set stays true, so a later clear() or the destructor tries again.
void ImmutableFlag::clear() {
    if (m_set && changeFlag(m_path, false, m_error))
        m_set = false;
}
