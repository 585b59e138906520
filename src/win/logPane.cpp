/*
 * Shows a LineSource as a hand-drawn, wrapped, scrollable and selectable text pane. Scrolling
 * works in Position {line, row} over wrapped rows: m_top is the first row shown, and m_bottom,
 * from endPosition, is the top that shows the last page. refresh takes the source's count into
 * m_knownLines, which all layout and hit testing use; layout wraps lines on demand into a cache
 * tied to the wrap width. The selection is m_anchor and m_active, moved by mouse and keys and
 * drawn by paintRow. The window owns its LogPane from WM_NCCREATE and deletes it at WM_NCDESTROY.
 */
#include "win/logPane.h"

#include "win/textWrap.h"
#include "win/winText.h"

#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <string>

namespace win {
namespace {

constexpr wchar_t kClassName[] = L"NimbrelLog";
// Timer ids told apart in WM_TIMER: the first runs a deferred refresh, the second scrolls while a
// drag is outside the pane.
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT_PTR kAutoScrollTimer = 2;
constexpr UINT kAutoScrollIntervalMs = 50;
// Laid-out lines kept: a few screens' worth.
constexpr std::size_t kLayoutCacheLines = 512;

// Ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is dismissed.
enum MenuCommand : UINT { kCopy = 1, kSelectAll, kSave };

// Letters, digits and underscores make up the word that a double-click selects.
bool isWordCharacter(wchar_t c) {
    return IsCharAlphaNumericW(c) || c == L'_';
}

// The high bit of GetKeyState is set while the key is held.
bool keyDown(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

// The macros sign-extend, so points left of or above the window, seen during capture, stay
// negative, as does the keyboard menu's (-1, -1).
POINT pointOf(LPARAM lParam) {
    return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

} // namespace

// Must run before create. CS_DBLCLKS makes Windows send WM_LBUTTONDBLCLK, which word selection
// rests on.
void LogPane::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &LogPane::windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513)); // IDC_IBEAM
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
}

// The pane goes to the window as its creation parameter, and windowProc attaches it at
// WM_NCCREATE. Once the window exists, its destruction deletes the pane, so callers hold the
// pointer only while the window lives.
LogPane* LogPane::create(HWND parent, int id, const LineSource& lines) {
    auto* pane = new LogPane(lines);
    const HWND hwnd = CreateWindowExW(
        WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | WS_CLIPSIBLINGS,
        0, 0, 10, 10, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), pane);
    if (!hwnd) {
        delete pane;
        return nullptr;
    }
    return pane;
}

// m_measure is the memory DC used for all text measuring.
LogPane::~LogPane() {
    if (m_measure)
        DeleteDC(m_measure);
}

// Messages that arrive before WM_NCCREATE find no pane and get the default handling.
LRESULT CALLBACK LogPane::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* pane = static_cast<LogPane*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        pane->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
    }
    auto* pane = reinterpret_cast<LogPane*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!pane)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // Cleared before the delete, so no later message reaches the freed pane.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete pane;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return pane->handle(message, wParam, lParam);
}

LRESULT LogPane::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // A memory DC compatible with the screen, made before anything is measured.
        m_measure = CreateCompatibleDC(nullptr);
        syncScrollBar();
        return 0;
    case WM_ERASEBKGND:
        return 1; // painted whole in WM_PAINT
    case WM_PAINT:
        onPaint();
        return 0;
    case WM_SIZE:
        // A new size changes both the page height and the wrap width, so the end position is found
        // again.
        refresh();
        return 0;
    case WM_TIMER:
        if (wParam == kRefreshTimer)
            refresh();
        else if (wParam == kAutoScrollTimer)
            autoScroll();
        return 0;
    case WM_VSCROLL:
        onScroll(LOWORD(wParam));
        return 0;
    case WM_GETDLGCODE:
        // Tab, Enter and Escape stay the window's: they move the focus, press Start, put the panel away.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(m_hwnd, nullptr, FALSE); // the selection's colours and the focus frame follow it
        return 0;
    case WM_CONTEXTMENU:
        showContextMenu(pointOf(lParam));
        return 0;
    default:
        break;
    }
    // Mouse and key input is handled separately; whatever it leaves goes to DefWindowProcW.
    if (const std::optional<LRESULT> handled = handleInput(message, wParam, lParam))
        return *handled;
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

