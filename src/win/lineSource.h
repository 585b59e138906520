// What the log pane shows: a list of lines that only grows, each "hh:nn:ss - message" as UTF-16 text. The
// pane asks only for the lines it lays out, so a source may hold millions of them compactly. UI thread only.
#pragma once

#include <cstddef>
#include <string>

namespace win {

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual std::size_t lineCount() const = 0;
    // The line at `index` (0 <= index < lineCount()), without a line break at its end; a line break inside a
    // message is kept as '\n'.
    virtual std::wstring line(std::size_t index) const = 0;
};

} // namespace win
