// Windows paths as the operator knows them, worked out from the executable's path as text: the drive root
// "C:\", a share's root "\\server\share\", and the long forms "\\?\C:\" and "\\?\UNC\server\share\". Pure
// text, no file system: the same on every platform.
#pragma once

#include <string>
#include <string_view>

namespace win {

// The length of the root at the start of `path` ("C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\s\h\"),
// its separator included; 0 when the path has none of these.
std::size_t rootLength(std::wstring_view path);

// The path as it is shown: the long-path prefix dropped ("\\?\C:\Site" -> "C:\Site",
// "\\?\UNC\server\share" -> "\\server\share"), '/' written as '\'.
std::wstring displayPath(std::wstring_view path);

// The parent of the executable's directory, ending in '\', as it is shown: C:\Site\Tools\Nimbrel.exe ->
// C:\Site\ ; empty text when the executable sits in a root ("C:\Nimbrel.exe"), whose directory has no parent.
std::wstring baseDirectoryOf(std::wstring_view executablePath);

// The executable's directory as it is shown, ending in '\', for a caller that takes the parent of it as the
// base directory: C:\Site\Tools\Nimbrel.exe -> C:\Site\Tools\ ; empty text where baseDirectoryOf() is empty,
// so that a share's root ("\\server\share\") is never taken apart as a path of two directories.
std::wstring executableDirectoryOf(std::wstring_view executablePath);

// The setting file beside the executable, named after it: C:\Site\Tools\Nimbrel.exe -> ...\Tools\Nimbrel.ini.
std::wstring settingsPathOf(std::wstring_view executablePath);

// The executable's file name made the application's title: its name without the directory, cut at its first
// full stop, every character after the first in lower case ("NIMBREL.EXE" -> "Nimbrel").
std::wstring applicationTitleOf(std::wstring_view executablePath);

} // namespace win