std::optional<LRESULT> LogPane::handleInput(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEWHEEL:
        onWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_KEYDOWN:
        if (onKey(UINT(wParam)))
            return 0;
        // Keys that onKey does not take go on to the default handling.
        return std::nullopt;
    case WM_CHAR:
        // The pane is read-only, so typed characters are swallowed.
        return 0;
    case WM_LBUTTONDOWN:
        // A click gives the pane the focus, so keys and the focused selection colours follow it.
        SetFocus(m_hwnd);
        mouseDown(pointOf(lParam), (wParam & MK_SHIFT) != 0);
        return 0;
    case WM_LBUTTONDBLCLK:
        SetFocus(m_hwnd);
        doubleClick(pointOf(lParam));
        return 0;
    case WM_MOUSEMOVE:
        // A move extends the selection only while a drag started here and the button is still
        // down.
        if (m_selecting && (wParam & MK_LBUTTON))
            mouseMove(pointOf(lParam));
        return 0;
    case WM_LBUTTONUP:
        mouseUp();
        return 0;
    // Losing the capture, to another window or through ReleaseCapture in mouseUp, ends any drag
    // and its auto-scrolling.
    case WM_CAPTURECHANGED:
        m_selecting = false;
        KillTimer(m_hwnd, kAutoScrollTimer);
        return 0;
    default:
        return std::nullopt;
    }
}

void LogPane::onPaint() {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(m_hwnd, &ps);
    RECT client;
    GetClientRect(m_hwnd, &client);
    // Painted off screen first, so that a log pouring in never flickers.
    const HDC buffer = CreateCompatibleDC(dc);
    // At least one pixel each way, so an empty client area never asks for a zero-sized bitmap.
    const HBITMAP bitmap =
        CreateCompatibleBitmap(dc, std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom));
    const HGDIOBJ oldBitmap = SelectObject(buffer, bitmap);
    // The whole client is painted into the buffer, but only the invalid rectangle is copied to the
    // screen.
    paint(buffer, client);
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, buffer, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    SelectObject(buffer, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(buffer);
    EndPaint(m_hwnd, &ps);
}

// Partial deltas from fine-grained wheels build up in m_wheelDelta until they make a notch: three
// deltas of 40 give nothing, nothing, then one notch. Turning away from the user gives a positive
// delta and scrolls up, hence the minus. WHEEL_PAGESCROLL scrolls a page per notch, and 3 lines
// stay if the setting cannot be read.
void LogPane::onWheel(int delta) {
    m_wheelDelta += delta;
    const int notches = m_wheelDelta / WHEEL_DELTA;
    m_wheelDelta -= notches * WHEEL_DELTA;
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    if (notches == 0)
        return;
    if (lines == WHEEL_PAGESCROLL)
        scrollBy(-std::ptrdiff_t(notches) * pageRows());
    else
        scrollBy(-std::ptrdiff_t(notches) * std::ptrdiff_t(lines));
}

