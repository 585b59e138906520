/*
 * Draws edProgres as a window class of its own. registerClass must run before create, which ties a
 * heap ProgressPane to a new child window through the creation parameter. windowProc finds the
 * pane again in the window's user data and deletes it when the window is destroyed. The setters
 * only store values and invalidate, and paint draws everything from m_min, m_max and m_position,
 * taking the bar's width from ui::filledWidth both there and in setPosition.
 */
#include "win/progressPane.h"

#include "ui/progressFill.h"

#include <algorithm>

namespace win {
namespace {

constexpr wchar_t kClassName[] = L"NimbrelProgress";
// Percent by which the bar's top row is lightened; half of it sets how far the bottom row is
// darkened.
constexpr int kContrast = 64;

// `colour` made lighter (factor > 100) or darker (< 100) by factor percent, each part kept in range.
COLORREF scaled(COLORREF colour, int factor) {
    // Lightening moves each part toward 255 by the share over 100: a part of 100 at factor 164
    // becomes 100 + 155 * 64 / 100 = 199.
    const auto part = [factor](int value) {
        if (factor >= 100)
            return std::min(255, value + (255 - value) * (factor - 100) / 100);
        return value * factor / 100;
    };
    return RGB(part(GetRValue(colour)), part(GetGValue(colour)), part(GetBValue(colour)));
}

COLORREF between(COLORREF a, COLORREF b, int step, int steps) {
    // A straight blend from a at step 0 to b at step == steps; a steps of zero or less leaves a
    // unchanged.
    const auto mix = [step, steps](int x, int y) { return steps <= 0 ? x : x + (y - x) * step / steps; };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

} // namespace

void ProgressPane::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ProgressPane::windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
}

ProgressPane* ProgressPane::create(HWND parent, int id) {
    auto* pane = new ProgressPane;
    const HWND hwnd =
        CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 10, 10, parent,
                        reinterpret_cast<HMENU>(INT_PTR(id)),
                        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), pane);
    // The pane is not tied to any window here, so it is freed now and the caller gets null.
    if (!hwnd) {
        delete pane;
        return nullptr;
    }
    return pane;
}

LRESULT CALLBACK ProgressPane::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* pane = static_cast<ProgressPane*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        pane->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
    }
    // Messages that arrive before WM_NCCREATE find no pointer yet, hence the null check before
    // painting.
    auto* pane = reinterpret_cast<ProgressPane*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The window owns the pane: the pointer is cleared first so that any later message sees
        // null, then the pane is freed.
        delete pane;
        break;
    case WM_ERASEBKGND:
        // Reports the background as erased, because paint covers every pixel of the client area
        // and erasing first would only flicker.
        return 1;
    case WM_PAINT:
        if (pane) {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(hwnd, &ps);
            pane->paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int ProgressPane::innerWidth() const {
    RECT client;
    GetClientRect(m_hwnd, &client);
    // Client width less the one-pixel frame on each side, the same width paint fills, so
    // setPosition judges repaints by what paint would draw.
    return std::max<int>(0, client.right - 2);
}

void ProgressPane::setMinimum(int value) {
    m_min = value;
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

void ProgressPane::setMaximum(int value) {
    m_max = value;
    InvalidateRect(m_hwnd, nullptr, FALSE);
}

void ProgressPane::setPosition(int value) {
    if (value == m_position)
        return;
    // Pixel widths before and after are compared, so steps that stay within the same pixel cause
    // no repaint.
    const int before = ui::filledWidth(m_min, m_max, m_position, innerWidth());
    m_position = value;
    if (ui::filledWidth(m_min, m_max, m_position, innerWidth()) != before)
        InvalidateRect(m_hwnd, nullptr, FALSE);
}

void ProgressPane::paint(HDC dc) {
    RECT client;
    GetClientRect(m_hwnd, &client);
    const HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_3DDKSHADOW));
    FrameRect(dc, &client, frame);
    DeleteObject(frame);
    RECT inner = client;
    InflateRect(&inner, -1, -1);
    const HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    FillRect(dc, &inner, back);
    DeleteObject(back);
    const int filled = ui::filledWidth(m_min, m_max, m_position, inner.right - inner.left);
    if (filled <= 0)
        return;
    const COLORREF base = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF top = scaled(base, 100 + kContrast);
    // 10000 / 132 = 75, so the bottom row is darkened to 75 percent of the highlight colour.
    const COLORREF bottom = scaled(base, 10000 / (100 + kContrast / 2));
    const int rows = inner.bottom - inner.top;
    for (int row = 0; row < rows; ++row) {
        RECT line{inner.left, inner.top + row, inner.left + filled, inner.top + row + 1};
        // One brush per row, freed at once. The first row gets top and the last gets bottom; a bar
        // one row high gets top.
        const HBRUSH shade = CreateSolidBrush(between(top, bottom, row, std::max(1, rows - 1)));
        FillRect(dc, &line, shade);
        DeleteObject(shade);
    }
}

} // namespace win
