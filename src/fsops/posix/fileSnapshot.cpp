#include "fsops/fileSnapshot.h"

#include "fsops/descriptor.h"
#include "fsops/posix/systemCall.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsops {
namespace {

constexpr std::size_t kChunk = 1 << 20;

std::int64_t nanoseconds(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

Outcome FileSnapshot::take(const std::string& path) {
    std::string reason;
    m_taken = read(path, m_identity, m_digest, reason);
    if (!m_taken)
        return {Status::Failed, reason, {}};
    return {Status::Done, {}, {}};
}

bool FileSnapshot::sameAs(const std::string& path) const {
    if (!m_taken)
        return false;
    Identity now;
    if (!identityOf(path, now))
        return false;
    if (now == m_identity)
        return true;
    if (now.size != m_identity.size)
        return false;
    std::uint64_t digest = 0;
    std::string ignored;
    return read(path, now, digest, ignored) && now.size == m_identity.size && digest == m_digest;
}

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
    // The bytes in chunks, each chunk's hash folded into the digest with its length.
    std::vector<char> buffer(kChunk);
    std::uint64_t folded = 0xcbf29ce484222325u;
    std::int64_t total = 0;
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
        total += got;
        const std::uint64_t chunk =
            std::hash<std::string_view>{}(std::string_view(buffer.data(), std::size_t(got)));
        folded = (folded ^ chunk ^ std::uint64_t(got)) * 0x100000001b3u;
    }
    identity.size = total;
    digest = folded;
    return true;
}

} // namespace fsops