// The pane keeps the font handle but never deletes it. The row height comes from the font and is
// at least 1, so pageRows and rowAt never divide by zero. Cached layouts were measured with the
// old font, so the cache is emptied and m_layoutWidth set to -1.
void LogPane::setFont(HFONT font, int margin) {
    m_font = font;
    m_margin = margin;
    if (!m_measure)
        m_measure = CreateCompatibleDC(nullptr);
    SelectObject(m_measure, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(m_measure, &metrics);
    m_rowHeight = std::max<int>(1, metrics.tmHeight);
    m_layouts.clear();
    m_layoutWidth = -1;
    refresh();
}

// New lines are not shown at once; scheduleRefresh batches them.
void LogPane::linesAdded() {
    scheduleRefresh();
}

// At most one refresh timer is pending. If the last refresh was 30 ms ago, the timer is set for
// kRefreshIntervalMs minus 30; once an interval has passed, it uses the shortest wait Windows
// allows.
void LogPane::scheduleRefresh() {
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // Counted from the last refresh, so that lines pouring in are shown at the interval, not later.
    const ULONGLONG since = GetTickCount64() - m_lastRefresh;
    const UINT wait = since >= kRefreshIntervalMs ? USER_TIMER_MINIMUM : UINT(kRefreshIntervalMs - since);
    SetTimer(m_hwnd, kRefreshTimer, std::max<UINT>(wait, USER_TIMER_MINIMUM), nullptr);
}

// Takes in the source's current lines and paints them now, without waiting for the timer.
void LogPane::flush() {
    refresh();
    UpdateWindow(m_hwnd);
}

// This is the only place m_knownLines changes, so m_bottom and every row computation agree on one
// count while the source grows between refreshes. A pending timer is dropped, since this refresh
// covers it. When not following, m_top is pulled back only if it lies past the new end.
void LogPane::refresh() {
    if (m_refreshPending) {
        KillTimer(m_hwnd, kRefreshTimer);
        m_refreshPending = false;
    }
    m_lastRefresh = GetTickCount64();
    m_knownLines = m_lines.lineCount();
    m_bottom = endPosition();
    // While the user drags out a selection the text stays under the mouse.
    if (m_follow && !m_selecting)
        m_top = m_bottom;
    else
        m_top = std::min(m_top, m_bottom);
    syncScrollBar();
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

void LogPane::syncScrollBar() {
    // Win32 bars stop at nMax - nPage + 1: the range is widened by a page so that the bar's positions are the
    // lines 0 .. m_bottom.line.
    const int page = pageRows();
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = int(std::min<std::size_t>(m_bottom.line, INT_MAX - page)) + page - 1;
    info.nPage = UINT(page);
    info.nPos = int(std::min<std::size_t>(m_top.line, INT_MAX));
    SetScrollInfo(m_hwnd, SB_VERT, &info, TRUE);
}

// Clamped to the log's start and m_bottom. Reaching m_bottom turns following back on, so new lines
// keep scrolling into view; any position above it stops following.
void LogPane::setTop(Position position) {
    m_top = std::clamp(position, Position{}, m_bottom);
    m_follow = m_top == m_bottom;
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

// setTop alone leaves the bar where it is, which thumb tracking needs; this also moves the bar.
void LogPane::scrollTo(Position position) {
    setTop(position);
    syncScrollBar();
}

void LogPane::scrollBy(std::ptrdiff_t rows) {
    scrollTo(moved(m_top, rows));
}

void LogPane::onScroll(int request) {
    // The bar counts lines; steps and pages go by rows, so that a line wrapped into many rows is read whole.
    switch (request) {
    case SB_LINEDOWN:
        scrollBy(1);
        break;
    case SB_LINEUP:
        scrollBy(-1);
        break;
    case SB_PAGEDOWN:
        scrollBy(pageRows());
        break;
    case SB_PAGEUP:
        scrollBy(-pageRows());
        break;
    case SB_TOP:
        scrollTo({});
        break;
    case SB_BOTTOM:
        scrollTo(m_bottom);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        // The message's own position has 16 bits; the bar's tracking position has all of them.
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(m_hwnd, SB_VERT, &info);
        setTop(positionForValue(std::size_t(std::max(0, info.nTrackPos))));
        // The bar is set only on release, so the thumb is not moved under the mouse during the
        // drag.
        if (request == SB_THUMBPOSITION)
            syncScrollBar();
        break;
    }
    case SB_ENDSCROLL:
        // Brings the bar to m_top once a scroll ends.
        syncScrollBar();
        break;
    default:
        break;
    }
}

// Bar values are line numbers, and the last one stands for m_bottom, which may start inside a
// wrapped line. With m_bottom {1000, 2}, value 1000 gives {1000, 2} and value 999 gives {999, 0}.
LogPane::Position LogPane::positionForValue(std::size_t value) const {
    return value >= m_bottom.line ? m_bottom : Position{value, 0};
}

// The returned reference lasts until a later call empties the cache. That happens when the wrap
// width changes, or when kLayoutCacheLines lines are held, and the cache is then emptied whole.
const LogPane::Layout& LogPane::layout(std::size_t line) const {
    const int width = wrapWidth();
    if (width != m_layoutWidth) {
        m_layouts.clear();
        m_layoutWidth = width;
    }
    if (const auto found = m_layouts.find(line); found != m_layouts.end())
        return found->second;
    if (m_layouts.size() >= kLayoutCacheLines)
        m_layouts.clear();
    Layout laidOut;
    laidOut.text = m_lines.line(line);
    // Tabs and other control characters are drawn as blanks; a line break stays, it starts a row.
    for (wchar_t& c : laidOut.text)
        if (c < L' ' && c != L'\n')
            c = L' ';
    const std::wstring& text = laidOut.text;
    // Counts how many characters from start fit in the wrap width, measured with the pane's font
    // in m_measure; wrapRows chooses the breaks from these counts.
    const auto fit = [&](std::size_t start, std::size_t count) -> std::size_t {
        if (count == 0)
            return 0;
        int fits = 0;
        SIZE size{};
        GetTextExtentExPointW(m_measure, text.data() + start, int(std::min<std::size_t>(count, INT_MAX)),
                              width, &fits, nullptr, &size);
        return std::size_t(std::max(0, fits));
    };
    // rowStart holds each row's first character and rowEnd the end of its drawn text. A gap up to
    // the next row's start is text drawn on neither row, which columnAt takes into account.
    for (const WrappedRow& row : wrapRows(text, fit)) {
        laidOut.rowStart.push_back(row.start);
        laidOut.rowEnd.push_back(row.end);
    }
    return m_layouts.emplace(line, std::move(laidOut)).first->second;
}

int LogPane::clientWidth() const {
    RECT client;
    GetClientRect(m_hwnd, &client);
    return client.right;
}

int LogPane::clientHeight() const {
    RECT client;
    GetClientRect(m_hwnd, &client);
    return client.bottom;
}

// Whole rows between the margins, at least 1: a client 400 pixels high, with a margin of 4 and
// rows of 16, gives (400 - 8) / 16 = 24.
int LogPane::pageRows() const {
    return std::max(1, (clientHeight() - 2 * m_margin) / m_rowHeight);
}

int LogPane::wrapWidth() const {
    return std::max(1, clientWidth() - 2 * m_margin);
}

// The top margin shows only at the very start of the log; further down, rows begin at the top
// edge.
int LogPane::topOffset() const {
    return m_top == Position{} ? m_margin : 0;
}

// Walks back from the last known line, taking rows until a page is filled. With 10 rows a page and
// last lines of 3, 4 and 5 rows, remaining goes 10, 7, 3, and the 5-row line gives {line, 2}. Its
// last 3 rows plus 4 plus 3 fill the page. A log shorter than a page ends at {0, 0}.
LogPane::Position LogPane::endPosition() const {
    // Only the last page is laid out, however long the log.
    std::size_t remaining = std::size_t(pageRows());
    for (std::size_t line = m_knownLines; line-- > 0;) {
        const std::size_t lineRows = rows(line);
        if (lineRows >= remaining)
            return {line, lineRows - remaining};
        remaining -= lineRows;
    }
    return {};
}

LogPane::Position LogPane::moved(Position from, std::ptrdiff_t delta) const {
    Position p = from;
    while (delta > 0 && p < m_bottom) {
        const std::size_t below = rows(p.line) - 1 - p.row;
        if (std::size_t(delta) <= below) {
            p.row += std::size_t(delta);
            delta = 0;
        } else {
            delta -= std::ptrdiff_t(below + 1);
            ++p.line;
            p.row = 0;
        }
    }
    while (delta < 0 && p != Position{}) {
        if (p.row >= std::size_t(-delta)) {
            p.row -= std::size_t(-delta);
            delta = 0;
        } else if (p.line == 0) {
            // There are not enough rows above the log's first row, so it stops at {0, 0}, which
            // ends the loop.
            p.row = 0;
        } else {
            delta += std::ptrdiff_t(p.row + 1);
            --p.line;
            p.row = rows(p.line) - 1;
        }
    }
    return std::min(p, m_bottom);
}

// Gives the top that brings a line into view after the keyboard moves the selection's active end.
// Lines at or above the top become the first shown; lines further down go to the bottom.
LogPane::Position LogPane::positionShowing(std::size_t line) const {
    if (line <= m_top.line)
        return {line, 0};
    // Already on screen when its first row is.
    if (line <= lastVisibleLine())
        return m_top;
    // Otherwise it becomes the last line on screen, or the first when it is taller than the screen.
    const std::size_t lineRows = rows(line);
    if (lineRows >= std::size_t(pageRows()))
        return {line, 0};
    // With a page of 20 rows and a line of 2, the top is set 18 rows above the line's first row.
    return moved({line, 0}, -std::ptrdiff_t(std::size_t(pageRows()) - lineRows));
}

// Returns the last line whose first row fits wholly on screen, else m_top.line. Each line's height
// is capped at the client height, so y cannot overflow an int for a line of very many rows.
std::size_t LogPane::lastVisibleLine() const {
    const int height = clientHeight();
    int y = topOffset();
    std::size_t last = m_top.line;
    for (std::size_t line = m_top.line; line < m_knownLines; ++line) {
        if (y + m_rowHeight > height)
            break;
        last = line;
        const std::size_t shownRows = line == m_top.line ? rows(line) - m_top.row : rows(line);
        y += int(std::min<std::size_t>(shownRows * std::size_t(m_rowHeight), std::size_t(height)));
    }
    return last;
}

// The x of column within the row, measured from the row's first character without the margin.
// Columns before the row give 0; columns past its drawn text give its full width.
int LogPane::xOfColumn(const Layout& laidOut, std::size_t row, std::size_t column) const {
    const std::size_t start = laidOut.rowStart[row];
    const std::size_t end = std::min(column, laidOut.rowEnd[row]);
    if (end <= start)
        return 0;
    SIZE size{};
    GetTextExtentPoint32W(m_measure, laidOut.text.data() + start, int(end - start), &size);
    return size.cx;
}

// A point above the log's first row gives {}, and a point below its last row gives the end of the
// last line. Drags past either end therefore select to the very start or the very end.
LogPane::TextPosition LogPane::textPositionAt(POINT point) const {
    if (m_knownLines == 0)
        return {};
    const std::optional<Position> at = rowAt(point.y);
    if (!at)
        return {};
    if (at->line == m_knownLines)
        return {m_knownLines - 1, lineLength(m_knownLines - 1)};
    return {at->line, columnAt(layout(at->line), at->row, point.x - m_margin)};
}

// The division rounds down above the first shown row: with rows of 16, below of -1 and -16 both
// give row -1, and -17 gives -2. The row is then carried through the lines' rows. Past the last
// known line it returns {m_knownLines, 0}; above the log's first row it returns nothing.
std::optional<LogPane::Position> LogPane::rowAt(int y) const {
    const int below = y - topOffset();
    std::size_t line = m_top.line;
    std::ptrdiff_t row =
        std::ptrdiff_t(m_top.row) + (below >= 0 ? below / m_rowHeight : -1 - (-below - 1) / m_rowHeight);
    while (row < 0 && line > 0) {
        --line;
        row += std::ptrdiff_t(rows(line));
    }
    if (row < 0)
        return std::nullopt;
    for (; line < m_knownLines; ++line) {
        const std::size_t lineRows = rows(line);
        if (std::size_t(row) < lineRows)
            break;
        row -= std::ptrdiff_t(lineRows);
    }
    return Position{line, line == m_knownLines ? 0 : std::size_t(row)};
}

// GetTextExtentExPointW with a zero limit fills extents with each prefix's width. With extents 10,
// 20, 30, x below 5 gives the row's start, 5 to 14 one character in, and 15 to 24 two. Beyond the
// drawn text, only the last row moves to the line's end; other rows stay at their drawn end, on
// the clicked row.
std::size_t LogPane::columnAt(const Layout& laidOut, std::size_t row, int x) const {
    const std::size_t start = laidOut.rowStart[row];
    const std::size_t drawnEnd = laidOut.rowEnd[row];
    const std::size_t rowEnd =
        row + 1 < laidOut.rowStart.size() ? laidOut.rowStart[row + 1] : laidOut.text.size();
    if (x <= 0 || drawnEnd == start)
        return start;
    // The place nearest to x: after a character once x passes its middle.
    std::vector<int> extents(drawnEnd - start);
    int fits = 0;
    SIZE size{};
    GetTextExtentExPointW(m_measure, laidOut.text.data() + start, int(extents.size()), 0, &fits,
                          extents.data(), &size);
    std::size_t column = start;
    int before = 0;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        if (x < (before + extents[i] + 1) / 2)
            break;
        before = extents[i];
        column = start + i + 1;
    }
    // Past a row's drawn text: the end of its line, or where the next row begins.
    if (column == drawnEnd && x > before)
        column = rowEnd > drawnEnd && rowEnd < laidOut.text.size() ? drawnEnd : rowEnd;
    return column;
}

// The colours of the moment: the selection is shown in the highlight's colours while the pane has the focus.
struct LogPane::Palette {
    bool focused = false;
    COLORREF background = 0;
    COLORREF foreground = 0;
    COLORREF selectedBackground = 0;
    COLORREF selectedForeground = 0;
};

// What of a line is selected: [start, end) of its text, and whether the selection goes on past its end.
struct LogPane::LineSelection {
    bool any = false;
    std::size_t start = 0;
    std::size_t end = 0;
    // Set for every selected line except the selection's last, so paintLine marks the line end as
    // selected.
    bool continues = false;
};

LogPane::LineSelection LogPane::selectionIn(std::size_t line, std::size_t length) const {
    const TextPosition from = std::min(m_anchor, m_active);
    const TextPosition to = std::max(m_anchor, m_active);
    if (!hasSelection() || line < from.line || line > to.line)
        return {};
    return {true, line == from.line ? from.column : 0, line == to.line ? to.column : length, line < to.line};
}

void LogPane::paint(HDC dc, const RECT& area) {
    const bool focused = GetFocus() == m_hwnd;
    const bool enabled = IsWindowEnabled(m_hwnd) != FALSE;
    // Without the focus the selection stays, drawn in button-face colours.
    const Palette colours{.focused = focused,
                          .background = GetSysColor(COLOR_WINDOW),
                          .foreground = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT),
                          .selectedBackground = GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE),
                          .selectedForeground = GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT)};
    const HBRUSH fill = CreateSolidBrush(colours.background);
    FillRect(dc, &area, fill);
    DeleteObject(fill);
    const HGDIOBJ oldFont = SelectObject(dc, m_font);
    SetBkMode(dc, OPAQUE);
    // Starts above the client by the top line's hidden rows, so the first shown row lands at the
    // top offset.
    std::ptrdiff_t y = topOffset() - std::ptrdiff_t(m_top.row) * m_rowHeight;
    // Stops at the first line that would start below the painted area.
    for (std::size_t line = m_top.line; line < m_knownLines && y < area.bottom; ++line)
        y = paintLine(dc, colours, line, y, area.bottom);
    SelectObject(dc, oldFont);
    if (focused) {
        RECT frame = area;
        InflateRect(&frame, -1, -1);
        SetTextColor(dc, colours.foreground);
        SetBkColor(dc, colours.background);
        DrawFocusRect(dc, &frame);
    }
}

