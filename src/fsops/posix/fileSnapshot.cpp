// The database's snapshot on POSIX: a file's identity from stat(), its bytes through one descriptor.
#include "fsops/fileSnapshot.h"

#include "fsops/descriptor.h"
#include "fsops/posix/systemCall.h"
#include "fsops/snapshotDigest.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {
namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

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
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        reason = posix::because("open", path, errno);
        return false;
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0) {
        reason = posix::because("fstat", path, errno);
        return false;
    }
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                nanoseconds(st.st_mtim)};
    std::vector<char> buffer(snapshot::kChunk);
    snapshot::Digest folded;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = posix::because("read", path, errno);
            return false;
        }
        if (got == 0)
            break;
        folded.add(buffer.data(), std::size_t(got));
    }
    identity.size = folded.total();
    digest = folded.value();
    return true;
}

} // namespace fsops
