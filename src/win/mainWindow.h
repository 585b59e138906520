// fMain on Windows: the one window, on the Win32 API. Caption "Vardun - Nimbrel", a fixed single border with
// only the system menu's close button, a client area of 573 x 252 at 96 dpi scaled to the monitor's DPI, the
// background red 255 green 215 blue 174, "MS Sans Serif" at 11 pixels; placed at 403, 329 and moved inside
// the work area when part of it would be outside. Its controls, in tab order: btnRun ("Start", the default
// button, disabled until the start-up enables it), edInfo (the log), then edProgres and panGood, which take
// no focus. UI thread only.
//
// Calling sequence: create(), then show(), then run() until the window is closed. The handlers set with
// setHandlers() are the window's only entries into the tool's logic: the first show (posted once the window
// is on the screen), Start (a click, or Enter wherever the focus is), Escape, and closing, which a handler
// may refuse.
#pragma once

#include "win/lineSource.h"
#include "win/logPane.h"
#include "win/progressPane.h"
#include "win/successPanel.h"

#include <windows.h>

#include <functional>
#include <string>

namespace win {

class MainWindow {
public:
    struct Handlers {
        std::function<void()> firstShow;
        std::function<void()> start;
        // Escape; false leaves it to the window, which puts the success panel away.
        std::function<bool()> escape;
        // Closing: false keeps the window open.
        std::function<bool()> closing;
    };

    // `lines` is what edInfo shows; it must outlive the window.
    MainWindow(HINSTANCE instance, std::wstring executablePath, const LineSource& lines);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls, hidden; false when Windows refuses (GetLastError() says why).
    bool create();
    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }
    void show(int showCommand);
    // The message loop, until the window is gone; the process's exit code.
    int run();

    HWND hwnd() const { return m_hwnd; }
    const std::wstring& executablePath() const { return m_executablePath; }

    // What the tool's logic asks of the window.
    // The line source has new lines: shown at the next screen refresh, never one by one.
    void linesAdded();
    // The log on the screen up to its newest line now.
    void flushLog();
    void setProgressMaximum(int maximum);
    void setProgressPosition(int position);
    void enableStart(bool enabled);
    bool startEnabled() const;
    // The success panel, with `detail` as its second, smaller line ("" for none).
    void showPanel(const std::wstring& detail = {});
    void hidePanel();
    bool panelVisible() const;
    // The progress bar's tooltip: how far the run is ("" for none).
    void setProgressNote(const std::wstring& note);
    // The standard error box: the text, the application's title, a stop icon, OK; modal to the window.
    void errorBox(const std::wstring& text);
    // The standard question box: the text, the application's title, Yes and No (No the default); modal to
    // the window. True for Yes.
    bool askYesNo(const std::wstring& question);
    // Handles the window messages waiting now and returns as soon as there are none: long work calls it
    // between steps so that the window repaints and answers. A close asked for meanwhile is left to the
    // `closing` handler; the end of the program (WM_QUIT) is kept for run().
    void breathe();

    // Replaces the error box, for tests that record it instead of blocking.
    using ErrorBoxPresenter =
        std::function<void(HWND owner, const std::wstring& title, const std::wstring& text)>;
    static void setErrorBoxPresenter(ErrorBoxPresenter presenter);

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The window's messages, one each: shown the first time, the first show's own message, a command
    // (false when it is not the window's), a new DPI, a close asked for, the window gone.
    void shown();
    void firstShow();
    bool command(int id);
    void dpiChanged(UINT dpi, const RECT& suggested);
    void closeAsked();
    void destroyed();
    void focusFirstControl();
    bool dispatch(MSG& message);
    void layOut(UINT dpi);
    void placeInsideWorkArea();
    int scale(int pixels) const;
    void pressStart();
    void handlerEnded();
    // The steps of create(): the window classes (this one and its panes'), then the controls in it; false
    // when one fails.
    bool registerClasses();
    bool createControls();
    void createTooltip();

    HINSTANCE m_instance;
    std::wstring m_executablePath;
    const LineSource& m_lines;
    Handlers m_handlers;

    HWND m_hwnd = nullptr;
    HWND btnRun = nullptr;
    LogPane* edInfo = nullptr;
    ProgressPane* edProgres = nullptr;
    SuccessPanel* panGood = nullptr;

    UINT m_dpi = 96;
    HBRUSH m_background = nullptr;
    HFONT m_font = nullptr;
    HFONT m_labelFont = nullptr;
    HWND m_tooltip = nullptr;
    std::wstring m_progressNote;
    bool m_shown = false;
    bool m_inHandler = false;     // the first show or Start is running
    bool m_closeWhenDone = false; // a close was accepted while it ran
    bool m_quitSeen = false;
    int m_exitCode = 0;
};

} // namespace win
