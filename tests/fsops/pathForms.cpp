/*
 * Gives the directory-relative fsops calls a path-taking form. Each path is cut into its parent
 * directory and last name, the parent is opened as a Directory, and the fsops call is made on it
 * with the name. Two-path operations go through onPaths, which turns a failure to open either
 * parent into a status and reason. Directory renames go through renameWithin, which passes names
 * relative to the source's parent, and createPath creates each missing ancestor in turn. On
 * Windows both slashes separate and a backslash is written; elsewhere only '/' is used.
 */
#include "pathForms.h"

#include "fsops/entry.h"
#include "fsops/fileOps.h"

#include <cerrno>
#include <cstring>

namespace paths {

namespace {

using fsops::Directory;
using fsops::Outcome;
using fsops::Status;

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
constexpr char kSeparator = '\\';
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
#endif

// The third member is left empty.
Outcome outcome(Status status, std::string reason) {
    return {status, std::move(reason), {}};
}

// A path of separators only, such as "///", becomes one separator, so the root is kept; an empty
// path stays empty. "a/b//" gives "a/b".
std::string withoutTrailingSeparators(const std::string& path) {
    const std::string::size_type end = path.find_last_not_of(kSeparators);
    if (end == std::string::npos)
        return path.empty() ? path : std::string(1, kSeparator);
    return path.substr(0, end + 1);
}

// "dir/name" split into the directory ("" for the current one) and the last name.
struct Split {
    std::string parent;
    std::string name;
};

// Example: "a//b/" is trimmed to "a//b"; the last separator is at 2, and the last non-separator
// before it is 'a' at 0, so parent "a", name "b". "/x" has nothing before its separator and gets
// the root "/" as parent. "x" has the current directory "" as parent.
Split split(const std::string& path) {
    const std::string trimmed = withoutTrailingSeparators(path);
    const std::string::size_type slash = trimmed.find_last_of(kSeparators);
    if (slash == std::string::npos)
        return {"", trimmed};
    const std::string::size_type end = trimmed.find_last_not_of(kSeparators, slash);
    std::string parent = end == std::string::npos ? std::string(1, kSeparator) : trimmed.substr(0, end + 1);
    // "C:" alone would not name the root, so "C:\x" gets "C:\" as parent.
    if (parent.size() == 2 && parent[1] == ':') // a drive's root
        parent += kSeparator;
    return {parent, trimmed.substr(slash + 1)};
}

// Gives messages such as "rename(a, b): " followed by strerror's text for err.
std::string because(const char* call, const std::string& from, const std::string& to, int err) {
    return std::string(call) + "(" + from + ", " + to + "): " + std::strerror(err);
}

using Between = Outcome (*)(const Directory&, const std::string&, const Directory&, const std::string&);

// A source directory that cannot be opened means the source is missing (or unreachable); a target directory
// that cannot be opened fails the way the call itself would.
Outcome onPaths(const char* call, const std::string& fromPath, const std::string& toPath,
                const Between& operation) {
    const Split from = split(fromPath);
    const Split to = split(toPath);
    Directory fromDir;
    Directory toDir;
    // A source parent that is missing keeps SourceMissing; any other open failure becomes Failed,
    // with the open's reason kept.
    if (Outcome opened = Directory::open(from.parent, fromDir); !opened.ok())
        return outcome(opened.status == Status::SourceMissing ? Status::SourceMissing : Status::Failed,
                       opened.reason);
    // A target parent failure is reported as the call's own error: ENOENT when it is missing,
    // ENOTDIR otherwise, naming both trimmed paths.
    if (Outcome opened = Directory::open(to.parent, toDir); !opened.ok())
        return outcome(Status::Failed,
                       because(call, withoutTrailingSeparators(fromPath), withoutTrailingSeparators(toPath),
                               opened.status == Status::SourceMissing ? ENOENT : ENOTDIR));
    return operation(fromDir, from.name, toDir, to.name);
}

// The directory renames take names inside one directory: the target's is given relative to the source's.
Outcome renameWithin(const std::string& fromPath, const std::string& toPath,
                     Outcome (*rename)(const Directory&, const std::string&, const std::string&)) {
    const Split from = split(fromPath);
    const Split to = split(toPath);
    Directory parent;
    if (Outcome opened = Directory::open(from.parent, parent); !opened.ok())
        return outcome(opened.status == Status::SourceMissing ? Status::SourceMissing : Status::Failed,
                       opened.reason);
    // The same parent: both names are passed as they are.
    if (to.parent == from.parent)
        return rename(parent, from.name, to.name);
    const std::string target = withoutTrailingSeparators(toPath);
    // With the current directory as parent, below stays empty, so only same-parent renames are
    // accepted.
    const std::string below = from.parent.empty() ? std::string() : parent.pathOf("");
    // When the parent's pathOf("") is a prefix of the trimmed target, the remainder of the target
    // is passed as the new name, relative to that parent.
    if (!below.empty() && target.rfind(below, 0) == 0)
        return rename(parent, from.name, target.substr(below.size()));
    return outcome(Status::Failed, "renames are made within one directory");
}

} // namespace

Outcome moveFileNoReplace(const std::string& from, const std::string& to) {
    // moveFileAt is called from a lambda with the four-argument signature that onPaths takes.
    return onPaths("rename", from, to,
                   [](const Directory& f, const std::string& n, const Directory& t, const std::string& tn) {
                       return fsops::moveFileAt(f, n, t, tn);
                   });
}

Outcome copyFileReplace(const std::string& from, const std::string& to) {
    return onPaths("copy", from, to, fsops::copyFileReplaceAt);
}

Outcome renameDirectoryNoReplace(const std::string& from, const std::string& to) {
    return renameWithin(from, to, fsops::renameDirectoryAt);
}

// Example: "/a/b/c" is walked at each separator after the first character, giving "/a", "/a/b",
// then the whole path. Each prefix that does not exist is created inside its opened parent. A
// prefix with an empty last name, such as a root, is skipped. Doubled separators give a prefix
// that was already handled, since trimming makes it equal to the one before.
Outcome createPath(const std::string& path) {
    if (path.empty())
        return outcome(Status::Failed, "Unable to create directory");
    if (fsops::directoryExists(path))
        return {Status::Done, {}, {}};
    std::string::size_type pos = 0;
    for (;;) {
        pos = path.find_first_of(kSeparators, pos + 1);
        const std::string prefix = withoutTrailingSeparators(path.substr(0, pos));
        if (!prefix.empty() && split(prefix).name != "" && !fsops::directoryExists(prefix)) {
            const Split where = split(prefix);
            Directory parent;
            if (Outcome opened = Directory::open(where.parent, parent); !opened.ok())
                return outcome(Status::Failed, opened.reason);
            // The first failure is returned as it is; directories made before it stay.
            if (Outcome made = fsops::createDirectoryAt(parent, where.name); !made.ok())
                return made;
        }
        if (pos == std::string::npos)
            return {Status::Done, {}, {}};
    }
}

// Any failure, whether opening the parent or examining the name, counts as absent.
bool entryExists(const std::string& path) {
    const Split where = split(path);
    Directory parent;
    fsops::Entry entry;
    return Directory::open(where.parent, parent).ok() && fsops::examineAt(parent, where.name, entry).ok();
}

// -1 when the directory cannot be opened or its entries cannot be counted.
long countEntries(const std::string& dir) {
    Directory opened;
    long count = -1;
    if (!Directory::open(dir, opened).ok() || !fsops::countEntries(opened, count).ok())
        return -1;
    return count;
}

Outcome syncDirectory(const std::string& path) {
    Directory dir;
    if (Outcome opened = Directory::open(path, dir); !opened.ok())
        return outcome(Status::Failed, opened.reason);
    return fsops::syncDirectory(dir);
}

// These fallback operations use the same routing as the main ones above.
Outcome moveByLink(const std::string& from, const std::string& to) {
    return onPaths("link", from, to, fsops::fallback::moveByLinkAt);
}

Outcome moveByCopy(const std::string& from, const std::string& to) {
    return onPaths("copy", from, to, fsops::fallback::moveByCopyAt);
}

Outcome renameDirectoryChecked(const std::string& from, const std::string& to) {
    return renameWithin(from, to, fsops::fallback::renameDirectoryCheckedAt);
}

} // namespace paths
