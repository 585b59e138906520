#include "control/controller.h"

#include "cleanup/cleanupRun.h"
#include "cleanup/nameRules.h"
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <time.h>
#endif

namespace control {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBreathInterval = std::chrono::milliseconds(5);
constexpr auto kNoteInterval = std::chrono::seconds(1);
// Below this many records the moves' last write to the disk is too short to be worth a thread.
constexpr int kEarlyCommitRecords = 1000;

// The breaths and the progress note are paced in milliseconds and asked about several times a record: on
// Linux the kernel's coarse clock (the time of its last tick, read without asking the hardware; the same
// time line as the steady clock's) is precise enough for that, and costs a tenth of a precise reading.
Clock::time_point paceNow() {
#if defined(__linux__)
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
#endif
    return Clock::now();
}

const char* const kPictureQuery = "SELECT * FROM tFoto";
const char* const kPictureColumn = "fFoto";
const char* const kMainUserQuery = "SELECT * FROM tUser WHERE sMain=1";
// clang-format off
const char* const kDatabaseChangedAtStart =
    "Vardun.dll has changed since the tool started (it was replaced or written to), so nothing was moved. Close the tool and start it again: it then works from the database as it is now";
const char* const kDatabaseChangedDuringRun =
    "Vardun.dll changed while the pictures were being moved, so the main user's pictures were not copied and the directories were not swapped. FotoNew keeps what was moved; start the tool again and it finishes the job";
const char* const kRefusedPasswordLine =
    "The database refused the password. The password is the setting %KEY% in %FILE%: set it to the database's password, then start the tool again.";
const char* const kMainUserUnreadable =
    "The main user cannot be read (%REASON%): Start moves the pictures into FotoNew, then stops before the directories are swapped. Mend the database first.";
const char* const kNoMainUser =
    "No main user in tUser (no row with sMain=1): no logo or area picture will be copied.";
// clang-format on
const char* const kPasswordKey = "DatabasePassword";
const char* const kPictureCountLine = "   Po\u010Det fotek:";
const char* const kTableNotOpened = "The picture table could not be opened: ";

std::string replaced(std::string text, std::string_view mark, std::string_view value) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), value);
    return text;
}

} // namespace

std::string errorBoxText(std::string_view message) {
    std::string text(message);
    // A byte of 0x80 or more belongs to a character beyond ASCII, which sorts after '.'.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

std::string baseDirectoryOf(std::string_view executableDirectory, char separator) {
    // Split at the separators as the platform's line splitter would: a separator at the very end starts no
    // further, empty component. Every component but the last is kept, each with its separator.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (from < executableDirectory.size()) {
        const std::size_t at = executableDirectory.find(separator, from);
        if (at == std::string_view::npos) {
            parts.push_back(executableDirectory.substr(from));
            break;
        }
        parts.push_back(executableDirectory.substr(from, at - from));
        from = at + 1;
    }
    std::string base;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        base += parts[i];
        base += separator;
    }
    return base;
}

std::string durationText(std::chrono::steady_clock::duration duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    if (seconds < 9.95)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 59.5)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else {
        const long whole = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text;
}

struct Controller::MainUser {
    bool found = false;
    std::string logo;
    std::string area;
    std::string problem; // why the main user could not be read; empty when it could
};

Controller::Controller(View& view, jet::Connection& connection, jet::Query& query, Setting setting)
    : m_view(view), m_connection(connection), m_query(query), m_setting(std::move(setting)) {}

Controller::~Controller() = default;

template <class Steps> void Controller::handle(Steps&& steps) {
    try {
        steps();
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("Unexpected error");
    }
}

void Controller::fail(std::string_view message) {
    const std::string text = errorBoxText(message);
    // The box goes when it is dismissed; the log keeps what it said.
    m_view.appendLog("Error: " + text);
    m_view.showError(text);
}

void Controller::startUp(const std::string& executableDirectory) {
    handle([&] { inspect(executableDirectory); });
    if (m_lockedOut)
        m_view.appendLog(m_folder->lockedByNimbrel() ? kLockedOutLine : kLockedByOtherLine);
}

