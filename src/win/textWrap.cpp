#include "win/textWrap.h"

namespace win {
namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

bool isLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

} // namespace

std::vector<WrappedRow> wrapRows(std::wstring_view text, const FitFunction& fit) {
    std::vector<WrappedRow> rows;
    std::size_t segment = 0;
    for (;;) {
        std::size_t segmentEnd = text.find(L'\n', segment);
        if (segmentEnd == std::wstring_view::npos)
            segmentEnd = text.size();
        std::size_t start = segment;
        do {
            const std::size_t fits = fit(start, segmentEnd - start);
            if (start + fits >= segmentEnd) {
                rows.push_back({start, segmentEnd});
                break;
            }
            std::size_t end = start + fits;
            std::size_t next = end;
            if (isBlank(text[end])) {
                // The row ends where the blanks begin; they hang past the edge.
                while (end > start && isBlank(text[end - 1]))
                    --end;
            } else {
                std::size_t blank = end;
                while (blank > start && !isBlank(text[blank - 1]))
                    --blank;
                if (blank > start) {
                    // Break after the last blank that fits: the word that does not fit starts the next row.
                    next = blank;
                    end = blank - 1;
                    while (end > start && isBlank(text[end - 1]))
                        --end;
                } else {
                    // One word wider than the row: broken where the row is full.
                    if (end == start)
                        end = start + 1;
                    if (end < segmentEnd && isLowSurrogate(text[end]))
                        end = end - 1 > start ? end - 1 : end + 1;
                    next = end;
                }
            }
            while (next < segmentEnd && isBlank(text[next]))
                ++next;
            rows.push_back({start, end});
            start = next;
        } while (start < segmentEnd);
        if (segmentEnd == text.size())
            break;
        segment = segmentEnd + 1;
        if (segment == text.size()) {
            rows.push_back({segment, segment}); // a line break at the very end leaves an empty row
            break;
        }
    }
    return rows;
}

} // namespace win
