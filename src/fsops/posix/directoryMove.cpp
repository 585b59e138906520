/*
 * Renames directories between two open directories without replacing an existing target, and gives
 * the tree-move code its checks on the same descriptors. renameDirectoryBetween asks for renameat2
 * with RENAME_NOREPLACE and, where that is refused, hands over to renameDirectoryCheckedBetween,
 * which checks the target name itself and then calls renameat; both first confirm the source is a
 * directory. The treeMove functions are thin: a missing-source check, a comparison of two entries'
 * content and removal of a directory already emptied. The single-parent forms pass the same
 * Directory as both sides.
 */
#include "fsops/fileOps.h"

#include "fsops/descriptor.h"
#include "fsops/posix/directoryMove.h"
#include "fsops/posix/listing.h"
#include "fsops/posix/systemCall.h"
#include "fsops/treeMove.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

using namespace posix;

namespace {

// The source of a directory rename: a directory (or a link to one), else SourceMissing or Failed.
Outcome inspectDirectorySource(const Directory& fromDir, const std::string& from,
                               const std::string& shownTo) {
    struct stat st;
    if (::fstatat(fromDir.fd(), from.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return done();
    // Any failed stat other than absence, and any non-directory, is reported as ENOTDIR.
    const int err = missingAt(fromDir, from) ? ENOENT : ENOTDIR;
    return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                   because("rename", fromDir.pathOf(from), shownTo, err));
}

// Whether two entries hold the same: regular files with equal bytes, or links with equal targets.
bool sameContent(const Directory& a, const std::string& aName, const Directory& b, const std::string& bName) {
    struct stat sa;
    struct stat sb;
    // Both sides are examined with lstat, so a link is compared as a link; entries of different
    // file types are never equal.
    if (::fstatat(a.fd(), aName.c_str(), &sa, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(b.fd(), bName.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 ||
        (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT))
        return false;
    if (S_ISLNK(sa.st_mode)) {
        char ta[4096];
        char tb[4096];
        // readlinkat does not terminate the target, so the lengths must match before memcmp
        // compares exactly na bytes.
        const ssize_t na = ::readlinkat(a.fd(), aName.c_str(), ta, sizeof ta);
        const ssize_t nb = ::readlinkat(b.fd(), bName.c_str(), tb, sizeof tb);
        return na >= 0 && na == nb && std::memcmp(ta, tb, std::size_t(na)) == 0;
    }
    // Files of different sizes are rejected here without reading either one.
    if (!S_ISREG(sa.st_mode) || sa.st_size != sb.st_size)
        return false;
    Descriptor fa(::openat(a.fd(), aName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    Descriptor fb(::openat(b.fd(), bName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fa || !fb)
        return false;
    std::vector<char> ba(64 * 1024);
    std::vector<char> bb(64 * 1024);
    for (;;) {
        const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        if (na < 0)
            return false;
        std::size_t got = 0;
        // A read of b may return fewer bytes than asked, so this fills bb with exactly the na
        // bytes just read from a; b ending or failing first means the two differ.
        while (got < std::size_t(na)) {
            const ssize_t nb = ::read(fb.get(), bb.data() + got, std::size_t(na) - got);
            if (nb <= 0)
                return false;
            got += std::size_t(nb);
        }
        // At the end of a, b must be at its end too: one more byte from b means b is longer than
        // a, for instance because it grew after the stat.
        if (na == 0)
            return ::read(fb.get(), bb.data(), 1) == 0;
        if (std::memcmp(ba.data(), bb.data(), std::size_t(na)) != 0)
            return false;
    }
}

} // namespace

namespace posix {

Outcome renameDirectoryCheckedBetween(const Directory& fromDir, const std::string& from,
                                      const Directory& toDir, const std::string& to) {
    const std::string shownFrom = fromDir.pathOf(from);
    const std::string shownTo = toDir.pathOf(to);
    if (Outcome source = inspectDirectorySource(fromDir, from, shownTo); !source.ok())
        return source;
    // The existence check comes first because renameat on its own would replace an empty directory
    // at the target name.
    if (existsAt(toDir, to))
        return outcome(Status::TargetExists, because("rename", shownFrom, shownTo, EEXIST));
    if (::renameat(fromDir.fd(), from.c_str(), toDir.fd(), to.c_str()) != 0) {
        const int err = errno;
        // ENOENT counts as a missing source only when the source is indeed gone; otherwise, for
        // example when the target's parent vanished, it is Failed.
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

} // namespace posix

namespace treeMove {

// Only absence is reported; anything present under the name passes, whatever its kind.
Outcome sourceThere(const Directory& dir, const std::string& name) {
    if (missingAt(dir, name))
        return outcome(Status::SourceMissing, because("lstat", dir.pathOf(name), ENOENT));
    return done();
}

bool sameContent(const Directory& a, const std::string& aName, const Directory& b, const std::string& bName) {
    return fsops::sameContent(a, aName, b, bName);
}

Outcome removeEmptied(const Directory& parent, const std::string& name, Directory& emptied) {
    // The caller's handle on the emptied directory is closed first, even when the rmdir then
    // fails.
    emptied.close();
    if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) != 0)
        return outcome(Status::Failed, because("rmdir", parent.pathOf(name), errno));
    return done();
}

} // namespace treeMove

// The same parent serves as both source and target directory.
Outcome renameDirectoryAt(const Directory& parent, const std::string& from, const std::string& to) {
    return renameDirectoryBetween(parent, from, parent, to);
}

namespace fallback {

// The checked form, likewise with one parent on both sides.
Outcome renameDirectoryCheckedAt(const Directory& parent, const std::string& from, const std::string& to) {
    return renameDirectoryCheckedBetween(parent, from, parent, to);
}

} // namespace fallback

} // namespace fsops