// Rows wholly above the client still advance y. The returned y is where the next line begins, or
// at least height once painting passes the bottom.
std::ptrdiff_t LogPane::paintLine(HDC dc, const Palette& colours, std::size_t line, std::ptrdiff_t y,
                                  int height) {
    const Layout& laidOut = layout(line);
    const LineSelection selected = selectionIn(line, laidOut.text.size());
    for (std::size_t row = 0; row < laidOut.rowStart.size(); ++row, y += m_rowHeight) {
        if (y + m_rowHeight <= 0)
            continue;
        if (y >= height)
            break;
        const std::size_t end = laidOut.rowEnd[row];
        const int x = paintRow(dc, colours, laidOut, row, int(y), selected);
        // A selection that runs on past the row's text (its blanks, the line's end) shows as a small block.
        if (selected.any && selected.start <= end && (selected.end > end || selected.continues)) {
            RECT block{x, LONG(y), x + std::max(2, m_rowHeight / 3), LONG(y + m_rowHeight)};
            const HBRUSH mark = CreateSolidBrush(colours.selectedBackground);
            FillRect(dc, &block, mark);
            DeleteObject(mark);
        }
    }
    return y;
}

// With a row of 0..10 and a selection of 3..20, cuts are 0, 3, 10, 10: [0, 3) is plain, [3, 10)
// selected, and the third run empty. An unselected line's {0, 0} clamps to the row's start,
// leaving the whole row in the third run. Returns the x after the text, where paintLine puts the
// end block.
int LogPane::paintRow(HDC dc, const Palette& colours, const Layout& laidOut, std::size_t row, int y,
                      const LineSelection& selected) {
    const std::size_t start = laidOut.rowStart[row];
    const std::size_t end = laidOut.rowEnd[row];
    // The row in up to three runs: before, inside and after the selection.
    const std::size_t s1 = std::clamp(selected.start, start, end);
    const std::size_t s2 = std::clamp(selected.end, s1, end);
    const std::size_t cuts[4] = {start, s1, s2, end};
    int x = m_margin;
    for (int run = 0; run < 3; ++run) {
        const std::size_t a = cuts[run];
        const std::size_t b = cuts[run + 1];
        if (b <= a)
            continue;
        const bool inside = run == 1;
        SetTextColor(dc, inside ? colours.selectedForeground : colours.foreground);
        SetBkColor(dc, inside ? colours.selectedBackground : colours.background);
        ExtTextOutW(dc, x, y, 0, nullptr, laidOut.text.data() + a, UINT(b - a), nullptr);
        SIZE size{};
        GetTextExtentPoint32W(dc, laidOut.text.data() + a, int(b - a), &size);
        x += size.cx;
    }
    return x;
}

