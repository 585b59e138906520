// What a directory's file system does with names and with renamed directories, found out by trying it with
// scratch entries inside the directory and removing them again. Some FUSE drivers list every name in lower
// case whatever is stored (ntfs-3g with ignore_case), and some lose a directory's contents when it is renamed
// or a file they refuse to rename to a name beyond ASCII (the FUSE FAT driver); a run has to know before it
// relies on any of it. Single-threaded.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <string>
#include <string_view>

namespace fsops {

struct FileSystemTraits {
    bool listsStoredNames = true;             // a listing shows names as they were created
    bool renameKeepsDirectoryContents = true; // a renamed directory still holds its entries
    bool refusedRenameKeepsFile = true;       // a refused rename to a name beyond ASCII leaves the file be
};

// True for a FUSE mount: the only kind whose drivers are known to behave so.
bool isFuseMount(const Directory& dir);

// Whether a run has to try the directory's file system out before it relies on it: on a FUSE mount, and on
// Windows under Wine, where a drive may be any directory of the host (a FUSE mount too) and a program cannot
// tell which.
bool worthTryingOut(const Directory& dir);

// True where the directory may be a Windows file system or share reached through a driver (a FUSE mount, the
// kernel's SMB client), which cannot hold a name with a control character or one of "*:<>?| and may answer
// a look-up of one with an error rather than "no such file" (smbnetfs fails every call for seconds after).
// On Windows every volume is one.
bool mayBeWindowsVolume(const Directory& dir);

// Tries all three with entries named kProbePrefix... inside `dir` (which the caller owns) and removes them.
// Failed when the entries cannot be made; `out` is then left as it was. On Windows, outside Wine, nothing is
// tried: the volume's flags say whether names keep their letter case, and no Windows file system loses the
// other two.
Outcome probeFileSystem(const Directory& dir, FileSystemTraits& out);

// How many names beyond ASCII `dir` and the directories below it hold (links are not followed), and the
// first one met (its path); Failed when one of them cannot be listed.
Outcome countNamesBeyondAscii(const Directory& dir, long& count, std::string& example);

// The probe's scratch entries are named this, a random part and what they try. The probe removes what it made
// on every path; one left by a run that was cut off is an entry like any other.
inline constexpr const char* kProbePrefix = ".nimbrel-probe-";

} // namespace fsops
