// The database's snapshot on POSIX: a file's identity from stat(), its bytes through one descriptor.
#include "fsops/fileSnapshot.h"

#include "fsops/descriptor.h"
#include "fsops/posix/systemCall.h"
#include "fsops/snapshotDigest.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {
namespace {

// Multiplies in 64 bits so large second counts do not overflow; for example, 2 s and 5 ns give
// 2000000005.
std::int64_t nanoseconds(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

// Uses stat(), which follows symbolic links; on failure it returns false with no reason, and
// `identity` is left as it was.
bool FileSnapshot::identityOf(const std::string& path, Identity& identity) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                nanoseconds(st.st_mtim)};
    return true;
}

bool FileSnapshot::read(const std::string& path, Identity& identity, std::uint64_t& digest,
                        std::string& reason) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        reason = posix::because("open", path, errno);
        return false;
    }
    struct stat st;
    // Uses fstat on the open descriptor, so the identity describes the same file whose bytes are
    // read, even if the path is renamed or replaced meanwhile.
    if (::fstat(file.get(), &st) != 0) {
        reason = posix::because("fstat", path, errno);
        return false;
    }
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                nanoseconds(st.st_mtim)};
    snapshot::Digest folded;
    int err = 0;
    // Retries reads interrupted by a signal and keeps the errno of the last read, so the reason
    // can name read's own failure.
    const auto readSome = [&](char* buffer, std::size_t size) {
        ssize_t got;
        do
            got = ::read(file.get(), buffer, size);
        while (got < 0 && errno == EINTR);
        err = errno;
        return long(got);
    };
    if (!snapshot::digestWhole(readSome, folded)) {
        reason = posix::because("read", path, err);
        return false;
    }
    // The stored size is the digest's total rather than fstat's size, so it can differ if the file
    // changed while it was read.
    identity.size = folded.total();
    digest = folded.value();
    return true;
}

} // namespace fsops
