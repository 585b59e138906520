// Single entries of a directory: what one is, who owns it and which file it is, what a symbolic link says,
// and removing an empty directory; with the limits the system puts on names. Every answer comes as an
// Outcome, so a caller can tell an entry that is missing from one that cannot be examined.
#pragma once

#include "fsops/directory.h"
#include "fsops/fileOps.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fsops {

// The longest name of one entry, in bytes. Linux takes 255; NTFS and exFAT hold 255 UTF-16 units, up to 765
// bytes of UTF-8, and FUSE passes names of up to 1024 bytes, so longer names can be met all the same.
inline constexpr std::size_t kNameLimit = 255;
// The longest path a system call takes, in bytes, without the closing NUL: a longer name is not there.
#ifdef _WIN32
inline constexpr std::size_t kPathLimit = 3 * 32767; // 32767 UTF-16 units behind "\\?\"
#else
inline constexpr std::size_t kPathLimit = 4095; // PATH_MAX with its NUL
#endif

// Who owns an entry.
class Owner {
public:
    // The user the tool runs as, or the system itself (root; on Windows also SYSTEM and the
    // Administrators): anyone else may have put the entry there, or change it at any moment.
    bool trusted() const;
    // The login name; where the owner has none, "user 1234" (on Windows the SID, "S-1-5-...").
    std::string name() const;

#ifdef _WIN32
    std::string sid; // the owner's SID, as the bytes the system gives
#else
    unsigned uid = 0;
#endif
};

// Which file an entry is: two entries with the same identity are one file under two names.
struct FileIdentity {
    std::uint64_t device = 0; // the volume
    std::uint64_t file = 0;   // the inode, or the file index
    bool operator==(const FileIdentity&) const = default;
};

struct Entry {
    EntryKind kind = EntryKind::Unknown;
    Owner owner;
    FileIdentity identity;
};

// What `name` in `dir` is: a symbolic link as the link itself, unless `links` is Followed, then what it
// leads to. SourceMissing when nothing has the name (or a followed link leads nowhere); Failed, the reason
// naming the call and the path, when it cannot be examined.
Outcome examineAt(const Directory& dir, const std::string& name, Entry& out,
                  Directory::Links links = Directory::Links::Refused);
// The same for the open directory itself.
Outcome examine(const Directory& dir, Entry& out);
// The same for a path.
Outcome examine(const std::string& path, Entry& out, Directory::Links links = Directory::Links::Refused);

// Whether `name` is one regular file in both directories (a move cut off after its link was made): false
// also when either cannot be examined.
bool sameFileAt(const Directory& first, const Directory& second, const std::string& name);

// What the symbolic link `name` in `dir` says, as written in it (on Windows also a junction's target).
// SourceMissing when nothing has the name; Failed when it is no link or cannot be read.
Outcome linkTargetAt(const Directory& dir, const std::string& name, std::string& out);
// The same for a path.
Outcome linkTarget(const std::string& path, std::string& out);

// Removes the empty directory `name` from `parent`; Done also when it is gone already. Failed ("rmdir(path):
// reason" on POSIX) when it holds anything, is no directory, or cannot be removed.
Outcome removeDirectoryAt(const Directory& parent, const std::string& name);

} // namespace fsops