// Control shortcuts come first; with Shift held, every other key goes to the selection. Returning
// false hands the key to DefWindowProcW.
bool LogPane::onKey(UINT key) {
    const bool control = keyDown(VK_CONTROL);
    const bool shift = keyDown(VK_SHIFT);
    if (control && key == 'A') {
        selectAll();
        return true;
    }
    if ((control && key == 'C') || (control && key == VK_INSERT)) {
        copy();
        return true;
    }
    if (control && key == 'S') {
        saveLog();
        return true;
    }
    if (shift)
        return extendSelection(key, control);
    switch (key) {
    case VK_DOWN:
        scrollBy(1);
        return true;
    case VK_UP:
        scrollBy(-1);
        return true;
    case VK_NEXT:
    // Space pages down like Page Down; Shift+Space pages up in extendSelection.
    case VK_SPACE:
        scrollBy(pageRows());
        return true;
    case VK_PRIOR:
        scrollBy(-pageRows());
        return true;
    case VK_HOME:
        scrollTo({});
        return true;
    case VK_END:
        scrollTo(m_bottom);
        return true;
    default:
        return false;
    }
}

bool LogPane::extendSelection(UINT key, bool control) {
    if (key == VK_SPACE) {
        scrollBy(-pageRows());
        return true;
    }
    // With no known lines there is nothing to select, so the key goes on unhandled.
    if (m_knownLines == 0)
        return false;
    if (!m_placed) {
        // Before any click the selection starts at the top of the screen.
        m_anchor = m_active = {m_top.line, 0};
        m_placed = true;
    }
    // At the log's very start Shift+Left has nowhere to go and leaves the screen where it is.
    if (key == VK_LEFT && m_active == TextPosition{})
        return true;
    const std::optional<TextPosition> target = selectionTarget(key, control);
    if (!target)
        return false;
    setActive(*target);
    return true;
}

