/*
 * Builds and drives the tool's main window: a fixed-size frame holding the Start button, the log
 * pane, the progress bar with its tooltip and the success panel, all placed in 96-DPI units and
 * scaled to the window's DPI. create() registers the classes, creates the frame (windowProc links
 * the MainWindow to it at WM_NCCREATE), creates the controls, then lays them out and keeps the
 * frame on its monitor's work area. The tool's start and first-show handlers run with m_inHandler
 * set; a close asked meanwhile waits for handlerEnded, which also flushes the log. run() and
 * breathe() both pump messages through dispatch, and WM_DESTROY clears the control pointers so the
 * forwarding methods then do nothing.
 */
#include "win/mainWindow.h"

#include "win/windowsPath.h"

#include <commctrl.h>

#include <algorithm>

namespace win {
namespace {

constexpr wchar_t kClassName[] = L"TfMain";
constexpr wchar_t kCaption[] = L"Vardun - Nimbrel";
constexpr COLORREF kBackground = RGB(255, 215, 174);
// Posted once by shown() and handled in handle(), so the first-show work runs only after the
// window is on the screen.
constexpr UINT kFirstShow = WM_APP + 1;
// The client size in 96-DPI pixels; layOut scales it to the current DPI.
constexpr int kClientWidth = 573;
constexpr int kClientHeight = 252;
// The frame's top left corner in 96-DPI pixels: create() uses it as it stands, placeInsideWorkArea
// scales it.
constexpr POINT kPlace{403, 329};
// No thick frame and no maximize box, so the user cannot resize the window; layOut alone sets its
// size.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

// Start has the id IDOK, so the Enter that IsDialogMessageW turns into WM_COMMAND IDOK reaches
// pressStart.
enum ControlId : int { kRun = IDOK, kInfo = 101, kProgress = 102, kPanel = 103 };

// A function of user32 that older Windows lack: null there.
template <class Function> Function user32Function(const char* name) {
    // GetProcAddress gives null for a name the DLL lacks, and the casts keep that null.
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// Newer than the oldest Windows the tool runs on: looked up, with the screen's answer where it is missing.
UINT dpiOf(HWND hwnd) {
    using Function = UINT(WINAPI*)(HWND);
    // Looked up once per process, at the first call.
    static const auto function = user32Function<Function>("GetDpiForWindow");
    // A zero answer, as for a bad window, falls back to the screen's DPI.
    if (function && hwnd)
        if (const UINT dpi = function(hwnd))
            return dpi;
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // 96 when the device reports no positive value.
    return dpi > 0 ? UINT(dpi) : 96;
}

// Grows a client rectangle into the window rectangle for kStyle at `dpi`, with the DPI-less call
// when the newer one is missing or fails.
RECT frameFor(RECT client, UINT dpi) {
    using Function = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto function = user32Function<Function>("AdjustWindowRectExForDpi");
    if (!function || !function(&client, kStyle, FALSE, kExStyle, dpi))
        AdjustWindowRectEx(&client, kStyle, FALSE, kExStyle);
    return client;
}

HFONT sansFont(int pixelHeight, bool bold) {
    // The character height, as the original font's size was given: the cell is somewhat taller.
    return CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
}

// Kept function-local, so setErrorBoxPresenter works before any window exists; while empty,
// errorBox shows a plain MessageBoxW.
MainWindow::ErrorBoxPresenter& presenter() {
    static MainWindow::ErrorBoxPresenter instance;
    return instance;
}

} // namespace

MainWindow::MainWindow(HINSTANCE instance, std::wstring executablePath, const LineSource& lines)
    : m_instance(instance), m_executablePath(std::move(executablePath)), m_lines(lines) {}

// m_hwnd is null here once WM_NCDESTROY has run, so the window is never destroyed twice; the fonts
// and the brush go only after their window.
MainWindow::~MainWindow() {
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    if (m_font)
        DeleteObject(m_font);
    if (m_labelFont)
        DeleteObject(m_labelFont);
    if (m_background)
        DeleteObject(m_background);
}

void MainWindow::setErrorBoxPresenter(ErrorBoxPresenter p) {
    presenter() = std::move(p);
}

bool MainWindow::create() {
    if (!registerClasses())
        return false;
    // Sized at 96 DPI first, because the window's own DPI is known only once it exists; layOut
    // then resizes it.
    const RECT frame = frameFor({0, 0, kClientWidth, kClientHeight}, 96);
    m_hwnd =
        CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, kPlace.x, kPlace.y, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, m_instance, this);
    // createControls needs m_hwnd, which windowProc has already set at WM_NCCREATE.
    if (!m_hwnd || !createControls())
        return false;
    m_dpi = dpiOf(m_hwnd);
    layOut(m_dpi);
    placeInsideWorkArea();
    return true;
}

bool MainWindow::registerClasses() {
    // One brush for the class background, WM_CTLCOLORBTN and the success panel.
    m_background = CreateSolidBrush(kBackground);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainWindow::windowProc;
    wc.hInstance = m_instance;
    wc.hIcon = LoadIconW(m_instance, MAKEINTRESOURCEW(1));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(m_instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.hbrBackground = m_background;
    wc.lpszClassName = kClassName;
    // Registering a class name that already exists fails, so create() succeeds once per process.
    if (!RegisterClassExW(&wc))
        return false;
    LogPane::registerClass(m_instance);
    ProgressPane::registerClass(m_instance);
    SuccessPanel::registerClass(m_instance);
    return true;
}

bool MainWindow::createControls() {
    // Created in tab order: Start first, then the log.
    btnRun =
        CreateWindowExW(0, L"BUTTON", L"Start",
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED | WS_CLIPSIBLINGS | BS_DEFPUSHBUTTON,
                        0, 0, 10, 10, m_hwnd, reinterpret_cast<HMENU>(INT_PTR(kRun)), m_instance, nullptr);
    edInfo = LogPane::create(m_hwnd, kInfo, m_lines);
    edProgres = ProgressPane::create(m_hwnd, kProgress);
    panGood = SuccessPanel::create(m_hwnd, kPanel, m_background);
    // Children created before a failure go when the parent window is destroyed.
    if (!btnRun || !edInfo || !edProgres || !panGood)
        return false;
    edInfo->setSaveFileStem(L"Nimbrel-log");
    // Needs edProgres, so only after the null check.
    createTooltip();
    edInfo->onSaveFailed([this](const std::wstring& problem) { errorBox(problem); });
    return true;
}

// Rounds to the nearest pixel: at 144 DPI, MulDiv(11, 144, 96) gives 16.5, rounded to 17.
int MainWindow::scale(int pixels) const {
    return MulDiv(pixels, int(m_dpi), 96);
}

// The fonts' heights depend on the DPI, so both are made anew, and scale() uses m_dpi, so it is
// set first.
void MainWindow::layOut(UINT dpi) {
    m_dpi = dpi;
    if (m_font)
        DeleteObject(m_font);
    if (m_labelFont)
        DeleteObject(m_labelFont);
    m_font = sansFont(scale(11), false);
    m_labelFont = sansFont(scale(23), true);

    RECT window;
    GetWindowRect(m_hwnd, &window);
    // SWP_NOMOVE keeps the corner where create() or dpiChanged put it; only the size changes.
    const RECT frame = frameFor({0, 0, scale(kClientWidth), scale(kClientHeight)}, dpi);
    SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Every child's place is given in 96-DPI pixels.
    const auto place = [this](HWND child, int left, int top, int width, int height) {
        SetWindowPos(child, nullptr, scale(left), scale(top), scale(width), scale(height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(btnRun, 208, 220, 159, 25);
    place(edInfo->hwnd(), 8, 16, 557, 197);
    place(edProgres->hwnd(), 8, 2, 557, 11);
    place(panGood->hwnd(), 140, 60, 293, 105);
    // FALSE asks for no redraw: the InvalidateRect at the end repaints everything once.
    SendMessageW(btnRun, WM_SETFONT, WPARAM(m_font), FALSE);
    edInfo->setFont(m_font, scale(4));
    panGood->setFonts(m_labelFont, m_font, {scale(40), scale(36)});
    // createTooltip may have left no tooltip.
    if (m_tooltip)
        SendMessageW(m_tooltip, WM_SETFONT, WPARAM(m_font), FALSE);
    InvalidateRect(m_hwnd, nullptr, TRUE);
}

void MainWindow::placeInsideWorkArea() {
    RECT frame;
    GetWindowRect(m_hwnd, &frame);
    // The usual place, in the monitor's own pixels.
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    LONG left = scale(kPlace.x);
    LONG top = scale(kPlace.y);
    const RECT wanted{left, top, left + width, top + height};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // With MONITOR_DEFAULTTONEAREST a rectangle off every screen still gets the nearest monitor.
    if (GetMonitorInfoW(MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // Whole inside the work area, as near the usual place as it allows; the top left corner first when
        // the area is too small for all of it.
        left = std::max(work.left, std::min(left, work.right - width));
        top = std::max(work.top, std::min(top, work.bottom - height));
    }
    SetWindowPos(m_hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::show(int showCommand) {
    ShowWindow(m_hwnd, showCommand);
    UpdateWindow(m_hwnd);
}

LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is where lpCreateParams carries `this`; the few messages before it find no
    // pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* window = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        window->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    // The last message: unlinking here lets the destructor see the window is gone.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window->m_hwnd = nullptr;
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return window->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        if (wParam)
            shown();
        break;
    case kFirstShow:
        firstShow();
        return 0;
    case WM_ACTIVATE:
        // Gives the focus back to a control when the window is activated with nothing focused.
        if (LOWORD(wParam) != WA_INACTIVE && !GetFocus())
            focusFirstControl();
        break;
    case DM_GETDEFID:
        // Names Start as the default button, which IsDialogMessageW asks for when Enter is
        // pressed.
        return MAKELRESULT(kRun, DC_HASDEFID);
    case WM_COMMAND:
        if (command(LOWORD(wParam)))
            return 0;
        break;
    case WM_SETCURSOR:
        // The hand cursor over Start only; every other window keeps the default handling.
        if (reinterpret_cast<HWND>(wParam) == btnRun) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649))); // IDC_HAND
            return TRUE;
        }
        break;
    case WM_CTLCOLORBTN:
        return reinterpret_cast<LRESULT>(m_background);
    case WM_DPICHANGED:
        // HIWORD carries the new vertical DPI, and lParam the rectangle the system suggests for
        // it.
        dpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_CLOSE:
        // Not left to DefWindowProcW, which would destroy the window at once.
        closeAsked();
        return 0;
    case WM_DESTROY:
        destroyed();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void MainWindow::shown() {
    if (m_shown)
        return;
    m_shown = true;
    // Once the window is on the screen, so that a box the start-up opens stands over it.
    PostMessageW(m_hwnd, kFirstShow, 0, 0);
}

void MainWindow::firstShow() {
    focusFirstControl();
    // Without a handler only the focus is set, and m_inHandler stays unset.
    if (!m_handlers.firstShow)
        return;
    m_inHandler = true;
    m_handlers.firstShow();
    handlerEnded();
}

void MainWindow::focusFirstControl() {
    SetFocus(IsWindowEnabled(btnRun) ? btnRun : edInfo->hwnd());
}

bool MainWindow::command(int id) {
    switch (id) {
    case kRun:
        // Enter comes here too, from wherever the focus is.
        pressStart();
        return true;
    case IDCANCEL:
        // An escape handler that returns true has dealt with Esc; otherwise, or without one, the
        // panel is hidden.
        if (!m_handlers.escape || !m_handlers.escape())
            hidePanel();
        return true;
    default:
        return false;
    }
}

void MainWindow::dpiChanged(UINT dpi, const RECT& suggested) {
    SetWindowPos(m_hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    layOut(dpi);
}

void MainWindow::closeAsked() {
    // A closing handler returning false keeps the window open.
    if (m_handlers.closing && !m_handlers.closing())
        return;
    // Never under a running handler, which still uses the controls: the window goes when it returns.
    if (m_inHandler)
        m_closeWhenDone = true;
    else
        DestroyWindow(m_hwnd);
}

void MainWindow::destroyed() {
    // The controls go with the window; what the tool asks of them afterwards is not done.
    btnRun = nullptr;
    edInfo = nullptr;
    edProgres = nullptr;
    panGood = nullptr;
    // Ends run()'s loop, or is caught by breathe() while a handler runs.
    PostQuitMessage(0);
}

void MainWindow::pressStart() {
    // breathe() can dispatch a click or an Enter during a handler; this ignores such a second
    // press.
    if (m_inHandler || !btnRun || !IsWindowEnabled(btnRun) || !m_handlers.start)
        return;
    m_inHandler = true;
    m_handlers.start();
    handlerEnded();
}

void MainWindow::handlerEnded() {
    // The flag is cleared before the deferred close, and the log is flushed first so its last
    // lines are shown.
    m_inHandler = false;
    flushLog();
    if (m_closeWhenDone && m_hwnd) {
        m_closeWhenDone = false;
        DestroyWindow(m_hwnd);
    }
}

bool MainWindow::dispatch(MSG& message) {
    // Only Ctrl+S sent to this window or one of its descendants; the high bit of GetKeyState means
    // the key is down.
    if (message.message == WM_KEYDOWN && message.wParam == 'S' && (GetKeyState(VK_CONTROL) & 0x8000) &&
        m_hwnd && edInfo && (message.hwnd == m_hwnd || IsChild(m_hwnd, message.hwnd))) {
        // "Save log..." from anywhere in the window, as its shortcut is shown in the menu.
        edInfo->saveLog();
        // Returning before IsDialogMessageW keeps the key from the focused control.
        return true;
    }
    if (m_hwnd && IsDialogMessageW(m_hwnd, &message))
        return true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    return true;
}

int MainWindow::run() {
    MSG message;
    // m_quitSeen means breathe() already took WM_QUIT off the queue and recorded its exit code,
    // which GetMessageW would then never see.
    while (!m_quitSeen) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            m_exitCode = int(message.wParam);
            break;
        }
        // GetMessageW failed: the loop ends with exit code 1.
        if (got == -1)
            return 1;
        dispatch(message);
    }
    return m_exitCode;
}

void MainWindow::breathe() {
    MSG message;
    // Handles only what is queued, without waiting, so a long handler can keep the window
    // responsive.
    while (!m_quitSeen && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            m_quitSeen = true;
            m_exitCode = int(message.wParam);
            break;
        }
        dispatch(message);
    }
}

// The forwarders check their control, which is null after WM_DESTROY.
void MainWindow::linesAdded() {
    if (edInfo)
        edInfo->linesAdded();
}

void MainWindow::flushLog() {
    if (edInfo)
        edInfo->flush();
}

void MainWindow::setProgressMaximum(int maximum) {
    if (edProgres)
        edProgres->setMaximum(maximum);
}

void MainWindow::setProgressPosition(int position) {
    if (edProgres)
        edProgres->setPosition(position);
}

void MainWindow::enableStart(bool enabled) {
    if (!btnRun)
        return;
    if (!enabled && GetFocus() == btnRun)
        SetFocus(edInfo->hwnd()); // a disabled button cannot keep the focus
    EnableWindow(btnRun, enabled ? TRUE : FALSE);
}

bool MainWindow::startEnabled() const {
    return btnRun && IsWindowEnabled(btnRun) != FALSE;
}

void MainWindow::showPanel(const std::wstring& detail) {
    if (!panGood)
        return;
    panGood->setDetail(detail);
    panGood->show();
}

bool MainWindow::panelVisible() const {
    return panGood && panGood->visible();
}

void MainWindow::createTooltip() {
    // The tooltip class comes from the common controls, which must be initialised first.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    m_tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr, m_instance, nullptr);
    if (!m_tooltip)
        return; // the bar works without its note
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // uId is the progress bar's window, and TTF_SUBCLASS lets the tooltip see that window's mouse
    // messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(edProgres->hwnd());
    // Empty and switched off until setProgressNote gives it a note.
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(m_tooltip, TTM_ACTIVATE, FALSE, 0);
}

void MainWindow::setProgressNote(const std::wstring& note) {
    // An unchanged note costs nothing.
    if (!m_tooltip || !edProgres || note == m_progressNote)
        return;
    m_progressNote = note;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(edProgres->hwnd());
    tool.lpszText = m_progressNote.data();
    SendMessageW(m_tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    // An empty note switches the tooltip off, and any other note switches it back on.
    SendMessageW(m_tooltip, TTM_ACTIVATE, note.empty() ? FALSE : TRUE, 0);
}

void MainWindow::hidePanel() {
    if (panGood)
        panGood->hide();
}

void MainWindow::errorBox(const std::wstring& text) {
    // The log is brought up to date before the modal box stands over it.
    flushLog();
    const std::wstring title = applicationTitleOf(m_executablePath);
    if (presenter()) {
        presenter()(m_hwnd, title, text);
        return;
    }
    MessageBoxW(m_hwnd, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

bool MainWindow::askYesNo(const std::wstring& question) {
    flushLog();
    // MB_DEFBUTTON2 makes No the default, so Enter alone answers no.
    return MessageBoxW(m_hwnd, question.c_str(), applicationTitleOf(m_executablePath).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

} // namespace win
