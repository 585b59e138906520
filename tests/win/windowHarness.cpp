// The real Windows window with a scripted tool behind it, for the window's own tests and its figures: the
// log filled with numbered lines at start-up, Start enabled, and Start appending more lines while the bar
// moves, then the success panel with a second line. It speaks to the window only as the controller does,
// through WindowView; everything the window does is its own, only what the handlers say is made up.
//   windowHarness LINES RUN-LINES [FIGURES-FILE]
// With FIGURES-FILE it appends RUN-LINES lines 1,000 at a time at start-up instead, letting the window
// breathe between batches, writes how long that took to the file and ends.
#include "win/logBook.h"
#include "win/mainWindow.h"
#include "win/winText.h"
#include "win/windowView.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string numbered(long n) {
    std::string text = "line " + std::to_string(n);
    // Every hundredth line is long enough to wrap over several rows.
    if (n % 100 == 0)
        for (int word = 0; word < 60; ++word)
            text += " word" + std::to_string(word);
    return text;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    const long lines = count > 1 ? std::wcstol(args[1], nullptr, 10) : 0;
    const long runLines = count > 2 ? std::wcstol(args[2], nullptr, 10) : 0;
    const std::wstring figures = count > 3 ? args[3] : L"";

    win::LogBook log;
    win::MainWindow window(instance, L"C:\\Site\\Tools\\Nimbrel.exe", log);
    if (!window.create())
        return 1;
    win::WindowView view(window, log);
    long written = 0;
    const auto add = [&](long n) {
        for (long i = 0; i < n; ++i)
            view.appendLog(numbered(++written));
    };
    window.setHandlers({
        .firstShow =
            [&] {
                if (figures.empty()) {
                    add(lines);
                    view.enableStart(true);
                    return;
                }
                LARGE_INTEGER frequency, begin, end;
                QueryPerformanceFrequency(&frequency);
                QueryPerformanceCounter(&begin);
                for (long done = 0; done < runLines; done += 1000) {
                    add(std::min(1000L, runLines - done));
                    view.breathe();
                }
                window.flushLog();
                QueryPerformanceCounter(&end);
                const double seconds = double(end.QuadPart - begin.QuadPart) / double(frequency.QuadPart);
                if (FILE* out = _wfopen(figures.c_str(), L"a")) {
                    std::fprintf(out,
                                 "%ld lines appended 1000 at a time, the window breathing between: %.2f s\n",
                                 runLines, seconds);
                    std::fclose(out);
                }
                PostMessageW(window.hwnd(), WM_CLOSE, 0, 0);
            },
        .start =
            [&] {
                view.enableStart(false);
                view.setProgressMaximum(int(runLines));
                for (long done = 0; done < runLines; done += 100) {
                    add(std::min(100L, runLines - done));
                    view.setProgressPosition(int(done));
                    view.setProgressNote(std::to_string(done) + " of " + std::to_string(runLines) +
                                         " records");
                    view.breathe();
                    Sleep(5);
                }
                view.setProgressNote("");
                view.showPanel("4 named pictures were not found: see the log");
            },
        .escape = {},
        .closing = {},
    });
    window.show(showCommand);
    const int code = window.run();
    LocalFree(args);
    return code;
}
