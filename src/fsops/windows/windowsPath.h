// What the Windows file layer shares: paths as the wide-character APIs take them, and system errors as text.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/fileOps.h"

#include <string>

#include <windows.h>

namespace fsops::windows {

// The UTF-8 path as the wide APIs take it (text::widePath: absolute, backslashes, the "\\?\" prefix); "" is
// the current directory. Empty when the bytes are not valid UTF-8.
std::wstring widePath(const std::string& utf8);

// The name Windows gives an error, as UTF-8 ("Access is denied."; the number where it has none).
std::string errorText(DWORD error);

// "call(path): reason", as the POSIX layer words it; a sharing violation says who holds the file.
std::string because(const char* call, const std::string& path, DWORD error);
std::string because(const char* call, const std::string& from, const std::string& to, DWORD error);

// Whether the error means nothing has that name.
inline bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

inline bool isTaken(DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Opens the entry itself for its attributes, a link as the link (FILE_FLAG_OPEN_REPARSE_POINT) unless
// `follow`; every share mode, so nobody else's use of the file is disturbed.
HANDLE openForAttributes(const std::string& path, bool follow);

} // namespace fsops::windows