std::optional<LogPane::TextPosition> LogPane::selectionTarget(UINT key, bool control) const {
    const std::size_t last = m_knownLines - 1;
    const std::size_t page = std::size_t(pageRows());
    const TextPosition at = m_active;
    switch (key) {
    case VK_RIGHT:
        return characterStep(at, true);
    case VK_LEFT:
        return characterStep(at, false);
    case VK_DOWN:
        return TextPosition{at.line + 1, at.column};
    case VK_UP:
        return TextPosition{at.line == 0 ? 0 : at.line - 1, at.column};
    case VK_NEXT:
        return TextPosition{at.line + page, at.column};
    case VK_PRIOR:
        return TextPosition{at.line > page ? at.line - page : 0, at.column};
    case VK_HOME:
        return control ? TextPosition{} : TextPosition{at.line, 0};
    case VK_END:
        return control ? TextPosition{last, lineLength(last)} : TextPosition{at.line, lineLength(at.line)};
    default:
        return std::nullopt;
    }
}

// At a line's end, a forward step goes to the next line's start. On the last line the column goes
// one past the end instead, and setActive brings it back. A backward step from column 0 goes to
// the end of the line above, and stays put at {0, 0}.
LogPane::TextPosition LogPane::characterStep(TextPosition at, bool forward) const {
    if (forward)
        return at.column < lineLength(at.line) || at.line == m_knownLines - 1
                   ? TextPosition{at.line, at.column + 1}
                   : TextPosition{at.line + 1, 0};
    if (at.column > 0)
        return {at.line, at.column - 1};
    return at.line > 0 ? TextPosition{at.line - 1, lineLength(at.line - 1)} : at;
}

