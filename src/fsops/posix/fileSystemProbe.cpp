#include "fsops/fileSystemProbe.h"

#include "fsops/fileOps.h"
#include "fsops/posix/listing.h"
#include "fsops/posix/systemCall.h"
#include "fsops/probeListing.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fsops {

namespace {

constexpr long kFuseMagic = 0x65735546;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

using posix::because;

// The names in `dir`, or nothing when it cannot be listed.
std::vector<std::string> namesIn(const Directory& dir) {
    std::vector<std::string> names;
    posix::eachEntry(dir, [&names](std::string_view name, EntryKind) { names.emplace_back(name); });
    return names;
}

bool createEmptyFile(int dirFd, const std::string& name) {
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// smbnetfs answers every call on a share with EIO for a few seconds once a name it cannot pass has been asked
// for, as the probe's rename does: what the probe made is removed all the same, once the share answers again.
template <class Call> bool retriedWhileBusy(Call&& call) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (call() == 0 || errno == ENOENT)
            return true;
        if (errno != EIO)
            return false;
        ::usleep(200 * 1000);
    }
    return false;
}

// Removes a probe entry: a file, or a directory holding the one file the probe made in it. Anything else
// someone put into it stays, and the directory with it.
void removeProbeEntry(int dirFd, const std::string& name) {
    struct stat st;
    if (!retriedWhileBusy([&] { return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) ||
        ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        retriedWhileBusy([&] { return ::unlinkat(dirFd, name.c_str(), 0); });
        return;
    }
    const int inner = ::openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0) {
        retriedWhileBusy([&] { return ::unlinkat(inner, "f", 0); });
        ::close(inner);
    }
    retriedWhileBusy([&] { return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR); });
}

} // namespace

bool isFuseMount(const Directory& dir) {
    struct statfs fs;
    return ::fstatfs(dir.fd(), &fs) == 0 && fs.f_type == kFuseMagic;
}

bool worthTryingOut(const Directory& dir) {
    return isFuseMount(dir);
}

bool mayBeWindowsVolume(const Directory& dir) {
    struct statfs fs;
    return ::fstatfs(dir.fd(), &fs) == 0 &&
           (fs.f_type == kFuseMagic || fs.f_type == kCifsMagic || fs.f_type == kSmb2Magic);
}

namespace probe {

Outcome eachName(const Directory& dir,
                 const std::function<void(std::string_view name, bool directory)>& visit) {
    return posix::eachEntry(dir, [&](std::string_view name, EntryKind kind) {
        visit(name, kind == EntryKind::Directory || (kind == EntryKind::Unknown &&
                                                     kindOf(dir, std::string(name)) == EntryKind::Directory));
    });
}

} // namespace probe

namespace {

// A name with capitals: does the listing show it as created?
bool tryStoredNames(const Directory& dir, const std::string& stem, bool& listed, std::string& reason) {
    const std::string mixed = stem + "-Case";
    if (!createEmptyFile(dir.fd(), mixed)) {
        reason = because("open", dir.pathOf(mixed), errno);
        return false;
    }
    listed = false;
    for (const std::string& name : namesIn(dir))
        listed = listed || name == mixed;
    removeProbeEntry(dir.fd(), mixed);
    return true;
}

// A directory with a file in it, renamed: is the file still in it?
bool tryRenamedDirectory(const Directory& dir, const std::string& stem, bool& kept, std::string& reason) {
    const std::string before = stem + "-dir";
    const std::string after = stem + "-renamed";
    if (::mkdirat(dir.fd(), before.c_str(), 0700) != 0) {
        reason = because("mkdir", dir.pathOf(before), errno);
        return false;
    }
    const int inner = ::openat(dir.fd(), before.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool made = inner >= 0 && createEmptyFile(inner, "f");
    const int err = errno;
    if (inner >= 0)
        ::close(inner);
    if (!made) {
        removeProbeEntry(dir.fd(), before);
        reason = because("open", dir.pathOf(before) + "/f", err);
        return false;
    }
    if (::renameat(dir.fd(), before.c_str(), dir.fd(), after.c_str()) != 0) {
        reason = because("rename", dir.pathOf(before), errno);
        removeProbeEntry(dir.fd(), before);
        return false;
    }
    // Asked of the listing: a lookup may be answered from the kernel's cache of names, which moved along.
    Directory renamed;
    kept = false;
    if (Directory::openAt(dir, after, renamed).ok())
        for (const std::string& name : namesIn(renamed))
            kept = kept || name == "f";
    removeProbeEntry(dir.fd(), after);
    removeProbeEntry(dir.fd(), before);
    return true;
}

// A file renamed to a name beyond ASCII: where the rename is refused, is the file still there? `kept` is left
// as it is where the rename succeeds.
bool tryRefusedRename(const Directory& dir, const std::string& stem, bool& kept, std::string& reason) {
    const std::string plain = stem + "-plain";
    const std::string accented = stem + "-\u010D";
    if (!createEmptyFile(dir.fd(), plain)) {
        reason = because("open", dir.pathOf(plain), errno);
        return false;
    }
    if (::renameat(dir.fd(), plain.c_str(), dir.fd(), accented.c_str()) != 0) {
        // Asked of the listing: the kernel's cache of names still knows the file after the refusal.
        kept = false;
        for (const std::string& name : namesIn(dir))
            kept = kept || name == plain || name == accented;
    }
    removeProbeEntry(dir.fd(), accented);
    removeProbeEntry(dir.fd(), plain);
    return true;
}

} // namespace

Outcome probeFileSystem(const Directory& dir, FileSystemTraits& out) {
    // A random part, so that no entry someone made beforehand is taken for the probe's own.
    const std::string stem = uniqueName(kProbePrefix);
    FileSystemTraits found;
    std::string reason;
    if (!tryStoredNames(dir, stem, found.listsStoredNames, reason) ||
        !tryRenamedDirectory(dir, stem, found.renameKeepsDirectoryContents, reason) ||
        !tryRefusedRename(dir, stem, found.refusedRenameKeepsFile, reason))
        return posix::outcome(Status::Failed, reason);
    out = found;
    return posix::done();
}

} // namespace fsops
