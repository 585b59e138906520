// edProgres on Windows: a flat progress bar painted by us in the style of the old desktop one, a one-pixel
// frame, the button-shadow colour behind, and a bar shaded from light to dark by a contrast of 64. Never
// animates: when Max does not exceed Min it is drawn empty. UI thread only.
#pragma once

#include <windows.h>

namespace win {

class ProgressPane {
public:
    static void registerClass(HINSTANCE instance);
    // A child of `parent`; destroyed with its window.
    static ProgressPane* create(HWND parent, int id);

    ProgressPane(const ProgressPane&) = delete;
    ProgressPane& operator=(const ProgressPane&) = delete;

    HWND hwnd() const { return m_hwnd; }
    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    int position() const { return m_position; }
    void setMinimum(int value);
    void setMaximum(int value);
    // Repaints only when the filled part grows or shrinks by a pixel.
    void setPosition(int value);

private:
    ProgressPane() = default;
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void paint(HDC dc);
    int innerWidth() const;

    HWND m_hwnd = nullptr;
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
};

} // namespace win
