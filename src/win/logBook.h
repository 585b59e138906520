// The activity log's lines on Windows: "hh:nn:ss - message", the time the local one when the line came and
// each colon the user's time separator, kept as UTF-16 in one growing buffer with an offset a line. Lines are
// only ever appended. UI thread only.
#pragma once

#include "lineSource.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace win {

class LogBook : public LineSource {
public:
    // The line for `message` (UTF-8) at the current local time.
    void addInfo(std::string_view utf8Message);
    // The same with the time given: 0 to 86399 seconds since midnight.
    void add(int secondOfDay, std::wstring_view message);

    std::size_t lineCount() const override { return m_starts.size(); }
    std::wstring line(std::size_t index) const override;

    // The separator between hours, minutes and seconds in the time format `format` (a Windows time picture
    // such as "HH:mm:ss", "H.mm.ss" or "HH'h'mm"); ':' when it names none.
    static wchar_t separatorOf(std::wstring_view format);
    // The user's time separator now, asked of Windows once a second at most.
    static wchar_t userSeparator();

private:
    std::wstring m_text;
    std::vector<std::size_t> m_starts;
};

} // namespace win
