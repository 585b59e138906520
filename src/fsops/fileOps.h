// The file-system layer of the clean-up: tests for files and directories, moving a file without ever
// replacing one, copying a file with replacing (atomically), renaming a directory without ever replacing one,
// listing and flushing a directory. Paths are byte strings (UTF-8). The operations work on names inside open
// directories, so a run walks no path again per file. Expected outcomes come back as values (see
// outcome.h). The POSIX files are in posix/ (one each for copying, moving files, moving directories, the
// listing), the Windows ones in windows/.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <string>
#include <string_view>
#include <vector>

namespace fsops {

// True for a regular file (following symlinks); false for a directory or anything missing.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);

// Moves `name` in `from` to `toName` in `to`; never replaces an existing target (renameat2 RENAME_NOREPLACE,
// falling back to link + unlink where the file system refuses the flag). A move across file systems is
// copied, flushed, then the source removed. Refuses to move a directory (Failed). `known` is what a listing
// said the entry is: a directory is refused without a call, Unknown is examined first; for anything else no
// call precedes the rename, and a missing source shows as SourceMissing.
Outcome moveFileAt(const Directory& from, const std::string& name, const Directory& to,
                   const std::string& toName, EntryKind known = EntryKind::Unknown);

// Copies the regular file `name` in `from` over `toName` in `to`, replacing it: the data goes to a temporary
// file in the target's directory (one with no name where the file system offers that, see kTempPrefix), is
// flushed, then renamed into place, so the target is either the old file or the whole new one. Never copies
// a file onto itself (SameFile). Keeps the source's permission bits and modification time where the file
// system can (see Outcome::lostAttributes); the copy belongs to the caller. The source is opened beneath
// `from` only: a symbolic link is followed while it stays inside `from` (absolute links never), anything
// else is refused (Failed, the reason saying where the link points).
Outcome copyFileReplaceAt(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName);

// Whether copyFileReplaceAt() would take `name` in `from` as its source: it is opened the very same way
// (beneath `from`, once, and examined on what was opened, so no rename in between changes the answer) and
// closed again. Done for a regular file the caller can read; SourceMissing when nothing has the name; Failed
// with the reason copyFileReplaceAt() would give for anything else (a link leading out of `from`, a loop of
// links, a directory or a link to one, a FIFO, socket or device, a file the caller may not read).
Outcome checkCopySource(const Directory& from, const std::string& name);

// Renames the directory `from` in `parent` to `to`; never replaces an existing entry of the target name
// (Linux rename() would replace an empty directory). A symbolic link to a directory is renamed itself. A
// source that is not a directory is refused (Failed).
Outcome renameDirectoryAt(const Directory& parent, const std::string& from, const std::string& to);

// Moves `name` from `from` into `to` under the same name, for file systems that lose a directory's contents
// when it is renamed: a directory is made anew in `to`, its entries are moved into it one by one (the same
// way down), and it is removed. Where `to` already holds an entry of the name with the very same content
// (left by a move that was cut off), the source's is removed; any other clash is TargetExists and that entry
// stays.
Outcome moveTreeAt(const Directory& from, const std::string& name, const Directory& to);

// Removes the file (or link) `name` from `dir`; Done also when it is gone already.
Outcome removeEntryAt(const Directory& dir, const std::string& name);

// Creates directory `name` inside `parent`; Done when a directory of that name is there afterwards.
Outcome createDirectoryAt(const Directory& parent, const std::string& name);

// fsync on a directory, so renames inside it survive a power cut.
Outcome syncDirectory(const Directory& dir);

// The name a copy's temporary file has, where the file system offers no unnamed ones (O_TMPFILE) or
// while the copy takes the place of a file: this and a random part. Only the call that made one removes it;
// one left by a run that was cut off is a file like any other.
inline constexpr const char* kTempPrefix = ".nimbrel-copy-";

// `prefix` followed by a random part, for scratch names that no name a folder holds may be taken for.
std::string uniqueName(std::string_view prefix);

// The names directly in `dir` (no "." / ".."); Failed when the directory cannot be read to its end, and then
// `out` is empty.
Outcome listEntries(const Directory& dir, std::vector<std::string>& out);

// The number of entries directly in `dir` (no "." / ".."); Failed when it cannot be read to its end.
Outcome countEntries(const Directory& dir, long& out);

// The ways the functions above fall back when a file system refuses RENAME_NOREPLACE or a move crosses file
// systems. Each one checks its arguments like the function it stands in for and gives the same outcomes; they
// are public so that every way can be exercised on a file system that takes the flag.
namespace fallback {

// link() the target name, then unlink() the source; if the source cannot be removed the new link is removed
// again, so the file is never left under both names. Where the file system has no hard links, checks that the
// target name is free and rename()s.
Outcome moveByLinkAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName);

// Copies to a temporary file in the target's directory, flushes it, links it to the target name (never
// replacing), flushes the directory, then removes the source; if the source cannot be removed the copy is
// removed again. Keeps permission bits, modification time and, where the caller may give files away (root),
// the owner.
Outcome moveByCopyAt(const Directory& from, const std::string& name, const Directory& to,
                     const std::string& toName);

// Checks with lstat() that nothing has the target name, then rename()s: only a race can replace.
Outcome renameDirectoryCheckedAt(const Directory& parent, const std::string& from, const std::string& to);

} // namespace fallback

} // namespace fsops