// Callers ensure m_knownLines is not zero. The clamped position's line is also scrolled into view.
void LogPane::setActive(TextPosition position) {
    position.line = std::min(position.line, m_knownLines - 1);
    position.column = std::min(position.column, lineLength(position.line));
    m_active = position;
    scrollTo(positionShowing(position.line));
}

// When no line has been taken in yet, a refresh first picks up lines that arrived since.
void LogPane::selectAll() {
    if (m_knownLines == 0)
        refresh();
    if (m_knownLines == 0)
        return;
    m_anchor = {};
    m_active = {m_knownLines - 1, lineLength(m_knownLines - 1)};
    m_placed = true;
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

// Works on the laid-out text, where tabs are blanks, so a tab ends a word. In "foo_bar baz",
// column 5 and column 7, just past the word, both give 0 to 7. Between two blanks, only the
// character at the column is taken.
void LogPane::selectWordAt(TextPosition position) {
    const std::wstring& text = layout(position.line).text;
    std::size_t start = std::min(position.column, text.size());
    std::size_t end = start;
    while (start > 0 && isWordCharacter(text[start - 1]))
        --start;
    while (end < text.size() && isWordCharacter(text[end]))
        ++end;
    if (start == end && end < text.size())
        ++end; // not in a word: the character itself
    m_anchor = {position.line, start};
    m_active = {position.line, end};
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

// Lines are joined by CRLF, and a line break inside a message also becomes CRLF for clipboard
// text. Columns past a line's end are cut to its length.
std::wstring LogPane::selectedText() const {
    const TextPosition from = std::min(m_anchor, m_active);
    const TextPosition to = std::max(m_anchor, m_active);
    if (from == to)
        return {};
    std::wstring out;
    m_lines.forEach(from.line, to.line + 1, [&](std::size_t line, std::wstring_view text) {
        const std::size_t a = line == from.line ? std::min(from.column, text.size()) : 0;
        const std::size_t b = line == to.line ? std::min(to.column, text.size()) : text.size();
        if (line != from.line)
            out += L"\r\n";
        for (std::size_t i = a; i < b; ++i) {
            if (text[i] == L'\n')
                out += L'\r';
            out += text[i];
        }
    });
    return out;
}

void LogPane::copy() {
    if (!hasSelection())
        return;
    const std::wstring text = selectedText();
    if (!OpenClipboard(m_hwnd))
        return;
    EmptyClipboard();
    // CF_UNICODETEXT takes terminated text in movable global memory. Once SetClipboardData
    // succeeds the clipboard owns the memory; otherwise it is freed here.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = GlobalLock(memory)) {
            std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(target));
            GlobalUnlock(memory);
            if (!SetClipboardData(CF_UNICODETEXT, memory))
                GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

void LogPane::showContextMenu(POINT screen) {
    if (screen.x == -1 && screen.y == -1) {
        // From the keyboard (the menu key, Shift+F10): at the pane's top left corner.
        screen = {m_margin, m_margin};
        ClientToScreen(m_hwnd, &screen);
    }
    const HMENU menu = CreatePopupMenu();
    // Copy is greyed without a selection; Select All looks at the source's count, not just the
    // lines taken in so far.
    AppendMenuW(menu, MF_STRING | (hasSelection() ? 0 : MF_GRAYED), kCopy, L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (m_lines.lineCount() > 0 ? 0 : MF_GRAYED), kSelectAll,
                L"Select &All\tCtrl+A");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kSave, L"&Save log...\tCtrl+S");
    // TPM_RETURNCMD returns the chosen id instead of sending WM_COMMAND, and 0 when nothing is
    // chosen.
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x,
                                            screen.y, 0, m_hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen == kCopy)
        copy();
    else if (chosen == kSelectAll)
        selectAll();
    else if (chosen == kSave)
        saveLog();
}

