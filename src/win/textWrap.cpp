#include "win/textWrap.h"

namespace win {
namespace {

bool isBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

bool isLowSurrogate(wchar_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

// Where a row breaks: `end` ends what is drawn, `next` is where the next row starts.
struct Break {
    std::size_t end = 0;
    std::size_t next = 0;
};

// `end` moved back over the blanks before it, never before `start`.
std::size_t beforeBlanks(std::wstring_view text, std::size_t start, std::size_t end) {
    while (end > start && isBlank(text[end - 1]))
        --end;
    return end;
}

// A row from `start` that holds the characters up to `full` but not the rest of its segment, which ends at
// `segmentEnd`.
Break breakRow(std::wstring_view text, std::size_t start, std::size_t full, std::size_t segmentEnd) {
    Break at{full, full};
    if (isBlank(text[full])) {
        // The row ends where the blanks begin; they hang past the edge.
        at.end = beforeBlanks(text, start, full);
    } else {
        std::size_t blank = full;
        while (blank > start && !isBlank(text[blank - 1]))
            --blank;
        if (blank > start) {
            // Break after the last blank that fits: the word that does not fit starts the next row.
            at.next = blank;
            at.end = beforeBlanks(text, start, blank - 1);
        } else {
            // One word wider than the row: broken where the row is full.
            if (at.end == start)
                at.end = start + 1;
            if (at.end < segmentEnd && isLowSurrogate(text[at.end]))
                at.end = at.end - 1 > start ? at.end - 1 : at.end + 1;
            at.next = at.end;
        }
    }
    while (at.next < segmentEnd && isBlank(text[at.next]))
        ++at.next;
    return at;
}

// The rows of text[segment, segmentEnd), which holds no line break; an empty one is one empty row.
void wrapSegment(std::wstring_view text, std::size_t segment, std::size_t segmentEnd, const FitFunction& fit,
                 std::vector<WrappedRow>& rows) {
    std::size_t start = segment;
    do {
        const std::size_t fits = fit(start, segmentEnd - start);
        if (start + fits >= segmentEnd) {
            rows.push_back({start, segmentEnd});
            return;
        }
        const Break at = breakRow(text, start, start + fits, segmentEnd);
        rows.push_back({start, at.end});
        start = at.next;
    } while (start < segmentEnd);
}

} // namespace

std::vector<WrappedRow> wrapRows(std::wstring_view text, const FitFunction& fit) {
    std::vector<WrappedRow> rows;
    std::size_t segment = 0;
    for (;;) {
        std::size_t segmentEnd = text.find(L'\n', segment);
        if (segmentEnd == std::wstring_view::npos)
            segmentEnd = text.size();
        wrapSegment(text, segment, segmentEnd, fit, rows);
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
