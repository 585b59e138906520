// What the platform halves of FileSnapshot share: the digest of a file's bytes and the reading of them in
// chunks. Internal to src/fsops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fsops::snapshot {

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

// Folds a file's bytes into `digest`, a chunk at a time, as `readSome(buffer, size)` gives them: how many it
// read, 0 at the end, or less than 0 when the read failed (false; it keeps why).
bool digestWhole(const std::function<long(char* buffer, std::size_t size)>& readSome, Digest& digest);

} // namespace fsops::snapshot
