// Drives the main window the way an operator would, for tests only: once the first show has done the
// inspection it presses Start (when Start is enabled), waits for the run to end and ends the event loop with
// an exit code saying how it ended. Error boxes are recorded and printed instead of shown, and the log is
// printed at the end. UI thread only.
#pragma once

#include <QObject>
#include <QStringList>

class TfMain;

class AutoRunner : public QObject {
    Q_OBJECT
public:
    // How the process ends.
    enum ExitCode {
        kSucceeded = 0,  // the success panel shows
        kFailed = 1,     // an error box came up during the run, or the run ended without the panel
        kNotStarted = 2, // Start was never enabled (any box of the inspection is printed too)
    };

    // Replaces the error box for the runner's lifetime. Create it before the window is first shown, so a box
    // raised by the inspection is recorded as well.
    AutoRunner();
    ~AutoRunner() override;
    AutoRunner(const AutoRunner&) = delete;
    AutoRunner& operator=(const AutoRunner&) = delete;

    // Queues the press of Start behind the events already pending, which include the window's first show.
    void pressStartSoon(TfMain* window);

private:
    void pressStart();
    void finish(ExitCode code);

    TfMain* m_window = nullptr;
    QStringList m_boxes;
};
