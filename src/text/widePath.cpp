/*
 * Turns a UTF-8 path into UTF-16 and changes '/' to '\'. Unless the path already has the "\\?\"
 * prefix, it is made absolute with GetFullPathNameW and then prefixed. For a share, "\\?\UNC\"
 * replaces the two leading backslashes.
 */
#include "text/widePath.h"

#include "text/utf16.h"

#include <windows.h>

namespace text {

std::wstring widePath(const std::string& utf8) {
    const auto units = utf8ToUtf16(utf8);
    if (!units || units->empty())
        return {};
    std::wstring path(units->begin(), units->end());
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path;
    // Without a buffer the call returns the size including the terminating null. A result that
    // fails, or would not fit, keeps the path without the prefix.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

} // namespace text
