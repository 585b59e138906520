/*
 * Describes entries through the stat family: examineAt and both examine forms fill an Entry with
 * its kind, owning uid and device/inode identity, following links or not as asked, and sameFileAt
 * compares two such identities. Link targets are read into a buffer that grows until the target
 * fits, and Owner resolves a uid through the password database.
 */
#include "fsops/entry.h"

#include "fsops/posix/systemCall.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

// The shared limits must equal this platform's: NAME_MAX, and PATH_MAX less one for the
// terminating zero byte.
static_assert(kNameLimit == NAME_MAX);
static_assert(kPathLimit == PATH_MAX - 1);

namespace {

using posix::failed;

EntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Directory;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

// Sets only kind, owner uid and identity; every caller resets out first, so other fields keep
// their defaults.
Outcome described(const struct stat& st, Entry& out) {
    out.kind = kindOf(st.st_mode);
    out.owner.uid = unsigned(st.st_uid);
    out.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return {Status::Done, {}, {}};
}

// readlink() into a buffer that grows until the whole target fits.
template <typename Read> Outcome readLink(const std::string& shown, std::string& out, Read read) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = read(buffer.data(), buffer.size());
        if (length < 0)
            return failed("readlink", shown, errno);
        // readlink does not say when it truncated, so only a result shorter than the buffer is
        // taken as whole: a 256-byte target fills the first buffer and is read again into 1024
        // bytes.
        if (std::size_t(length) < buffer.size()) {
            out.assign(buffer.data(), std::size_t(length));
            return {Status::Done, {}, {}};
        }
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace

bool Owner::trusted() const {
    return uid == 0 || uid == unsigned(::geteuid());
}

std::string Owner::name() const {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    // ERANGE means the buffer was too small; it grows fourfold, 4096 to 16384 and on, and stops
    // growing once it reaches 1 MiB.
    while (::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 4);
    // found stays null when there is no entry or the lookup failed, giving for example "user
    // 1001".
    if (found != nullptr)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

Outcome examineAt(const Directory& dir, const std::string& name, Entry& out, Directory::Links links) {
    out = {};
    struct stat st;
    // Any value other than Followed examines a link itself.
    const int flags = links == Directory::Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(dir.fd(), name.c_str(), &st, flags) != 0)
        return failed("stat", dir.pathOf(name), errno);
    return described(st, out);
}

Outcome examine(const Directory& dir, Entry& out) {
    out = {};
    struct stat st;
    if (::fstat(dir.fd(), &st) != 0)
        return failed("fstat", dir.path(), errno);
    return described(st, out);
}

Outcome examine(const std::string& path, Entry& out, Directory::Links links) {
    out = {};
    struct stat st;
    if ((links == Directory::Links::Followed ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return failed("stat", path, errno);
    return described(st, out);
}

// True only when both lookups succeed, the first is a regular file and both share device and
// inode.
bool sameFileAt(const Directory& first, const Directory& second, const std::string& name) {
    Entry inFirst;
    Entry inSecond;
    return examineAt(first, name, inFirst).ok() && examineAt(second, name, inSecond).ok() &&
           inFirst.kind == EntryKind::File && inFirst.identity == inSecond.identity;
}

Outcome linkTargetAt(const Directory& dir, const std::string& name, std::string& out) {
    out.clear();
    return readLink(dir.pathOf(name), out, [&](char* buffer, std::size_t size) {
        return ::readlinkat(dir.fd(), name.c_str(), buffer, size);
    });
}

Outcome linkTarget(const std::string& path, std::string& out) {
    out.clear();
    return readLink(path, out,
                    [&](char* buffer, std::size_t size) { return ::readlink(path.c_str(), buffer, size); });
}

Outcome removeDirectoryAt(const Directory& parent, const std::string& name) {
    // A directory already gone counts as removed.
    if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return {Status::Done, {}, {}};
    return posix::outcome(Status::Failed, posix::because("rmdir", parent.pathOf(name), errno));
}

} // namespace fsops
