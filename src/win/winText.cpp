/*
 * Converts text between UTF-8 and UTF-16 in two calls to the Win32 API: the first asks for the
 * output size, the second fills a string of exactly that size. It also turns an error code into
 * the system's message text. Input that is empty, or longer than INT_MAX, yields empty text
 * because the API takes int lengths.
 */
#include "win/winText.h"

#include <climits>

namespace win {

std::wstring utf8ToUtf16(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX)
        return {};
    // The byte count is passed instead of -1, so no terminator is read or written and out holds
    // exactly units characters. A result of 0 leaves out empty.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), units);
    return out;
}

std::string utf16ToUtf8(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > INT_MAX)
        return {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

std::wstring systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The buffer that FORMAT_MESSAGE_ALLOCATE_BUFFER hands back is copied here and then freed with
    // LocalFree. Without a message, the text is "error " followed by the code in decimal.
    std::wstring message = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    // This strips trailing CR, LF, spaces and full stops in any mix, so a message ending ".\r\n"
    // loses all three characters.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message;
}

} // namespace win