void LogPane::mouseDown(POINT point, bool shift) {
    // Takes in the newest lines first, so the point maps onto the lines now painted.
    flush();
    const TextPosition at = textPositionAt(point);
    // Shift extends the selection only once an anchor has been placed.
    const bool extend = shift && m_placed;
    m_placed = true;
    m_mouse = point;
    // m_doubleClickAt comes from doubleClick. A click within the double-click time, on the line of
    // the selected word, counts as a third click.
    if (m_afterDoubleClick && GetTickCount64() - m_doubleClickAt < GetDoubleClickTime() &&
        at.line == m_active.line) {
        // A third click takes the whole line.
        m_afterDoubleClick = false;
        m_anchor = {at.line, 0};
        m_active = {at.line, lineLength(at.line)};
        InvalidateRect(m_hwnd, nullptr, FALSE);
        return;
    }
    m_afterDoubleClick = false;
    if (!extend)
        m_anchor = at;
    m_active = at;
    m_selecting = true;
    // Capture keeps mouse moves coming after the drag leaves the pane, which mouseMove's
    // auto-scrolling needs.
    SetCapture(m_hwnd);
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

// Replaces the selection begun by the first click's mouseDown with the word under the point, and
// arms mouseDown's third-click check.
void LogPane::doubleClick(POINT point) {
    if (m_lines.lineCount() == 0 || m_knownLines == 0)
        return;
    selectWordAt(textPositionAt(point));
    m_placed = true;
    m_selecting = false;
    m_afterDoubleClick = true;
    m_doubleClickAt = GetTickCount64();
}

void LogPane::mouseUp() {
    if (!m_selecting)
        return;
    m_selecting = false;
    KillTimer(m_hwnd, kAutoScrollTimer);
    ReleaseCapture();
}

void LogPane::mouseMove(POINT point) {
    m_mouse = point;
    m_active = textPositionAt(point);
    InvalidateRect(m_hwnd, nullptr, FALSE);
    // Dragging past the top or the bottom scrolls, for selections longer than a screen.
    const bool outside = point.y < 0 || point.y >= clientHeight();
    // The timer keeps scrolling while the mouse rests outside; moving back in stops it.
    if (outside)
        SetTimer(m_hwnd, kAutoScrollTimer, kAutoScrollIntervalMs, nullptr);
    else
        KillTimer(m_hwnd, kAutoScrollTimer);
}

void LogPane::autoScroll() {
    if (!m_selecting) {
        KillTimer(m_hwnd, kAutoScrollTimer);
        return;
    }
    // Scrolls one row per tick towards the mouse. The active end follows to the nearest row on
    // screen, with y clamped into the client.
    scrollBy(m_mouse.y < 0 ? -1 : 1);
    const POINT inside{m_mouse.x, std::clamp<LONG>(m_mouse.y, 0, clientHeight() - 1)};
    m_active = textPositionAt(inside);
}

// Proposes m_saveStem followed by the local time as -YYYY-MM-DD-hhmmss.txt, starting in the
// profile folder when USERPROFILE fits MAX_PATH. The 32768-character buffer leaves room for long
// paths. Cancelling returns quietly, and a failed save goes to m_saveFailed when one is set.
void LogPane::saveLog() {
    wchar_t profile[MAX_PATH] = L"";
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[64];
    wsprintfW(name, L"-%04u-%02u-%02u-%02u%02u%02u.txt", now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond);
    std::wstring proposed = m_saveStem + name;
    std::vector<wchar_t> file(32768, L'\0');
    std::copy(proposed.begin(), proposed.end(), file.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetAncestor(m_hwnd, GA_ROOT);
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files\0*.*\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = DWORD(file.size());
    dialog.lpstrInitialDir = length > 0 && length < MAX_PATH ? profile : nullptr;
    dialog.lpstrTitle = L"Save log";
    dialog.lpstrDefExt = L"txt";
    // OFN_NOCHANGEDIR leaves the process's current directory as it was.
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!GetSaveFileNameW(&dialog))
        return;
    const std::wstring problem = saveTo(file.data());
    if (!problem.empty() && m_saveFailed)
        m_saveFailed(problem);
}

// Writes to a temporary file beside the target, named with the process id and created with
// CREATE_NEW so no existing file is overwritten. It flushes the file, then moves it over the
// target. On any failure the temporary file is deleted. Returns the message to show, or an empty
// string on success.
std::wstring LogPane::saveTo(const std::wstring& path) const {
    const auto failed = [&path](DWORD error) {
        return L"The log could not be saved to " + path + L" (" + systemMessage(error) + L")";
    };
    const std::wstring temporary = path + L".saving-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    DWORD error = 0;
    m_lines.writeUtf8([&](std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            DWORD written = 0;
            // WriteFile takes a DWORD count, so each piece is at most 1 GiB; returning false makes
            // writeUtf8 stop.
            const DWORD piece = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr)) {
                error = GetLastError();
                return false;
            }
            done += written;
        }
        return true;
    });
    if (error == 0 && !FlushFileBuffers(file))
        error = GetLastError();
    CloseHandle(file);
    if (error == 0 &&
        !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        return failed(error);
    }
    return {};
}

} // namespace win
