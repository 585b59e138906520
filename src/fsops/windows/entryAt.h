// Entries named relative to an open directory's handle, the Windows twin of openat() and renameat(): the
// name is resolved inside the directory the handle holds (NtCreateFile with OBJECT_ATTRIBUTES.RootDirectory),
// so a directory swapped for another (or for a junction) after it was opened does not lead the call
// elsewhere. Renames, hard links and removals then act on the entry's own handle. Errors are Win32 error
// codes (0 for none). Internal to src/fsops/windows.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/directory.h"

#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

namespace fsops::windows {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NtCreateFile's CreateOptions used here (winternl.h names only some of them).
inline constexpr DWORD kDirectoryFile = 0x00000001;    // FILE_DIRECTORY_FILE
inline constexpr DWORD kSequentialOnly = 0x00000004;   // FILE_SEQUENTIAL_ONLY
inline constexpr DWORD kOpenReparsePoint = 0x00200000; // FILE_OPEN_REPARSE_POINT: a link as itself
// CreateDisposition.
inline constexpr DWORD kOpenExisting = 1; // FILE_OPEN
inline constexpr DWORD kCreateNew = 2;    // FILE_CREATE

// Opens `name` (one plain name: no separator, not "." or "..") inside the directory open as `dir`, for
// synchronous I/O. ERROR_INVALID_NAME for any other name.
DWORD openAt(HANDLE dir, const std::string& name, DWORD access, DWORD disposition, DWORD options,
             Descriptor& out, DWORD share = kShareAll);

// What the entry `name` in `dir` is, a link as the link: its attributes, or INVALID_FILE_ATTRIBUTES with
// `error` set.
DWORD attributesAt(HANDLE dir, const std::string& name, DWORD& error);
// What an entry with these attributes is: a reparse point (a symbolic link, a junction) is a link whatever it
// leads to, unless it was opened through to what it leads to (`followed`).
EntryKind kindOfAttributes(DWORD attributes, bool followed = false);
// Something has the name (a sharing violation too: the entry is there, only held).
bool existsAt(HANDLE dir, const std::string& name);

// The attributes, volume and index of an open entry; false when the system cannot say.
bool describe(HANDLE file, BY_HANDLE_FILE_INFORMATION& info);

// Gives the open entry (opened with DELETE) the name `toName` in `toDir`; never replaces unless `replace`.
// ERROR_NOT_SAME_DEVICE across volumes.
DWORD renameTo(HANDLE entry, HANDLE toDir, const std::string& toName, bool replace);
// A second name for the open file, `toName` in `toDir`, never replacing.
DWORD linkTo(HANDLE file, HANDLE toDir, const std::string& toName);
// Removes the open entry (opened with DELETE) once its last handle is closed.
DWORD removeOpen(HANDLE entry);

// Calls `each` with every name in the open directory (not "." and ".."), and its attributes; the error that
// stopped the listing, 0 once it is read to its end.
DWORD forEachEntry(HANDLE dir, const std::function<void(std::u16string_view name, DWORD attributes)>& each);

} // namespace fsops::windows
