// The snapshot's decisions, the same on every platform; posix/ and windows/fileSnapshot.cpp read a file's
// identity and its bytes.
#include "fsops/fileSnapshot.h"

#include "fsops/snapshotDigest.h"

#include <string_view>
#include <vector>

namespace fsops {

namespace {

// Bytes are read and digested a mebibyte (1 << 20) at a time, so a file of any size needs only
// this one buffer.
constexpr std::size_t kChunk = 1 << 20;

} // namespace

void snapshot::Digest::add(const char* bytes, std::size_t count) {
    const std::uint64_t chunk = std::hash<std::string_view>{}(std::string_view(bytes, count));
    // Each chunk's length is folded in with its hash, so the digest depends on where the reads
    // split the bytes as well as on the bytes.
    m_folded = (m_folded ^ chunk ^ std::uint64_t(count)) * 0x100000001b3u;
    m_total += std::int64_t(count);
}

bool snapshot::digestWhole(const std::function<long(char* buffer, std::size_t size)>& readSome,
                           Digest& digest) {
    std::vector<char> buffer(kChunk);
    for (;;) {
        // A negative count from readSome is a read error and fails the whole digest; zero is the
        // end of the file.
        const long got = readSome(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        digest.add(buffer.data(), std::size_t(got));
    }
}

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
    // Only an identity that moved costs a second read, and a different size settles it without
    // one.
    if (now.size != m_identity.size)
        return false;
    std::uint64_t digest = 0;
    std::string ignored;
    // The size is checked again after the read, since the file may have changed after identityOf()
    // looked at it.
    return read(path, now, digest, ignored) && now.size == m_identity.size && digest == m_digest;
}

} // namespace fsops
