#include "fsops/fileOps.h"

#include "fsops/descriptor.h"
#include "fsops/posix/stagedCopy.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

using namespace posix;

namespace {

// The source of a file move: SourceMissing, a refused directory, or Done with `st` filled in.
Outcome inspectMoveSource(const Directory& from, const std::string& name, const std::string& shownTo,
                          struct stat& st) {
    if (::fstatat(from.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                       because("lstat", from.pathOf(name), err));
    }
    if (S_ISDIR(st.st_mode))
        return outcome(Status::Failed, because("move", from.pathOf(name), shownTo, EISDIR));
    return done();
}

// What a fallback move knows of its source once it was inspected, and the two paths its messages name.
struct MoveSource {
    std::string shownFrom;
    std::string shownTo;
    struct stat st;
};

Outcome inspectMoveSource(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName, MoveSource& source) {
    source.shownFrom = from.pathOf(name);
    source.shownTo = to.pathOf(toName);
    return inspectMoveSource(from, name, source.shownTo, source.st);
}

} // namespace

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Outcome removeEntryAt(const Directory& dir, const std::string& name) {
    if (::unlinkat(dir.fd(), name.c_str(), 0) == 0 || errno == ENOENT)
        return done();
    return outcome(Status::Failed, because("unlink", dir.pathOf(name), errno));
}

Outcome createDirectoryAt(const Directory& parent, const std::string& name) {
    if (::mkdirat(parent.fd(), name.c_str(), 0777) == 0)
        return done();
    const int err = errno;
    struct stat st;
    // Someone else may have made it in between; anything else in the way is a failure.
    if (err == EEXIST && ::fstatat(parent.fd(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        return done();
    return outcome(Status::Failed, because("mkdir", parent.pathOf(name), err));
}

Outcome moveFileAt(const Directory& from, const std::string& name, const Directory& to,
                   const std::string& toName, EntryKind known) {
    if (known == EntryKind::Directory)
        return outcome(Status::Failed, because("move", from.pathOf(name), to.pathOf(toName), EISDIR));
    if (known == EntryKind::Unknown) {
        struct stat st;
        if (Outcome source = inspectMoveSource(from, name, to.pathOf(toName), st); !source.ok())
            return source;
    }
    if (::renameat2(from.fd(), name.c_str(), to.fd(), toName.c_str(), RENAME_NOREPLACE) == 0)
        return done();
    const int err = errno;
    if (flagRefused(err))
        return fallback::moveByLinkAt(from, name, to, toName);
    if (err == EXDEV)
        return fallback::moveByCopyAt(from, name, to, toName);
    return failureOf(err, because("rename", from.pathOf(name), to.pathOf(toName), err), from, name);
}

Outcome syncDirectory(const Directory& dir) {
    const std::string shown = dir.path().empty() ? "." : dir.path();
    Descriptor readable(::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable)
        return outcome(Status::Failed, because("open", shown, errno));
    if (::fsync(readable.get()) != 0)
        return outcome(Status::Failed, because("fsync", shown, errno));
    return done();
}

namespace fallback {

Outcome moveByLinkAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    MoveSource moving;
    if (Outcome source = inspectMoveSource(from, name, to, toName, moving); !source.ok())
        return source;
    if (::linkat(from.fd(), name.c_str(), to.fd(), toName.c_str(), 0) != 0) {
        const int err = errno;
        if (err == EXDEV)
            return moveByCopyAt(from, name, to, toName);
        if (noHardLinks(err)) {
            if (existsAt(to, toName))
                return outcome(Status::TargetExists,
                               because("link", moving.shownFrom, moving.shownTo, EEXIST));
            if (::renameat(from.fd(), name.c_str(), to.fd(), toName.c_str()) != 0)
                return outcome(Status::Failed, because("rename", moving.shownFrom, moving.shownTo, errno));
            return done();
        }
        return failureOf(err, because("link", moving.shownFrom, moving.shownTo, err), from, name);
    }
    if (::unlinkat(from.fd(), name.c_str(), 0) != 0) {
        const std::string reason = because("unlink", moving.shownFrom, errno);
        ::unlinkat(to.fd(), toName.c_str(), 0);
        return outcome(Status::Failed, reason);
    }
    return done();
}

namespace {

// Gives the whole copy of a moved file its name in `to`, never replacing; on failure nothing is left.
Outcome placeCopy(Temporary& temp, const Directory& to, const std::string& toName, const MoveSource& moving) {
    if (temp.isUnnamed()) {
        // The copy takes the name at once, never replacing: nothing else ever had a name in `to`.
        if (!nameUnnamed(temp, to, toName)) {
            const int err = errno;
            return outcome(err == EEXIST ? Status::TargetExists : Status::Failed,
                           because("link", moving.shownFrom, moving.shownTo, err));
        }
        temp.unnamed.reset();
        return done();
    }
    Outcome placed = moveByLinkAt(to, temp.named.name(), to, toName);
    if (!placed.ok()) {
        temp.named.discard();
        if (placed.status == Status::SourceMissing)
            placed.status = Status::Failed; // the temporary vanished, not the caller's source
        return placed;
    }
    temp.named.placed(); // its name went with the move
    return placed;
}

} // namespace

Outcome moveByCopyAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName) {
    MoveSource moving;
    if (Outcome source = inspectMoveSource(from, name, to, toName, moving); !source.ok())
        return source;
    // Only the bytes of a regular file can be carried over; a link, device or FIFO would not be the same.
    if (!S_ISREG(moving.st.st_mode))
        return outcome(Status::Failed, refused("move", moving.shownFrom, moving.shownTo,
                                               "Not a regular file, cannot be copied"));
    // Spares copying a file that could not be placed anyway; the link below still never replaces.
    if (existsAt(to, toName))
        return outcome(Status::TargetExists, because("link", moving.shownFrom, moving.shownTo, EEXIST));

    Descriptor in(::openat(from.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) {
        const int err = errno;
        return outcome(err == ENOENT ? Status::SourceMissing : Status::Failed,
                       because("open", moving.shownFrom, err));
    }
    struct stat source;
    if (::fstat(in.get(), &source) != 0)
        return outcome(Status::Failed, because("fstat", moving.shownFrom, errno));

    Temporary temp;
    Outcome result = done();
    if (!writeTemporaryCopy(in.get(), source, Ownership::Source, moving.shownFrom, to, toName, temp,
                            result.reason, result.lostAttributes))
        return outcome(Status::Failed, result.reason);
    in.reset();

    if (Outcome placed = placeCopy(temp, to, toName, moving); !placed.ok())
        return placed;
    // The source goes only once the new name is on disk, so a power cut cannot lose the file.
    if (Outcome synced = syncDirectory(to); !synced.ok()) {
        ::unlinkat(to.fd(), toName.c_str(), 0);
        return synced;
    }
    if (::unlinkat(from.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        const std::string reason = because("unlink", moving.shownFrom, errno);
        ::unlinkat(to.fd(), toName.c_str(), 0);
        return outcome(Status::Failed, reason);
    }
    return result;
}
} // namespace fallback

} // namespace fsops
