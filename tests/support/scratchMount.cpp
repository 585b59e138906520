/*
 * Makes and removes test mounts with mount(2): a size-limited tmpfs, or a read-only bind mount of
 * a directory onto itself. A failed step leaves in m_error its shell spelling and errno text, plus
 * a hint when not running as root. m_mounted tells unmount() whether there is still something to
 * detach.
 */
#include "support/scratchMount.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

std::string because(const std::string& what, int err) {
    return what + ": " + std::strerror(err) + (::geteuid() != 0 ? " (mounting needs root)" : "");
}

} // namespace

void ScratchMount::isolate() {
    // Making the whole tree recursively private after unshare keeps later mounts from propagating
    // back to a namespace where / is shared; when unshare fails, nothing is changed.
    if (::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

ScratchMount::ScratchMount(Kind kind, std::string dir, const std::string& size) : m_dir(std::move(dir)) {
    if (kind == Kind::Tmpfs) {
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_error = because("mount -t tmpfs -o " + options + " tmpfs " + m_dir, errno);
            return;
        }
        m_mounted = true;
        return;
    }
    if (::mount(m_dir.c_str(), m_dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = because("mount --bind " + m_dir + " " + m_dir, errno);
        return;
    }
    m_mounted = true;
    // A bind mount takes the read-only flag only from a remount of the bind itself.
    if (::mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        m_error = because("mount -o remount,ro,bind " + m_dir, errno);
        unmount();
    }
}

ScratchMount::~ScratchMount() {
    unmount();
}

bool ScratchMount::resize(const std::string& size) {
    const std::string options = "size=" + size;
    // A remount replaces the mount flags, so MS_NOSUID and MS_NODEV are passed again to keep them.
    if (::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = because("mount -o remount," + options + " " + m_dir, errno);
        return false;
    }
    return true;
}

void ScratchMount::unmount() {
    if (!m_mounted)
        return;
    // Detached at once even while a file on it is open (the window keeps the database open).
    ::umount2(m_dir.c_str(), MNT_DETACH);
    m_mounted = false;
}
