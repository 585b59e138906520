// The activity log's lines on Windows: the same line store as every front end's (ui::LogLines), filled with
// "hh:nn:ss - message" at the local time, each colon the user's time separator, and shown to the log pane
// as UTF-16. UI thread only.
#pragma once

#include "win/lineSource.h"
#include "ui/logLines.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace win {

class LogBook : public LineSource {
public:
    LogBook();

    // The line for `message` (UTF-8) at the current local time.
    void addInfo(std::string_view utf8Message);

    std::size_t lineCount() const override { return m_lines.size(); }
    std::wstring line(std::size_t index) const override;
    void forEach(std::size_t first, std::size_t last,
                 const std::function<void(std::size_t index, std::wstring_view text)>& visit) const override;
    bool writeUtf8(const std::function<bool(std::string_view bytes)>& write) const override {
        return m_lines.write(write);
    }
    const ui::LogLines& lines() const { return m_lines; }

    // The separator between hours, minutes and seconds in the time format `format` (a Windows time picture
    // such as "HH:mm:ss", "H.mm.ss" or "HH'h'mm"); ':' when it names none.
    static wchar_t separatorOf(std::wstring_view format);

private:
    ui::LogLines m_lines;
};

} // namespace win
