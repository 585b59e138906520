/*
 * Mounts a size-limited tmpfs for a test and detaches it when the object is destroyed. It can also
 * first move the process into a mount namespace of its own. Both steps are tried only when the
 * effective user is root. A failure to mount is recorded in m_error for error() rather than
 * thrown.
 */
#include "support/tmpfsMount.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

void TmpfsMount::isolate() {
    // As non-root this returns without trying anything, so callers need not check first.
    if (::geteuid() != 0)
        return;
    // Recursive MS_PRIVATE stops mounts made later from propagating out of the new namespace. If
    // unshare fails, nothing is remounted and mounts stay visible outside.
    if (::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

TmpfsMount::TmpfsMount(const std::string& dir, const std::string& size) : m_dir(dir) {
    // m_mounted stays false on this early return, so the destructor unmounts nothing.
    if (::geteuid() != 0) {
        m_error = "mounting a tmpfs needs root";
        return;
    }
    const std::string options = "size=" + size + ",mode=0755";
    // MS_NOSUID and MS_NODEV keep set-user-ID bits and device files from having effect on the test
    // file system. size comes through unchecked into the option string; "64k" gives
    // "size=64k,mode=0755".
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = "mount -t tmpfs -o " + options + " on " + dir + ": " + std::strerror(errno) +
                  " (mounting needs CAP_SYS_ADMIN)";
        return;
    }
    m_mounted = true;
}

// Only a mount this object made is detached, so an object whose mount failed leaves whatever is at
// m_dir alone.
TmpfsMount::~TmpfsMount() {
    if (m_mounted)
        ::umount2(m_dir.c_str(), MNT_DETACH);
}
