// edInfo on Windows: the read-only activity log, painted by us over a LineSource so that it costs the same
// per line whether it holds ten lines or two million. A line is taken when the source has it and nothing else
// is done for it then; the screen catches up at most kRefreshIntervalMs later. Only the lines in sight are
// laid out (wrapped at the pane's width, at word boundaries, anywhere inside a word wider than a row) and
// painted. The pane follows the newest line until the user scrolls away from the end, and follows again once
// they are back at it. Selection with the mouse and the keys, Ctrl+A, Ctrl+C (CF_UNICODETEXT), the context
// menu's Copy, Select All and "Save log...", the wheel, PgUp/PgDn, Home/End. UI thread only.
//
// The vertical scroll bar counts lines, not rows: a line wrapped into several rows is one step of the bar,
// and the pane scrolls through its rows by wheel and keys.
#pragma once

#include "win/lineSource.h"

#include <windows.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace win {

class LogPane {
public:
    static constexpr UINT kRefreshIntervalMs = 16;

    // Registers the window class once per process.
    static void registerClass(HINSTANCE instance);
    // A child of `parent` with the control id `id`, showing `lines`, which must outlive the pane. The pane
    // is destroyed with its window.
    static LogPane* create(HWND parent, int id, const LineSource& lines);

    LogPane(const LogPane&) = delete;
    LogPane& operator=(const LogPane&) = delete;

    HWND hwnd() const { return m_hwnd; }

    // The source has new lines: the screen shows them at the next refresh.
    void linesAdded();
    // Brings the screen up to the newest line now (before a modal box, at the end of a handler).
    void flush();
    // The font rows are laid out in (owned by the caller), and the margin in pixels at the current DPI.
    void setFont(HFONT font, int margin);

    bool hasSelection() const { return m_anchor != m_active; }
    // The selection as text, lines joined by "\r\n".
    std::wstring selectedText() const;
    void selectAll();
    // Puts the selection on the clipboard as CF_UNICODETEXT.
    void copy();
    bool followsNewest() const { return m_follow; }

    // "Save log...": asks where to write, proposing <stem>-yyyy-MM-dd-HHmmss.txt in the user's profile
    // folder, and writes the log there; a failure goes to the handler set here, for the standard error box.
    void saveLog();
    void setSaveFileStem(std::wstring stem) { m_saveStem = std::move(stem); }
    void onSaveFailed(std::function<void(const std::wstring&)> handler) { m_saveFailed = std::move(handler); }
    // Writes every line as UTF-8, each followed by "\n" (as on Linux), to a temporary file beside `path` that
    // takes the path's name only once complete: a failed save leaves the path as it was. Empty on success,
    // else what went wrong.
    std::wstring saveTo(const std::wstring& path) const;

private:
    // The first row on screen: a line and a row of its wrapped layout.
    struct Position {
        std::size_t line = 0;
        std::size_t row = 0;
        auto operator<=>(const Position&) const = default;
    };
    // A place between characters: a line and a UTF-16 index into its text.
    struct TextPosition {
        std::size_t line = 0;
        std::size_t column = 0;
        auto operator<=>(const TextPosition&) const = default;
    };
    // A line laid out at the current width: its text as drawn and where each row starts and ends.
    struct Layout {
        std::wstring text;
        std::vector<std::size_t> rowStart;
        std::vector<std::size_t> rowEnd; // a row's drawn text ends here (no line break)
    };

    explicit LogPane(const LineSource& lines) : m_lines(lines) {}
    ~LogPane();
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The keyboard's and the mouse's messages; nullopt for those left to the default window procedure.
    std::optional<LRESULT> handleInput(UINT message, WPARAM wParam, LPARAM lParam);
    void onPaint();
    void onWheel(int delta);

    void scheduleRefresh();
    void refresh();
    void setTop(Position position);
    void scrollTo(Position position);
    void scrollBy(std::ptrdiff_t rows);
    void syncScrollBar();
    void onScroll(int request);

    const Layout& layout(std::size_t line) const;
    std::size_t rows(std::size_t line) const { return layout(line).rowStart.size(); }
    std::size_t lineLength(std::size_t line) const { return layout(line).text.size(); }
    int clientWidth() const;
    int clientHeight() const;
    int pageRows() const;
    int wrapWidth() const;
    int topOffset() const;
    Position endPosition() const;
    Position moved(Position from, std::ptrdiff_t delta) const;
    Position positionForValue(std::size_t value) const;
    Position positionShowing(std::size_t line) const;
    std::size_t lastVisibleLine() const;
    TextPosition textPositionAt(POINT point) const;
    // The line and row at `y` in client pixels; nullopt above the first line, line m_knownLines below the
    // last.
    std::optional<Position> rowAt(int y) const;
    // The place in `row` of the laid-out line nearest to `x` (pixels from the margin).
    std::size_t columnAt(const Layout& laidOut, std::size_t row, int x) const;
    int xOfColumn(const Layout& laidOut, std::size_t row, std::size_t column) const;

    struct Palette;
    struct LineSelection;
    LineSelection selectionIn(std::size_t line, std::size_t length) const;
    void paint(HDC dc, const RECT& area);
    // Paints the rows of `line` from `y` down to `height`; where the next line starts.
    std::ptrdiff_t paintLine(HDC dc, const Palette& colours, std::size_t line, std::ptrdiff_t y, int height);
    // Paints one row's text at `y`; where its text ends.
    int paintRow(HDC dc, const Palette& colours, const Layout& laidOut, std::size_t row, int y,
                 const LineSelection& selected);
    bool onKey(UINT key);
    bool extendSelection(UINT key, bool control);
    // Where Shift with `key` (and Ctrl) moves the selection's moving end; nullopt for a key that does not.
    std::optional<TextPosition> selectionTarget(UINT key, bool control) const;
    // One character on from `at`, or back, across the line's end.
    TextPosition characterStep(TextPosition at, bool forward) const;
    void setActive(TextPosition position);
    void selectWordAt(TextPosition position);
    // At `screen`, or at the top left corner for (-1, -1), as the menu key asks.
    void showContextMenu(POINT screen);
    void mouseDown(POINT point, bool shift);
    void doubleClick(POINT point);
    void mouseUp();
    void mouseMove(POINT point);
    void autoScroll();

    const LineSource& m_lines;
    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    HDC m_measure = nullptr; // a memory DC with m_font selected, for laying out
    int m_margin = 4;
    int m_rowHeight = 1;

    std::size_t m_knownLines = 0; // the lines the screen was last brought up to
    Position m_top;
    Position m_bottom;
    bool m_follow = true;
    bool m_refreshPending = false;
    ULONGLONG m_lastRefresh = 0;

    mutable std::unordered_map<std::size_t, Layout> m_layouts;
    mutable int m_layoutWidth = -1;

    TextPosition m_anchor;
    TextPosition m_active;
    bool m_placed = false; // whether the user has put m_active anywhere yet
    bool m_selecting = false;
    POINT m_mouse{};
    ULONGLONG m_doubleClickAt = 0;
    bool m_afterDoubleClick = false;
    int m_wheelDelta = 0;

    std::wstring m_saveStem = L"log";
    std::function<void(const std::wstring&)> m_saveFailed;
};

} // namespace win
