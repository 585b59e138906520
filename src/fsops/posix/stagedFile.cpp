/*
 * Holds a file made under a fresh random name in a directory open at a descriptor until it is
 * renamed over its final name or removed. A non-empty m_name means the staged name exists on disk
 * and is still this object's: discard(), and through it the destructor, move assignment and a
 * failed replace(), unlink it, while a successful replace() or placed() clears it. Moves clear the
 * source's name, so only one object ever unlinks a given file.
 */
#include "fsops/stagedFile.h"

#include "fsops/fileOps.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {

using namespace posix;

namespace {

// As Directory::pathOf() puts a directory's path and a name together.
std::string joined(const std::string& dirPath, const std::string& name) {
    // With no directory path the bare name is used: joined("", "x") is "x", and joined("a/", "x")
    // is "a/x", with no doubled slash.
    if (dirPath.empty())
        return name;
    return dirPath + (dirPath.back() == '/' ? "" : "/") + name;
}

} // namespace

StagedFile::~StagedFile() {
    discard();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_dirFd(other.m_dirFd), m_dirPath(std::move(other.m_dirPath)), m_name(std::move(other.m_name)),
      m_path(std::move(other.m_path)), m_fd(std::move(other.m_fd)) {
    // Without this the moved-from object's destructor would unlink the file this one now owns.
    other.m_name.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // Removes this object's own staged file first, so assigning over it does not leave that
        // name on disk.
        discard();
        m_dirFd = other.m_dirFd;
        m_dirPath = std::move(other.m_dirPath);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_fd = std::move(other.m_fd);
        other.m_name.clear();
    }
    return *this;
}

Outcome StagedFile::create(int dirFd, const std::string& dirPath, std::string_view prefix, StagedFile& out) {
    // The old file in `out` is removed even when no new one can be made.
    out.discard();
    StagedFile made;
    made.m_dirFd = dirFd;
    made.m_dirPath = dirPath;
    // Only EEXIST, a name already taken, leads to another try; after sixteen clashes, or on any
    // other error, the last open failure is returned.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = uniqueName(prefix);
        const std::string path = joined(dirPath, name);
        made.m_fd.reset(
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (made.m_fd) {
            made.m_name = name;
            made.m_path = path;
            break;
        }
        if (errno != EEXIST || attempt == 15)
            return outcome(Status::Failed, because("open", path, errno));
    }
    // `out` takes the file only once it is open, so it never holds a name that was not created.
    out = std::move(made);
    return done();
}

Outcome StagedFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        // An interrupted write is retried, and a short write continues from where it stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return outcome(Status::Failed, because("write", m_path, errno));
        bytes.remove_prefix(std::size_t(n));
    }
    return done();
}

Outcome StagedFile::sync() {
    if (::fsync(m_fd.get()) != 0)
        return outcome(Status::Failed, because("fsync", m_path, errno));
    return done();
}

Outcome StagedFile::close() {
    if (!m_fd.close())
        return outcome(Status::Failed, because("close", m_path, errno));
    return done();
}

Outcome StagedFile::replace(const std::string& finalName) {
    // Both names are relative to the same directory descriptor, so the rename stays within that
    // directory.
    if (::renameat(m_dirFd, m_name.c_str(), m_dirFd, finalName.c_str()) != 0) {
        const Outcome failed =
            outcome(Status::Failed, because("rename", m_path, joined(m_dirPath, finalName), errno));
        // The staged name is unlinked even when the rename fails, so nothing is left behind.
        discard();
        return failed;
    }
    // Once placed, the name belongs to the final file; clearing it keeps discard() and the
    // destructor from unlinking it.
    m_name.clear();
    return done();
}

void StagedFile::discard() {
    // An unlink failure is ignored: discard() reports nothing.
    m_fd.reset();
    if (!m_name.empty())
        ::unlinkat(m_dirFd, m_name.c_str(), 0);
    m_name.clear();
}

} // namespace fsops
