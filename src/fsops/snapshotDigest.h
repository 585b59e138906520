// What the platform halves of FileSnapshot share: the size of the chunks a file is read in and the digest
// the chunks are folded into. Internal to src/fsops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fsops::snapshot {

inline constexpr std::size_t kChunk = 1 << 20;

// Each chunk's hash is folded in with its length, so two files agree only when their bytes do.
class Digest {
public:
    void add(const char* bytes, std::size_t count);
    std::int64_t total() const { return m_total; }
    std::uint64_t value() const { return m_folded; }

private:
    std::uint64_t m_folded = 0xcbf29ce484222325u;
    std::int64_t m_total = 0;
};

} // namespace fsops::snapshot
