/*
 * Turns failed system calls into messages built from the call, its paths and strerror, and errno
 * values into a Status. The predicates group the errno values different file systems and kernels
 * use to refuse a flag, hard links or an attribute, and the lstat checks let failureOf tell a
 * missing source from a missing target directory.
 */
#include "fsops/posix/systemCall.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace fsops::posix {

std::string because(const char* call, const std::string& path, int err) {
    // Example: because("open", "/a/b", ENOENT) gives "open(/a/b): " followed by the system's text
    // for ENOENT.
    return std::string(call) + "(" + path + "): " + std::strerror(err);
}

std::string because(const char* call, const std::string& from, const std::string& to, int err) {
    return std::string(call) + "(" + from + ", " + to + "): " + std::strerror(err);
}

std::string refused(const char* operation, const std::string& from, const std::string& to, const char* why) {
    return std::string(operation) + "(" + from + ", " + to + "): " + why;
}

Outcome done() {
    return {Status::Done, {}, {}};
}

Outcome outcome(Status status, std::string reason) {
    return {status, std::move(reason), {}};
}

Status statusOf(int err) {
    if (err == ENOENT)
        return Status::SourceMissing;
    if (err == EEXIST)
        return Status::TargetExists;
    return Status::Failed;
}

Outcome failed(const char* call, const std::string& path, int err) {
    return outcome(statusOf(err), because(call, path, err));
}

bool flagRefused(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

bool attributeUnsupported(int err) {
    // EPERM counts as unsupported here, so a caller that must tell a refused chown from an
    // unsupported one has to check EPERM itself.
    return err == ENOSYS || err == EPERM || err == EOPNOTSUPP || err == EINVAL;
}

bool missingAt(const Directory& dir, const std::string& name) {
    struct stat st;
    // Only ENOENT counts as missing; any other lstat failure, EACCES say, is not.
    return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool existsAt(const Directory& dir, const std::string& name) {
    struct stat st;
    // A dangling symbolic link exists here, since the link itself is examined.
    return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Outcome failureOf(int err, std::string reason, const Directory& sourceDir, const std::string& sourceName) {
    if (err == EEXIST)
        return outcome(Status::TargetExists, std::move(reason));
    // ENOENT also comes back when the target's directory is gone, so the source is looked up again
    // before SourceMissing is reported.
    if (err == ENOENT && missingAt(sourceDir, sourceName))
        return outcome(Status::SourceMissing, std::move(reason));
    return outcome(Status::Failed, std::move(reason));
}

} // namespace fsops::posix
