// Text between the Windows API's UTF-16 and the layers' UTF-8, and the system's own words for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace win {

// Invalid UTF-8 becomes U+FFFD, a lone surrogate likewise the other way: text for the screen is never lost.
std::wstring utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::wstring_view utf16);

// What Windows says about `error` (from GetLastError()), without the line break it ends with.
std::wstring systemMessage(DWORD error);

} // namespace win
