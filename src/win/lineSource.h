// What the log pane shows: a list of lines that only grows, each "hh:nn:ss - message" as UTF-16 text. The
// pane asks only for the lines it lays out, so a source may hold millions of them compactly. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace win {

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual std::size_t lineCount() const = 0;
    // The line at `index` (0 <= index < lineCount()), without a line break at its end; a line break inside a
    // message is kept as '\n'.
    virtual std::wstring line(std::size_t index) const = 0;
    // Calls visit(index, text) for the lines first to last - 1 in order; a source may do it faster than
    // line() for each.
    virtual void forEach(std::size_t first, std::size_t last,
                         const std::function<void(std::size_t index, std::wstring_view text)>& visit) const {
        for (std::size_t i = first; i < last; ++i)
            visit(i, line(i));
    }
    // Gives every line as UTF-8, each followed by '\n', to `write` in pieces; false as soon as `write`
    // returns false.
    virtual bool writeUtf8(const std::function<bool(std::string_view bytes)>& write) const = 0;
};

} // namespace win
