#include "logBook.h"

#include "winText.h"

#include <windows.h>

namespace win {
namespace {

bool isHourLetter(wchar_t c) {
    return c == L'h' || c == L'H';
}

void putTwoDigits(std::wstring& out, int value) {
    out += wchar_t(L'0' + value / 10);
    out += wchar_t(L'0' + value % 10);
}

} // namespace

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

wchar_t LogBook::userSeparator() {
    static ULONGLONG askedAt = 0;
    static wchar_t separator = L':';
    const ULONGLONG now = GetTickCount64();
    if (askedAt == 0 || now - askedAt >= 1000) {
        wchar_t format[80] = L"";
        if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, format, 80) > 0)
            separator = separatorOf(format);
        askedAt = now == 0 ? 1 : now;
    }
    return separator;
}

void LogBook::addInfo(std::string_view utf8Message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    add(now.wHour * 3600 + now.wMinute * 60 + now.wSecond, utf8ToUtf16(utf8Message));
}

void LogBook::add(int secondOfDay, std::wstring_view message) {
    const wchar_t separator = userSeparator();
    m_starts.push_back(m_text.size());
    putTwoDigits(m_text, secondOfDay / 3600);
    m_text += separator;
    putTwoDigits(m_text, secondOfDay / 60 % 60);
    m_text += separator;
    putTwoDigits(m_text, secondOfDay % 60);
    m_text += L" - ";
    m_text += message;
}

std::wstring LogBook::line(std::size_t index) const {
    const std::size_t start = m_starts[index];
    const std::size_t end = index + 1 < m_starts.size() ? m_starts[index + 1] : m_text.size();
    return m_text.substr(start, end - start);
}

} // namespace win
