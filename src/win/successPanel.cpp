/*
 * Draws panGood as a window class of its own, with the same pattern as the progress pane.
 * registerClass must run before create, the SuccessPanel is tied to its child window through the
 * creation parameter, and it is freed at WM_NCDESTROY. The window starts hidden. show raises it
 * above its siblings, and hide or a left or right click puts it away. paint draws the caption at
 * m_at in the label font and, when a detail is set, draws the detail under it in the second font.
 */
#include "win/successPanel.h"

namespace win {
namespace {

constexpr wchar_t kClassName[] = L"NimbrelPanel";

} // namespace

void SuccessPanel::registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SuccessPanel::windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
}

SuccessPanel* SuccessPanel::create(HWND parent, int id, HBRUSH background) {
    auto* panel = new SuccessPanel(background);
    const HWND hwnd =
        CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 10, 10, parent,
                        reinterpret_cast<HMENU>(INT_PTR(id)),
                        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), panel);
    // The panel is not tied to any window here, so it is freed now and the caller gets null.
    if (!hwnd) {
        delete panel;
        return nullptr;
    }
    return panel;
}

LRESULT CALLBACK SuccessPanel::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* panel = static_cast<SuccessPanel*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        panel->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(panel));
    }
    auto* panel = reinterpret_cast<SuccessPanel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_NCDESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete panel;
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        if (panel) {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(hwnd, &ps);
            panel->paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (panel)
            panel->hide();
        // Clicks are consumed even when no panel is attached yet.
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void SuccessPanel::setFonts(HFONT label, HFONT detail, POINT at) {
    m_font = label;
    m_detailFont = detail;
    m_at = at;
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

void SuccessPanel::setDetail(std::wstring detail) {
    m_detail = std::move(detail);
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

void SuccessPanel::show() {
    // HWND_TOP puts the panel above the sibling controls it covers, so it is drawn over the log.
    SetWindowPos(m_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void SuccessPanel::hide() {
    ShowWindow(m_hwnd, SW_HIDE);
}

void SuccessPanel::paint(HDC dc) {
    RECT client;
    GetClientRect(m_hwnd, &client);
    FillRect(dc, &client, m_background);
    DrawEdge(dc, &client, BDR_RAISEDOUTER, BF_RECT);
    // The old font is put back at the end, so the device context leaves paint as it came.
    const HGDIOBJ old = SelectObject(dc, m_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    // Drawn from its place, never clipped to the label's size: a wider font than the original still shows
    // the whole caption.
    RECT label{m_at.x, m_at.y, client.right - 1, client.bottom - 1};
    DrawTextW(dc, m_caption.c_str(), int(m_caption.size()), &label,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    if (!m_detail.empty()) {
        // Under the caption, across the panel, wrapped when it is long.
        RECT measured = label;
        // DT_CALCRECT draws nothing; it only sets measured.bottom to where the caption ends, so
        // the detail can start under it.
        DrawTextW(dc, m_caption.c_str(), int(m_caption.size()), &measured,
                  DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, m_detailFont);
        // The inset scales with the label's place: at the default x of 40 it is 8 pixels at each
        // side and 4 below the caption.
        const int inset = m_at.x / 5;
        RECT line{client.left + inset, measured.bottom + inset / 2, client.right - inset, client.bottom - 2};
        DrawTextW(dc, m_detail.c_str(), int(m_detail.size()), &line,
                  DT_CENTER | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
    }
    SelectObject(dc, old);
}

} // namespace win
