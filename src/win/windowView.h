// What the controller asks of the window, done with the Windows window's parts: the log's lines, the
// progress bar and its note, Start, the success panel, the error box, and letting the window breathe.
// UI thread only.
#pragma once

#include "control/controller.h"
#include "win/logBook.h"
#include "win/mainWindow.h"

namespace win {

class WindowView final : public control::View {
public:
    WindowView(MainWindow& window, LogBook& log) : m_window(window), m_log(log) {}

    void appendLog(std::string_view message) override;
    void setProgressMaximum(int maximum) override { m_window.setProgressMaximum(maximum); }
    void setProgressPosition(int position) override { m_window.setProgressPosition(position); }
    void setProgressNote(std::string_view note) override;
    void enableStart(bool enabled) override { m_window.enableStart(enabled); }
    void showPanel(std::string_view detail) override;
    void showError(std::string_view text) override;
    void breathe() override { m_window.breathe(); }

private:
    MainWindow& m_window;
    LogBook& m_log;
};

} // namespace win
