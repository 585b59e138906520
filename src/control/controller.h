// What the window's three handlers decide, without any toolkit: the start-up inspection on first show, the
// clean-up run on Start, a stop asked for during the run, and closing. It talks to its front end only
// through View, so the Qt window and any other front end walk the same steps and write the same log.
// One thread: the front end's user-interface thread.
//
// Calling sequence:
//
//   1. The front end creates its window, then the data module (the connection and the one query), then a
//      Controller over both, its View and the setting's reader.
//   2. On the window's first show: startUp(executableDirectory). It writes the log's start-up lines, reads
//      the database and previews the run; it calls View::enableStart(true) when Start may be pressed. A
//      folder another Nimbrel works on ends the log with kLockedOutLine.
//   3. On Start: run(). It disables Start, walks the picture records and lets the window breathe between
//      steps (View::breathe), so the front end keeps handling its events while run() has not returned.
//      It ends with View::showPanel on success, or with View::showError.
//   4. During run() (from an event the front end handles inside View::breathe): running() is true, and when
//      the operator answers kStopQuestion with yes, requestStop(). The run then ends after the record it is
//      on, logs the stopped line, swaps nothing, closes the connection and returns.
//   5. When the window closes (not while running(): ask kStopQuestion instead): close().
//
// Every handler returns normally: an error that ends it is logged as "Error: <text>" and shown through
// View::showError, with <text> as errorBoxText() makes it.
#pragma once

#include "cleanup/steps.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cleanup {
class Inspection;
class Run;
} // namespace cleanup
namespace jet {
class Connection;
class Query;
} // namespace jet

namespace control {

// The question asked before a running clean-up is stopped (Escape, or closing the window).
inline constexpr const char* kStopQuestion =
    "Stop after this picture? FotoNew keeps what was moved; starting the tool again finishes the job.";

// The last start-up line of a window kept off the folder by another run (or another program holding its
// lock), so it is the line in sight.
inline constexpr const char* kLockedOutLine =
    "Start stays disabled: another Nimbrel is working on this folder.";
inline constexpr const char* kLockedByOtherLine =
    "Start stays disabled: another program holds this folder's lock.";

// What the controller asks of the window. Texts are UTF-8.
class View {
public:
    virtual ~View() = default;
    // Appends "hh:nn:ss - message" to the log.
    virtual void appendLog(std::string_view message) = 0;
    // The same for the message lead + rest, where many lines share `lead` (the words before a picture's name
    // and its directory's path): a log that stores lines by their parts takes them so.
    virtual void appendLogParts(std::string_view lead, std::string_view rest) {
        std::string message;
        message.reserve(lead.size() + rest.size());
        message.append(lead).append(rest);
        appendLog(message);
    }
    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
    // The progress bar's tooltip and accessible description: how far the run is ("" for none).
    virtual void setProgressNote(std::string_view note) = 0;
    virtual void enableStart(bool enabled) = 0;
    // The success panel, with `detail` as its second, smaller line ("" for none).
    virtual void showPanel(std::string_view detail) = 0;
    // The standard error box with `text` (already logged); it may return before the box is dismissed.
    virtual void showError(std::string_view text) = 0;
    // Lets the window handle its pending events, then returns.
    virtual void breathe() = 0;
};

// The setting the database password comes from.
struct Setting {
    std::string path; // named in messages, never its value
    // The password; throws std::exception with the message the box shows when it cannot be read.
    std::function<std::uint32_t()> readPassword;
    // True when users other than the owner may read the file.
    std::function<bool()> readableByOthers;
    // The warning logged once when readableByOthers() says so, with %FILE% standing for `path`: the front
    // end words it, since how a file is made private differs between platforms.
    std::string readableWarning;
};

// The message with a full stop added when it is not empty and its last character sorts after '.' (so none
// is added after "!", ")", a blank or a full stop).
std::string errorBoxText(std::string_view message);

// Drops the last directory of a directory path that ends in `separator`, keeping a trailing separator:
// "/srv/site/Tools/" -> "/srv/site/"; fewer than two components give empty text.
std::string baseDirectoryOf(std::string_view executableDirectory, char separator);

// How long a run took, as its summary says it: "0.4 s", "12 s", "3 min 05 s".
std::string durationText(std::chrono::steady_clock::duration duration);

class Controller {
public:
    Controller(View& view, jet::Connection& connection, jet::Query& query, Setting setting);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The first show. `executableDirectory` is the absolute directory of the program's executable, ending
    // in the platform's separator ('/', or '\' on Windows), as the operator knows it.
    void startUp(const std::string& executableDirectory);
    // Start pressed.
    void run();
    // The window closes: the connection, when it is open, is closed.
    void close();

    bool running() const { return m_running; }
    // Asks a running clean-up to end after the record it is on; nothing happens when none runs.
    void requestStop();
    bool stopped() const { return m_stopped; }
    // The base directory startUp() worked out: ending in the separator, or empty for the current directory.
    const std::string& basePath() const { return m_base; }

    // Test-opens the database at databasePath with the setting's password and closes it again: 1 on
    // success; throws what the setting or the database said otherwise.
    int testDatabase(const std::string& databasePath);

private:
    struct MainUser;
    template <class Steps> void handle(Steps&& steps);
    void fail(std::string_view message);
    void inspect(const std::string& executableDirectory);
    std::uint32_t databasePassword();
    MainUser readMainUser();
    // Opens the picture table and logs its count; false, with the reason in the log, when it cannot be.
    bool openPictureTable();
    bool preview(const MainUser& user);
    std::string mainUserClause(const MainUser& user, cleanup::Step::Result logo,
                               cleanup::Step::Result area) const;
    std::string panelDetail() const;
    void clean();
    bool moveRecords();
    void copyMainUserPictures();
    void finishRun();
    void closeConnection();
    void stopAfter(int done, int total);
    void breathe(bool always = false);
    void noteProgress(int done, int total);

    View& m_view;
    jet::Connection& m_connection;
    jet::Query& m_query;
    Setting m_setting;
    std::string m_base;
    std::unique_ptr<cleanup::Inspection> m_folder;
    std::unique_ptr<cleanup::Run> m_run;
    bool m_lockedOut = false;
    bool m_warnedReadable = false;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_stopped = false;
    int m_records = 0; // the picture records the run walks
    std::chrono::steady_clock::time_point m_lastBreath{};
    std::chrono::steady_clock::time_point m_runStart{};
    std::chrono::steady_clock::time_point m_lastNote{};
};

} // namespace control
