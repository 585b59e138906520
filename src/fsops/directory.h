// An open directory: the descriptor the file operations work relative to, so a run walks each path once
// instead of once per file, together with the path it was opened by, for messages. Owns the descriptor. Any
// thread, but one at a time.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/outcome.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fsops {

// What a directory entry is, as far as the listing or an lstat() tells; Unknown where the file system's
// listing does not say.
enum class EntryKind : std::uint8_t { Unknown, File, Directory, Link, Other };

class Directory {
public:
    Directory() = default;
    Directory(Directory&& other) noexcept = default;
    Directory& operator=(Directory&& other) noexcept = default;

    // Opens the directory at `path` ("" is the current directory), following a symbolic link to one.
    // SourceMissing when nothing has that name; Failed with "open(path): reason" otherwise.
    static Outcome open(const std::string& path, Directory& out);
    // Whether openAt() may follow a symbolic link at the name it is given.
    enum class Links { Refused, Followed };
    // The same for `name` inside `parent`. A symbolic link at `name` is refused (Failed, ENOTDIR) unless
    // `links` is Followed: whoever may write to `parent` could otherwise lead the caller anywhere.
    static Outcome openAt(const Directory& parent, const std::string& name, Directory& out,
                          Links links = Links::Refused);

    bool isOpen() const { return bool(m_fd); }
#ifdef _WIN32
    // The directory's handle; other programs may still rename or delete it, and the swap can rename it.
    void* handle() const {
        return m_fd.get();
    }
#else
    int fd() const {
        return m_fd.get();
    }
#endif
    // The path it was opened by, without a trailing separator ("." for the current directory).
    const std::string& path() const {
        return m_path;
    }
    // path() + "/" + name, for messages.
    std::string pathOf(std::string_view name) const;

    // Device and inode of the directory itself, and the last change of its entries (modification and status
    // change times in nanoseconds): enough to tell whether a listing made earlier still holds.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        bool operator==(const Identity&) const = default;
    };
    // Failed when the system cannot say.
    Outcome identity(Identity& out) const;

    void close();

private:
    Descriptor m_fd;
    std::string m_path;
};

// An exclusive advisory lock (flock) on a directory, so that two processes never work on one folder at once.
// Writes nothing into the directory; held until release() or destruction, never inherited by children. On
// Windows it is a named mutex for the directory's volume and file index, which the system lets go when the
// process ends.
class DirectoryLock {
public:
    enum class State {
        Held,        // ours
        Busy,        // another process holds it
        Unsupported, // the file system keeps no locks
        Failed,      // the directory cannot be opened
    };
    DirectoryLock() = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Done when the lock is ours (`state` Held); otherwise `state` says why not and the reason is the
    // system's ("flock(path): reason"), the status SourceMissing when there is no such directory.
    Outcome acquire(const std::string& path, State& state);
    void release();

    // Who holds the lock, after acquire() said Busy: from /proc/locks and /proc/PID; pid 0 where it cannot
    // be told (another mount namespace, a lock on another computer).
    struct Holder {
        long pid = 0;
        std::string command;    // /proc/PID/comm
        std::string user;       // the login name of its real user id, or the id
        bool isNimbrel = false; // it holds the read lock a Nimbrel puts beside its own (or has its name)
    };
    const Holder& holder() const { return m_holder; }

    // While held: the kind of network file system the directory is on ("cifs", "fuse.smbnetfs", ...), whose
    // locks other computers (or other mounts of the same share) do not see; empty for any other.
    std::string sharedFileSystem() const;

private:
#ifdef _WIN32
    Descriptor m_mutex;
    std::string m_network;
#else
    Descriptor m_fd;
#endif
    Holder m_holder;
};

// What lstat() says an entry at fd-relative `name` is; Unknown also when it cannot be examined.
EntryKind kindOf(const Directory& dir, const std::string& name);

} // namespace fsops
