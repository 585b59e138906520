// Where a line of the log breaks into rows at a given width: at word boundaries, and anywhere inside a word
// wider than a row; a line break inside the text ('\n') always starts a new row. Blanks where a row breaks
// stay at its end and may reach past the width, as in a text box. The measuring is the caller's, so this runs
// the same with any font and on any platform.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace win {

struct WrappedRow {
    std::size_t start = 0; // the row's first character
    std::size_t end = 0;   // the end of what is drawn: blanks where it breaks and a line break are not
    bool operator==(const WrappedRow&) const = default;
};

// fit(start, count): how many of the `count` characters from `start` fit in one row (0 to count).
using FitFunction = std::function<std::size_t(std::size_t start, std::size_t count)>;

// The rows of `text`, at least one. A row holds at least one character (a character pair that stands for one
// character is never split), so every text ends.
std::vector<WrappedRow> wrapRows(std::wstring_view text, const FitFunction& fit);

} // namespace win