void Controller::inspect(const std::string& executableDirectory) {
    m_base = baseDirectoryOf(executableDirectory, cleanup::kPathSeparator);
    m_view.appendLog(m_base);

    m_folder = std::make_unique<cleanup::Inspection>(
        m_base, [this](std::string_view message) { m_view.appendLog(message); },
        [this](std::string_view lead, std::string_view name) { m_view.appendLogParts(lead, name); });
    const bool alone = m_folder->lockFolder();
    m_lockedOut = !alone;
    const bool readable = m_folder->findFolder();
    const cleanup::DataFolder& folder = std::as_const(*m_folder).folder();
    if (folder.foto.isDirectory)
        m_view.appendLog("Directory FOTO exists!!!");
    // While another Nimbrel works on the folder, what the folder holds is its run's business, not news.
    const bool startable = readable && alone && m_folder->reportFolder();

    const std::string databasePath = folder.pathOf(folder.database);
    if (!folder.database.isFile) {
        if (readable && !folder.database.ambiguous())
            m_view.appendLog(folder.database.found()
                                 ? "Database not found: " + databasePath + " is not a file"
                                 : "Database not found: " + databasePath);
        return;
    }
    m_view.appendLog("Database exists!!!");
    if (startable)
        m_folder->startListing(); // Foto is listed while the database is read
    m_folder->rememberDatabase();
    try {
        if (testDatabase(databasePath) != 1)
            return;
    } catch (const jet::PasswordRefused&) {
        m_view.appendLog(
            replaced(replaced(kRefusedPasswordLine, "%KEY%", kPasswordKey), "%FILE%", m_setting.path));
        throw;
    }
    const MainUser user = readMainUser();
    if (openPictureTable() && startable && preview(user))
        m_view.enableStart(true);
}

bool Controller::openPictureTable() {
    m_query.setSql(kPictureQuery);
    // Only the picture's name is read, row after row: a million rows' other columns would only take memory.
    m_query.keepColumns({kPictureColumn});
    try {
        m_query.open();
        m_view.appendLog("Table open!!!");
        m_view.appendLog(kPictureCountLine + std::to_string(m_query.recordCount()));
        return true;
    } catch (const std::exception& error) {
        // Start stays disabled; the reason goes to the log rather than a box. Only the table's own failures
        // are caught here: what fails in the preview after it ends the handler as any other error.
        m_view.appendLog(kTableNotOpened + std::string(error.what()));
        return false;
    }
}

std::uint32_t Controller::databasePassword() {
    const std::uint32_t value = m_setting.readPassword();
    if (!m_warnedReadable && m_setting.readableByOthers && m_setting.readableByOthers()) {
        m_warnedReadable = true;
        m_view.appendLog(replaced(m_setting.readableWarning, "%FILE%", m_setting.path));
    }
    return value;
}

int Controller::testDatabase(const std::string& databasePath) {
    const std::string password = std::to_string(databasePassword());
    m_connection.setConnectionString(jet::buildConnectionString(databasePath, password));
    int result = 0;
    try {
        m_connection.open();
        m_view.appendLog("Database open !");
        result = 1;
    } catch (...) {
        m_connection.close();
        throw;
    }
    m_connection.close();
    return result;
}

Controller::MainUser Controller::readMainUser() {
    // Only for the preview: the run reads the main user again after the pictures, and reports what fails
    // then.
    MainUser user;
    m_query.setSql(kMainUserQuery);
    try {
        m_query.open();
        if (!m_query.eof()) {
            user.found = true;
            user.logo = m_query.fieldAsString("uLogo");
            user.area = m_query.fieldAsString("uArea1");
        }
    } catch (const std::exception& error) {
        user.problem = error.what();
    }
    m_query.close();
    return user;
}

