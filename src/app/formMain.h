// The main window: the Start button, the activity log, the progress bar and the success panel, with the
// window's handlers: the inspection on first show, the clean-up run on Start, and closing. Each handler hands
// over to the toolkit-free controller (controller.h), which asks the window for what it shows. UI thread
// only. Every handler runs through one boundary that turns an escaping error into the standard error box.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QFrame;
class WindowView;
class QLabel;
class QPushButton;
namespace control {
class Controller;
} // namespace control
namespace ui {
class LogLines;
class LogView;
class ProgressBar;
} // namespace ui

// The base directory the tool works on, ending in a separator, or empty when the executable sits in the root.
// Set once by the first-show inspection, read by the run.
extern QString sBasePath;

// Drops the last directory of a directory path that ends in `separator`, keeping a trailing separator:
// "/srv/site/Tools/" -> "/srv/site/"; fewer than two components give empty text.
QString baseDirectoryOf(const QString& executableDirectory, QChar separator);

class TfMain : public QWidget {
    Q_OBJECT
public:
    // executablePath: where the program's own executable is; empty means the running process's.
    // settingsPath: the INI file; empty means the one beside the executable, named after it.
    explicit TfMain(const QString& executablePath = QString(), const QString& settingsPath = QString(),
                    QWidget* parent = nullptr);
    ~TfMain() override;

    QPushButton* btnRun = nullptr;
    QObject* XPManifest1 = nullptr;
    ui::LogView* edInfo = nullptr;
    ui::ProgressBar* edProgres = nullptr;
    QFrame* panGood = nullptr;
    QLabel* RxLabel1 = nullptr;

    // Appends "hh:nn:ss - message" to the log.
    void AddInfo(const QString& message);
    void AddInfo(std::string_view utf8Message);
    // The same for utf8Lead + utf8Rest, where many lines share the lead.
    void AddInfo(std::string_view utf8Lead, std::string_view utf8Rest);
    // Test-opens the database at databasePath with the configured password; 1 on success, throws otherwise.
    int TestDatabase(const QString& databasePath);

    void FormShow();
    void FormClose();
    void btnRunClick();

    // Brings the log view up to its newest line now.
    void flushLog();
    // Every line of the log, as the user sees it.
    const ui::LogLines& logLines() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WindowView;

    void createStartButton();
    void createLog();
    void createSuccessPanel();
    void createShortcuts();
    QFrame* createFocusRing(QWidget* target);
    void showPanel(const QString& detail);
    void askToStop();
    void placeInsideScreen();

    template <class Handler> void guarded(Handler&& handler);
    void showError(const QString& message);
    // The box for a text already in the log.
    void showErrorBox(const QString& text);
    // The controller over the data module; made when first needed, which is never before D exists.
    control::Controller* controller();

    QString m_executablePath;
    QString m_settingsPath;
    std::unique_ptr<WindowView> m_view;
    std::unique_ptr<control::Controller> m_controller;
    QFrame* m_logFocus = nullptr;
    QFrame* m_startFocus = nullptr;
    QLabel* m_panelDetail = nullptr;
    bool m_shown = false;
    bool m_inFirstShow = false;
    bool m_askingToStop = false;
};

// The main window instance.
extern TfMain* fMain;
