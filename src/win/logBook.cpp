/*
 * Fills a ui::LogLines store for the Windows front end and shows it to the log pane. The
 * constructor fixes the time separator once from the user's locale. addInfo stamps each message
 * with the local second of day and stores it as valid UTF-8, while line and forEach convert stored
 * lines to UTF-16.
 */
#include "win/logBook.h"

#include "win/winText.h"

#include <windows.h>

namespace win {
namespace {

bool isHourLetter(wchar_t c) {
    return c == L'h' || c == L'H';
}

} // namespace

// Skips to the first hour letter and past the hour letters, then takes a one-character quoted
// literal or a lone mark: "HH'h'mm" gives 'h', "H.mm" gives '.', "HH mm" gives ':'.
wchar_t LogBook::separatorOf(std::wstring_view format) {
    std::size_t i = 0;
    while (i < format.size() && !isHourLetter(format[i]))
        ++i;
    if (i == format.size())
        return L':';
    while (i < format.size() && isHourLetter(format[i]))
        ++i;
    if (i + 2 < format.size() && format[i] == L'\'' && format[i + 2] == L'\'')
        return format[i + 1];
    if (i < format.size() && format[i] != L'm' && format[i] != L'\'' && !IsCharAlphaNumericW(format[i]) &&
        format[i] != L' ')
        return format[i];
    return L':';
}

LogBook::LogBook() {
    // Looked up once: the lines of one run all carry the separator the session started with.
    wchar_t format[80] = L"";
    // If the lookup fails, the store keeps its own separator.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, format, 80) > 0)
        m_lines.setTimeSeparator(utf16ToUtf8(std::wstring(1, separatorOf(format))));
}

// MultiByteToWideChar with MB_ERR_INVALID_CHARS returns zero for invalid UTF-8; an empty message
// skips the check.
void LogBook::addInfo(std::string_view utf8Message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Seconds since local midnight: 13:05:09 gives 47109.
    const int second = now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
    // The store keeps only valid UTF-8: anything else goes through UTF-16, which makes it U+FFFD.
    if (!utf8Message.empty() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Message.data(),
                                                    int(utf8Message.size()), nullptr, 0) == 0)
        m_lines.append(second, utf16ToUtf8(utf8ToUtf16(utf8Message)));
    else
        m_lines.append(second, utf8Message);
}

void LogBook::forEach(std::size_t first, std::size_t last,
                      const std::function<void(std::size_t index, std::wstring_view text)>& visit) const {
    // Each view passed to visit points into a converted temporary and lives only for that call.
    m_lines.forEach(first, last,
                    [&visit](std::size_t index, std::string_view text) { visit(index, utf8ToUtf16(text)); });
}

std::wstring LogBook::line(std::size_t index) const {
    return utf8ToUtf16(m_lines.line(index));
}

} // namespace win