bool Controller::preview(const MainUser& user) {
    if (!m_folder->listPictures())
        return false;
    if (m_folder->resumingSwap() && swapResumeHolds())
        return true; // nothing is left to move, only the swap to finish
    cleanup::Preview preview(*m_folder);
    try {
        // A group of records at a time, their names announced first, so that their look-ups are fetched
        // ahead.
        constexpr std::size_t kGroup = 32;
        std::vector<std::string> pictures;
        std::vector<std::string> names;
        m_query.first();
        while (!m_query.eof()) {
            pictures.clear();
            names.clear();
            for (; pictures.size() < kGroup && !m_query.eof(); m_query.next()) {
                pictures.push_back(m_query.fieldAsString(kPictureColumn));
                names.push_back(pictures.back() + ".jpg");
                names.push_back(pictures.back() + "B.jpg");
            }
            preview.expect(names);
            for (std::size_t i = 0; i < pictures.size(); ++i)
                if (preview.acceptName(pictures[i])) {
                    preview.movePicture(names[2 * i]);
                    preview.movePicture(names[2 * i + 1]);
                }
        }
        using Result = cleanup::Step::Result;
        Result logo = Result::None;
        Result area = Result::None;
        if (user.found) {
            logo = preview.copyUserPicture(user.logo).result;
            area = preview.copyUserPicture(user.area).result;
        }
        preview.end(mainUserClause(user, logo, area));
    } catch (const std::exception& error) {
        preview.end();
        m_view.appendLog(std::string("The preview is incomplete: ") + error.what());
    }
    // Said before Start, so that nobody learns it only once every picture has moved, or never: a logo left
    // out of Foto is missing from the site.
    if (!user.problem.empty())
        m_view.appendLog(replaced(kMainUserUnreadable, "%REASON%", user.problem));
    else if (!user.found)
        m_view.appendLog(kNoMainUser);
    m_query.first();
    return true;
}

// Whether the pictures are where a swap cut off after the moves leaves them (see
// Inspection::confirmSwapResume); when not, the preview goes on as it would without the markers.
bool Controller::swapResumeHolds() {
    try {
        for (m_query.first(); !m_query.eof(); m_query.next()) {
            const std::string picture = m_query.fieldAsString(kPictureColumn);
            if (cleanup::isPlainFileName(picture) && (!m_folder->confirmSwapResume(picture + ".jpg") ||
                                                      !m_folder->confirmSwapResume(picture + "B.jpg"))) {
                m_query.first();
                return false;
            }
        }
    } catch (const std::exception& error) {
        m_view.appendLog(std::string("The preview is incomplete: ") + error.what());
    }
    m_query.first();
    return true;
}

std::string Controller::mainUserClause(const MainUser& user, cleanup::Step::Result logo,
                                       cleanup::Step::Result area) const {
    using Result = cleanup::Step::Result;
    if (!user.problem.empty())
        return ", and the main user cannot be read";
    if (!user.found)
        return ", and there is no main user";
    const bool logoCopied = logo == Result::Moved;
    const bool areaCopied = area == Result::Moved;
    const bool logoRefused = logo == Result::Refused;
    const bool areaRefused = area == Result::Refused;
    // A refused one is there, and the "Cannot copy:" line after says why the run will leave it.
    if (logoCopied && areaRefused)
        return ", and the main user's logo is copied, but the area picture cannot be";
    if (areaCopied && logoRefused)
        return ", and the main user's area picture is copied, but the logo cannot be";
    if (logoRefused && areaRefused)
        return ", and neither the main user's logo nor area picture can be copied";
    if (logoRefused)
        return ", and the main user's logo cannot be copied";
    if (areaRefused)
        return ", and the main user's area picture cannot be copied";
    if (logoCopied && areaCopied)
        return ", and the main user's logo and area picture are copied";
    if (logoCopied)
        return ", and the main user's logo is copied";
    if (areaCopied)
        return ", and the main user's area picture is copied";
    return ", and neither the main user's logo nor area picture is there to copy";
}

void Controller::run() {
    m_view.enableStart(false);
    m_running = true;
    m_runStart = Clock::now();
    handle([this] { clean(); });
    m_running = false;
}

void Controller::clean() {
    if (m_folder->databaseChanged())
        throw cleanup::Error(kDatabaseChangedAtStart);
    m_run = std::make_unique<cleanup::Run>(*m_folder);
    m_run->begin();
    if (m_run->resumingSwap()) {
        // The moves were made by the run that was cut off in the middle of the swap.
        m_run->swapDirectories();
        closeConnection();
        m_view.showPanel({});
        return;
    }
    if (!moveRecords())
        return;
    // A stop asked for after the last record still comes before the main user's pictures and the swap.
    if (m_stopRequested) {
        stopAfter(m_records, m_records);
        return;
    }
    copyMainUserPictures();
    if (m_stopRequested) {
        stopAfter(m_records, m_records);
        return;
    }
    finishRun();
}

