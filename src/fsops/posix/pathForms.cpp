// The operations on paths: each opens the directories that hold its two paths and hands over to the form on
// open directories.
#include "fsops/fileOps.h"

#include "fsops/descriptor.h"
#include "fsops/posix/directoryMove.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

using namespace posix;

namespace {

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
    return onPaths("rename", from, to,
                   [](const Directory& f, const std::string& n, const Directory& t, const std::string& tn) {
                       return moveFileAt(f, n, t, tn);
                   });
}

Outcome copyFileReplace(const std::string& from, const std::string& to) {
    return onPaths("copy", from, to, copyFileReplaceAt);
}

Outcome renameDirectoryNoReplace(const std::string& from, const std::string& to) {
    // "Foto/" would make rename() follow a symlinked picture directory and fail with ENOTDIR; without the
    // slash the link itself is renamed, as it is for a real directory.
    return onPaths("rename", from, to, renameDirectoryBetween);
}

Outcome syncDirectory(const std::string& path) {
    Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return outcome(Status::Failed, because("open", path, errno));
    if (::fsync(dir.get()) != 0)
        return outcome(Status::Failed, because("fsync", path, errno));
    return done();
}

long countEntries(const std::string& dir) {
    Directory opened;
    std::string reason;
    if (!Directory::open(dir, opened).ok())
        return -1;
    long count = -1;
    return countEntries(opened, count).ok() ? count : -1;
}

namespace fallback {

Outcome moveByLink(const std::string& from, const std::string& to) {
    return onPaths("link", from, to, moveByLinkAt);
}

Outcome moveByCopy(const std::string& from, const std::string& to) {
    return onPaths("copy", from, to, moveByCopyAt);
}

Outcome renameDirectoryChecked(const std::string& from, const std::string& to) {
    return onPaths("rename", from, to, renameDirectoryCheckedBetween);
}

} // namespace fallback

} // namespace fsops
