// panGood on Windows: the raised panel in the window's colour with the bold "Copy successful !" (RxLabel1)
// on it and, when the run has more to say, a second, smaller line under it; hidden until a run has ended
// well. A click on it puts it away, so the log under it can be read.
// UI thread only.
#pragma once

#include <windows.h>

#include <string>

namespace win {

class SuccessPanel {
public:
    static void registerClass(HINSTANCE instance);
    // A hidden child of `parent`, painted in `background` (owned by the caller); destroyed with its window.
    static SuccessPanel* create(HWND parent, int id, HBRUSH background);

    SuccessPanel(const SuccessPanel&) = delete;
    SuccessPanel& operator=(const SuccessPanel&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // The label's font and the second line's (owned by the caller), and the label's place inside the panel,
    // in pixels at the current DPI.
    void setFonts(HFONT label, HFONT detail, POINT at);
    // The second line ("" for none).
    void setDetail(std::wstring detail);
    const std::wstring& detail() const { return m_detail; }
    const std::wstring& caption() const { return m_caption; }
    void show();
    void hide();
    bool visible() const { return IsWindowVisible(m_hwnd) != FALSE; }

private:
    explicit SuccessPanel(HBRUSH background) : m_background(background) {}
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void paint(HDC dc);

    HWND m_hwnd = nullptr;
    HBRUSH m_background;
    HFONT m_font = nullptr;
    HFONT m_detailFont = nullptr;
    POINT m_at{40, 36};
    std::wstring m_caption = L"Copy successful !";
    std::wstring m_detail;
};

} // namespace win
