// The rules a name meets before the clean-up looks it up: what a name from the database may be (one plain
// file name inside the picture directory), what a file system can hold, which names are the tool's own, and
// how a name is shown in the log. No I/O; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cleanup {

// Every entry the tool itself makes inside a data folder begins so: its copies while they are written and its
// file-system probe's scratch entries (both made by fsops) and the swap's marker directories.
inline constexpr std::string_view kOwnPrefix = ".nimbrel-";
inline constexpr const char* kSwapEmptyingMarker = ".nimbrel-swap-1";
inline constexpr const char* kSwapFillingMarker = ".nimbrel-swap-2";

// A name from the database can be used as one file name inside the picture directory: no '/', '\' or NUL,
// and neither "." nor "..".
bool isPlainFileName(std::string_view name);

// Whether a system call could take the name at all (see fsops::kPathLimit); a longer one is simply not there.
bool fitsFileSystem(std::string_view name);

// Whether a Windows file system can hold the name: no control character and none of "*:<>?|.
bool windowsCanHold(std::string_view name);

// Whether this system's file calls can open an entry of the name the listing gave: on Windows only a name a
// Windows file system can hold. Wine lists a Linux folder's other names as they are, but no call opens
// them; a share or a driver may do the same.
bool systemCanOpen(std::string_view name);
// Why an entry of such a name is neither moved nor copied.
inline constexpr const char* kNameWindowsCannotOpen = "Windows cannot open a file of that name";

// Whether a name the listing did not show is worth asking the file system for: one that fits it, one longer
// than fsops::kNameLimit only where the listing showed such names (`longestListed`), and where the directory
// may be a Windows volume (`windowsVolume`) only a name it can hold. smbnetfs answers a look-up of any other
// with EIO and then fails every call on the share for seconds, the moves of the pictures after it too.
bool worthAskingFor(std::string_view name, std::size_t longestListed, bool windowsVolume);

// A byte below 0x20 or equal to 0x7f.
bool hasControlCharacters(std::string_view text);

// `text` with control characters shown as \xNN, so a name cannot start a line of its own in the log.
std::string printable(std::string_view text);

} // namespace cleanup
