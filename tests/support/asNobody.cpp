/*
 * Gives the calling thread nobody's file-system ids for a guard's lifetime when running as root,
 * and as root hands a tree to nobody first. handOver has to come before the guard, because lchown
 * needs capabilities that moving the file-system uid away from 0 drops. refusesWrites probes a
 * directory by creating and deleting a file.
 */
#include "support/asNobody.h"

#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

struct Ids {
    // Used when the passwd database has no "nobody" entry.
    uid_t uid = 65534;
    gid_t gid = 65534;
};

Ids nobody() {
    Ids ids;
    if (const passwd* entry = ::getpwnam("nobody")) {
        ids.uid = entry->pw_uid;
        ids.gid = entry->pw_gid;
    }
    return ids;
}

// The nftw callback; lchown changes a link itself rather than its target, and a non-zero return
// stops the walk and becomes nftw's result.
int chownEntry(const char* path, const struct stat*, int, FTW*) {
    const Ids ids = nobody();
    return ::lchown(path, ids.uid, ids.gid);
}

} // namespace

AsNobody::AsNobody() {
    if (::geteuid() != 0) {
        m_active = true;
        return;
    }
    const Ids ids = nobody();
    ::setfsgid(ids.gid);
    ::setfsuid(ids.uid);
    m_switched = true;
    // setfsuid() reports the previous id, never an error; an invalid id only reads the current one back.
    m_active = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == ids.uid;
}

AsNobody::~AsNobody() {
    if (!m_switched)
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
}

bool AsNobody::handOver(const std::string& root) {
    if (::geteuid() != 0)
        return true;
    return ::nftw(root.c_str(), chownEntry, 16, FTW_PHYS) == 0;
}

bool AsNobody::refusesWrites(const std::string& dir) {
    const std::string probe = dir + "/.write-probe";
    // Any failure to create the probe counts as a refusal.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}