bool Controller::moveRecords() {
    m_query.first();
    const int total = m_query.recordCount();
    m_records = total;
    m_view.setProgressMaximum(total);
    m_lastNote = Clock::now();
    for (int done = 0; !m_query.eof(); ++done) {
        breathe();
        // A stop asked for while the window breathed takes effect between two records, never inside one.
        if (m_stopRequested) {
            stopAfter(done, total);
            return false;
        }
        noteProgress(done, total);
        // Nine tenths in, the moves so far go to the disk beside the last tenth, which the first durable
        // step after the moves would otherwise wait for whole (on a journaled file system, every rename).
        if (done == total - total / 10 && total >= kEarlyCommitRecords)
            m_run->commitMovesSoFar();
        m_view.setProgressPosition(m_query.recNo());
        const std::string picture = m_query.fieldAsString(kPictureColumn);
        if (m_run->acceptName(picture)) {
            m_run->movePicture(picture + ".jpg", cleanup::Picture::Small);
            breathe();
            m_run->movePicture(picture + "B.jpg", cleanup::Picture::Big);
        }
        breathe();
        m_query.next();
    }
    m_view.setProgressNote({});
    return true;
}

void Controller::stopAfter(int done, int total) {
    m_query.close();
    closeConnection();
    m_stopped = true;
    m_view.setProgressNote({});
    m_view.appendLog("Stopped after " + std::to_string(done) + " of " +
                     cleanup::counted(total, "record", "records") +
                     ": FotoNew keeps what was moved; start the tool again to finish.");
}

void Controller::copyMainUserPictures() {
    m_query.close();
    if (m_folder->databaseChanged())
        throw cleanup::Error(kDatabaseChangedDuringRun);
    m_query.setSql(kMainUserQuery);
    m_query.open();
    if (!m_query.eof()) {
        m_run->copyUserPicture(m_query.fieldAsString("uLogo"), cleanup::Picture::Logo);
        m_run->copyUserPicture(m_query.fieldAsString("uArea1"), cleanup::Picture::Area);
    }
    m_query.close();
    breathe(true);
}

void Controller::finishRun() {
    m_run->finish("; the run took " + durationText(Clock::now() - m_runStart));
    m_run->swapDirectories();
    closeConnection();
    m_view.showPanel(panelDetail());
}

std::string Controller::panelDetail() const {
    // What an operator who looks only at the panel must not miss.
    const cleanup::Summary& summary = m_run->summary();
    const int missing = summary.notFound;
    const int already = summary.alreadyMoved;
    if (missing == 0 && already == 0)
        return {};
    const auto verb = [](int count) { return count == 1 ? " was" : " were"; };
    std::string detail;
    if (missing > 0)
        detail = cleanup::counted(missing, "named picture", "named pictures") + verb(missing) + " not found";
    if (missing > 0 && already > 0)
        detail += " and " + std::to_string(already) + verb(already) + " already in FotoNew";
    else if (already > 0)
        detail = cleanup::counted(already, "picture", "pictures") + verb(already) + " already in FotoNew";
    return detail + ": see the log";
}

void Controller::close() {
    handle([this] { closeConnection(); });
}

void Controller::closeConnection() {
    if (m_connection.connected())
        m_connection.close();
}

void Controller::requestStop() {
    if (m_running)
        m_stopRequested = true;
}

void Controller::breathe(bool always) {
    // Events are handled at most every few milliseconds: a screen refresh is 16 ms, and asking the event loop
    // three times a record costs more than the file moves themselves.
    const Clock::time_point now = paceNow();
    if (!always && now - m_lastBreath < kBreathInterval)
        return;
    m_view.breathe();
    m_lastBreath = paceNow();
}

void Controller::noteProgress(int done, int total) {
    const Clock::time_point now = paceNow();
    if (done == 0 || now - m_lastNote < kNoteInterval)
        return;
    m_lastNote = now;
    // The pace so far, applied to what is left.
    const double seconds = std::chrono::duration<double>(now - m_runStart).count();
    const long left = std::lround(std::ceil(seconds / done * (total - done)));
    m_view.setProgressNote(std::to_string(done) + " of " + cleanup::counted(total, "record", "records") +
                           ", about " + std::to_string(left) + " s left");
}

} // namespace control
