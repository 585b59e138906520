// What a file was when a program read it, to tell later whether it still is: its identity (device, inode,
// size, modification time) and a digest of its bytes. The identity answers at once; the bytes decide when
// only the identity moved, as it does on a file server that sets a file's last write time when the writer's
// close reaches it, moments after the writer went on. Any thread, but one at a time.
#pragma once

#include "fsops/outcome.h"

#include <cstdint>
#include <string>

namespace fsops {

class FileSnapshot {
public:
    // Reads the whole file at `path` once. Failed ("open(path): ..."), when it cannot be read to its end; the
    // snapshot then knows nothing and every later file differs from it.
    Outcome take(const std::string& path);
    bool taken() const { return m_taken; }

    // Whether the file now at `path` is the one taken: the same identity, or the same size and bytes. False
    // when nothing was taken or the file cannot be read.
    bool sameAs(const std::string& path) const;

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0; // nanoseconds
        bool operator==(const Identity&) const = default;
    };
    // The two that each platform's file defines. read: the file's identity and the digest of its bytes
    // (snapshotDigest.h) through one descriptor.
    static bool read(const std::string& path, Identity& identity, std::uint64_t& digest, std::string& reason);
    static bool identityOf(const std::string& path, Identity& identity);

    bool m_taken = false;
    Identity m_identity;
    std::uint64_t m_digest = 0;
};

} // namespace fsops
