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

// No window, so no window to own the box that says why.
int windowFailed(const std::wstring& exe, DWORD error) {
    const std::wstring reason = win::systemMessage(error);
    MessageBoxW(nullptr, (L"The window could not be created: " + reason).c_str(),
                win::applicationTitleOf(exe).c_str(), MB_OK | MB_ICONERROR);
    return 1;
}

// Escape or closing during a run asks whether to stop it, one question at a time: Escape or another close
// while it is asked waits for its answer.
struct StopQuestion {
    win::MainWindow& window;
    control::Controller& controller;
    bool asking = false;

    void ask() {
        if (asking || !controller.running())
            return;
        asking = true;
        const bool stop = window.askYesNo(win::utf8ToUtf16(control::kStopQuestion));
        asking = false;
        if (stop)
            controller.requestStop();
    }
};

// The window's handlers: the first show inspects the folder, Start runs the clean-up.
win::MainWindow::Handlers handlersFor(control::Controller& controller, StopQuestion& question,
                                      const std::wstring& exe) {
    const std::string directory = win::utf16ToUtf8(win::executableDirectoryOf(exe));
    return {
        .firstShow = [&controller, directory] { controller.startUp(directory); },
        .start = [&controller] { controller.run(); },
        .escape =
            [&controller, &question] {
                if (!controller.running())
                    return false; // the window puts the success panel away
                question.ask();
                return true;
            },
        .closing =
            [&controller, &question] {
                // Closing the connection under the run would leave it walking a closed query: the run is
                // asked to stop instead, and the window can be closed once it has.
                if (controller.running()) {
                    question.ask();
                    return false;
                }
                controller.close();
                return true;
            },
    };
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const std::wstring exe = executablePath();
    win::LogBook log;
    win::MainWindow window(instance, exe, log);
    if (!window.create())
        return windowFailed(exe, GetLastError());
    // The inspection needs the data module, which comes right after the window.
    TD data;
    D = &data;
    win::WindowView view(window, log);
    control::Controller controller(view, data.myCon, data.tFoto, settingBeside(exe));
    StopQuestion question{window, controller};
    window.setHandlers(handlersFor(controller, question, exe));
    window.show(showCommand);
    const int code = window.run();
    D = nullptr;
    return code;
}
