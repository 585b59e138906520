#include "fsops/windows/windowsPath.h"

#include "text/utf16.h"
#include "text/widePath.h"

#include <vector>

namespace fsops::windows {

std::wstring widePath(const std::string& utf8) {
    return text::widePath(utf8.empty() ? std::string(".") : utf8);
}

std::string errorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text != nullptr)
        out = text::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    if (out.empty())
        out = "error " + std::to_string(error);
    return out;
}

std::string because(const char* call, const std::string& path, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return path + " is in use by another program";
    return std::string(call) + "(" + path + "): " + errorText(error);
}

std::string because(const char* call, const std::string& from, const std::string& to, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return from + " is in use by another program";
    return std::string(call) + "(" + from + ", " + to + "): " + errorText(error);
}

HANDLE openForAttributes(const std::string& path, bool follow) {
    return CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

} // namespace fsops::windows
