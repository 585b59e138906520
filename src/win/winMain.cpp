// Program entry on Windows: the main window, then the data module, then the controller over both, then the
// message loop. The window's handlers are the tool's only entries: the first show inspects the folder, Start
// runs the clean-up, and Escape or closing during a run ask whether to stop it, as the Linux window does.
#include "app/dataModule.h"
#include "control/controller.h"
#include "win/iniSetting.h"
#include "win/logBook.h"
#include "win/mainWindow.h"
#include "win/winText.h"
#include "win/windowView.h"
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

// clang-format off
const char* const kReadableSetting =
    "Warning: %FILE% can be read by other users; it holds the database password (let only its user read it: icacls, see README-Windows.txt).";
// clang-format on

// Nimbrel.ini beside the executable, named in messages as the operator knows it, never with its value.
control::Setting settingBeside(const std::wstring& exe) {
    const std::wstring path = win::settingsPathOf(exe);
    control::Setting setting;
    setting.path = win::utf16ToUtf8(win::displayPath(path));
    setting.readPassword = [path] { return win::readDatabasePassword(path); };
    setting.readableByOthers = [path] { return win::readableByOthers(path); };
    setting.readableWarning = kReadableSetting;
    return setting;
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
    // The inspection needs the data module, which comes right after the window.
    TD data;
    D = &data;
    win::WindowView view(window, log);
    control::Controller controller(view, data.myCon, data.tFoto, settingBeside(exe));

    // One question at a time: Escape or another close while it is asked waits for its answer.
    bool asking = false;
    const auto askToStop = [&] {
        if (asking || !controller.running())
            return;
        asking = true;
        const bool stop = window.askYesNo(win::utf8ToUtf16(control::kStopQuestion));
        asking = false;
        if (stop)
            controller.requestStop();
    };
    window.setHandlers({
        .firstShow = [&] { controller.startUp(win::utf16ToUtf8(win::executableDirectoryOf(exe))); },
        .start = [&] { controller.run(); },
        .escape =
            [&] {
                if (!controller.running())
                    return false; // the window puts the success panel away
                askToStop();
                return true;
            },
        .closing =
            [&] {
                // Closing the connection under the run would leave it walking a closed query: the run is
                // asked to stop instead, and the window can be closed once it has.
                if (controller.running()) {
                    askToStop();
                    return false;
                }
                controller.close();
                return true;
            },
    });
    window.show(showCommand);
    const int code = window.run();
    D = nullptr;
    return code;
}
