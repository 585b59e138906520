// Program entry on Windows: the main window, then the tool's logic below it, then the message loop.
#include "win/logBook.h"
#include "win/mainWindow.h"
#include "win/winText.h"
#include "win/windowsPath.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring executablePath() {
    // Long paths need more than MAX_PATH: the buffer grows until the whole path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const std::wstring exe = executablePath();
    win::LogBook log;
    win::MainWindow window(instance, exe, log);
    if (!window.create()) {
        const std::wstring reason = win::systemMessage(GetLastError());
        MessageBoxW(nullptr, (L"The window could not be created: " + reason).c_str(),
                    win::applicationTitleOf(exe).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
    window.setHandlers({
        .firstShow =
            [&] {
                log.addInfo(win::utf16ToUtf8(win::baseDirectoryOf(exe)));
                // Until the clean-up's layers build for Windows the window cannot inspect or tidy anything,
                // and says so rather than leave Start disabled without a word.
                log.addInfo(
                    "This Windows build shows the window only: it cannot inspect or tidy the folder yet, "
                    "so Start stays disabled.");
                window.linesAdded();
            },
        .start = {},
        .escape = {},
        .closing = {},
    });
    window.show(showCommand);
    return window.run();
}
