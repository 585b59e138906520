// The clean-up on the file systems data folders come on from Windows servers, each one a row: ext4, tmpfs,
// exFAT, NTFS (case-sensitive, and through ignore_case), FAT32 and a Samba share that matches names without
// regard to letter case. On each: a typical run, names in other letter case than the database's, names over
// 255 bytes where the file system holds them, and a run killed in the middle of the moves and started again;
// on FAT32 also a volume Windows wrote, with names beyond ASCII. nimbrelAutorun is installed in the data
// folder on the mount and run from there, as the tool is on a server. A row that cannot be mounted here skips
// with the reason. Needs root; everything mounted or started is ended by the end of each row, which checks
// so.
#include "cleanup/cleanupRun.h"
#include "fsops/fileOps.h"
#include "killSite.h"
#include "siteBuilder.h"
#include "siteMount.h"
#include "support/listCompare.h"
#include "support/siteCensus.h"
#include "toolRun.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "4000000123";
constexpr double kRunTimeoutSeconds = 300;

struct Row {
    const char* name;
    SiteMount::Kind kind;
    int megabytes;
    int extraRecords; // the typical run: generated records besides the written-out ones
    int killRecords;  // the interrupted run: records of its folder; 0 where it is too slow to interrupt
};

// Sizes keep each row within seconds. fusefat creates a file in a directory of a couple of hundred in about
// 0.2 s (placing a folder of 225 files took 44 s, the run on it 6 s), so FAT32 gets a folder of tens of files
// and no interrupted run; the fast ones get enough files that the kill lands in the middle of the moves.
const Row kRows[] = {
    {"ext4 (loop device)", SiteMount::Kind::Ext4, 64, 100, 1500},
    {"tmpfs", SiteMount::Kind::Tmpfs, 64, 100, 1500},
    {"exFAT (exfat-fuse)", SiteMount::Kind::ExFat, 64, 100, 300},
    {"NTFS (ntfs-3g)", SiteMount::Kind::Ntfs, 64, 100, 300},
    {"NTFS ignore_case (lowntfs-3g)", SiteMount::Kind::NtfsIgnoringCase, 64, 100, 300},
    {"FAT32 (fusefat)", SiteMount::Kind::Fat32, 64, 10, 0},
    {"SMB share (smbd, case sensitive = no; smbnetfs)", SiteMount::Kind::Samba, 0, 100, 120},
};

// What a file system does with names and with what a copy keeps, found out on it.
struct Capabilities {
    bool bothCases = false;  // "x" and "X" are two files
    bool nonAscii = false;   // a name beyond ASCII can be written
    bool linkMoves = false;  // a rename cannot be told not to replace, so a move links, then unlinks
    QStringList unkept;      // what a copy cannot keep there, with the system's reason
    QString longNameRefused; // why a name of 404 bytes cannot be written; empty when it can
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// 200 x "č": with an extension a name of 204 characters, which NTFS and exFAT hold, and 404 bytes of UTF-8,
// which ext4 and tmpfs (255 bytes) do not.
const std::string kLongStem = repeated("\xc4\x8d", 200);

Capabilities probe(const std::string& dir) {
    Capabilities can;
    const std::string probes = dir + "/.probe";
    fs::create_directories(probes);
    auto create = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    can.bothCases = create(probes + "/case.probe") && create(probes + "/CASE.PROBE") &&
                    std::distance(fs::directory_iterator(probes), fs::directory_iterator()) == 2;
    can.nonAscii = create(probes + "/\xc5\x99"
                                   "eka.probe");
    if (create(probes + "/move.probe") &&
        ::renameat2(AT_FDCWD, (probes + "/move.probe").c_str(), AT_FDCWD, (probes + "/moved.probe").c_str(),
                    RENAME_NOREPLACE) != 0 &&
        errno == EINVAL)
        can.linkMoves = ::link((probes + "/move.probe").c_str(), (probes + "/linked.probe").c_str()) == 0;
    const int fd = ::open((probes + "/kept.probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        if (::fchmod(fd, 0640) != 0)
            can.unkept << QStringLiteral("permission bits (fchmod: %1)")
                              .arg(QString::fromUtf8(std::strerror(errno)));
        if (::futimens(fd, times) != 0)
            can.unkept << QStringLiteral("modification time (futimens: %1)")
                              .arg(QString::fromUtf8(std::strerror(errno)));
        ::close(fd);
    }
    // Last: through smbnetfs, a name longer than the server's file system holds fails with EIO, and so does
    // every change on the share for a few seconds after, which the probe waits out.
    if (!create(probes + "/" + kLongStem + ".probe")) {
        const int err = errno;
        can.longNameRefused = QStringLiteral("open: %1").arg(QString::fromUtf8(std::strerror(err)));
        for (int wait = 0; err == EIO && wait < 300 && !create(probes + "/answers.probe"); ++wait)
            ::usleep(50000);
    }
    fs::remove_all(probes);
    return can;
}

// A data folder: the database naming `named`, the main user's logo and area picture, the setting.
struct Folder {
    std::vector<std::string> named;
    std::string logo; // as the database names them
    std::string area;
    std::vector<std::string> onMount = {}; // files of Foto whose names the local disk cannot hold
};

void writeFolder(site::SiteBuilder& site, const Folder& folder, const std::vector<std::string>& files) {
    for (const std::string& file : files)
        site.writeFile("Foto/" + file, site::SiteBuilder::contentFor(file));
    std::vector<jetwrite::Value> names(folder.named.begin(), folder.named.end());
    site.writeDatabase({site::SiteBuilder::fotoTable(names),
                        site::SiteBuilder::userTable({{"", "", 0}, {folder.logo, folder.area, 1}})},
                       kPassword);
    site.writeSettings(kPassword);
}

// Named pictures with both files, one with only its small file, one with none, one named twice, names no
// Windows volume can hold (a time, a line break pasted from a form), files no record names, and `extra`
// generated records.
Folder typicalFolder(site::SiteBuilder& site, int extra, bool nonAscii) {
    Folder folder{
        {"car12", "dum", "jenmala", "chybi", "dum", "10:30 Start", "Kolo\r\n"}, "logo.gif", "area.jpg"};
    std::vector<std::string> files{"car12.jpg", "car12B.jpg", "dum.jpg",   "dumB.jpg", "jenmala.jpg",
                                   "stary.jpg", "staryB.jpg", "Thumbs.db", "area.jpg"};
    if (nonAscii) {
        folder.named.push_back("\xc5\x99"
                               "eka7");
        files.insert(files.end(), {"\xc5\x99"
                                   "eka7.jpg",
                                   "\xc5\x99"
                                   "eka7B.jpg"});
    }
    for (int i = 0; i < extra; ++i) {
        const std::string name = "g" + std::to_string(1000 + i);
        folder.named.push_back(name);
        files.insert(files.end(), {name + ".jpg", name + "B.jpg"});
    }
    writeFolder(site, folder, files);
    // Large enough that its copy takes more than one write.
    site.writeFile("Foto/logo.gif", std::string(300000, 'L'));
    return folder;
}

// Pictures, logo included, in other letter case than the database writes them; where the file system can
// hold two names that differ only in case, a named picture that two files match.
Folder caseFolder(site::SiteBuilder& site, bool bothCases) {
    Folder folder{{"Kolo", "auto"}, "Logo.GIF", "area.jpg"};
    std::vector<std::string> files{"kolo.jpg", "KOLOB.JPG", "auto.jpg", "autoB.jpg",
                                   "old.jpg",  "logo.gif",  "area.jpg"};
    if (bothCases) {
        folder.named.push_back("Dvoje");
        files.insert(files.end(), {"dvoje.jpg", "DVOJE.jpg"});
    }
    writeFolder(site, folder, files);
    return folder;
}

// Names of 204 characters, 404 and 405 bytes of UTF-8: a named picture, the area picture and a file no record
// names, there only where the file system holds such names; beside them a picture and the logo with short
// names, after the long one in the database.
Folder longNameFolder(site::SiteBuilder& site, bool holdsLongNames) {
    Folder folder{{kLongStem, "car12"}, "logo.gif", repeated("\xc5\xbe", 200) + ".jpg"};
    if (holdsLongNames)
        folder.onMount = {kLongStem + ".jpg", kLongStem + "B.jpg", folder.area,
                          repeated("\xc5\x99", 200) + ".jpg"};
    writeFolder(site, folder, {"car12.jpg", "car12B.jpg", "logo.gif"});
    return folder;
}

// Builds a data folder on local disk, then copies it to `root` on the mount as a folder arrives on a server:
// fusefat cannot write the database in place, it refuses writes past the end of a file. Files whose names the
// local disk cannot hold are written on the mount.
template <class Build> Folder place(const std::string& root, Build build) {
    QTemporaryDir local;
    if (!local.isValid())
        throw std::runtime_error("no temporary directory");
    site::SiteBuilder site(local.path().toStdString() + "/site");
    const Folder folder = build(site);
    site::copyTree(site.root(), root);
    for (const std::string& file : folder.onMount) {
        const std::string path = root + "/Foto/" + file;
        std::ofstream out(path, std::ios::binary);
        out << site::SiteBuilder::contentFor(file);
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    return folder;
}

// Prints every problem and gives a one-line summary for the failure message, which QTest cuts at about a
// thousand characters. Empty, and prints nothing, when there are none.
QString summary(const QStringList& problems) {
    for (const QString& problem : problems)
        qWarning("%s", qPrintable(problem));
    if (problems.isEmpty())
        return {};
    return QStringLiteral("%1 problem(s), printed above; the first: %2")
        .arg(problems.size())
        .arg(problems.first().section(QLatin1Char('\n'), 0, 0));
}

// The lines in which the tool says what a copy could not keep.
// The names `dir` holds, sorted; none when it cannot be read.
QStringList namesIn(const std::string& dir) {
    QStringList found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        found << QString::fromStdString(entry.path().filename().string());
    found.sort();
    return found;
}

QStringList unkeptLines(const QStringList& log) {
    // A line that says an attribute of a file (its permissions, owner or time) is not kept.
    static const QRegularExpression mentions(
        QStringLiteral(
            "\\b(kept|keep|preserved?)\\b.*\\b(permissions?|mode|owner|modification time|times)\\b|"
            "\\b(permissions?|mode|owner|modification time|times)\\b.*\\b(kept|keep|preserved?)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const QString& line : log)
        if (!line.startsWith(QLatin1String("Copy ")) && !line.startsWith(QLatin1String("Summary:")) &&
            !line.startsWith(QLatin1Char('/')) && mentions.match(line).hasMatch())
            lines << line;
    return lines;
}

// The processes this one started that are still there: pid and "pid (name)".
std::vector<std::pair<pid_t, QString>> processesLeft() {
    std::vector<std::pair<pid_t, QString>> found;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == self)
            found.emplace_back(std::atoi(text.c_str()), QString::fromStdString(text.substr(0, close + 1)));
    }
    return found;
}

} // namespace

class FileSystemTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void typicalRun_data() { rows(); }
    void typicalRun();
    void namesInOtherCase_data() { rows(); }
    void namesInOtherCase();
    void longNames_data() { rows(); }
    void longNames();
    void interruptedRun_data();
    void interruptedRun();
    void fat32NamesFromWindows();
    void fotoNewRefusedStaysWhenFilled();
    void copiesSayWhatTheyCouldNotKeep();
    void swapCutOffIsFinished_data() { rows(); }
    void swapCutOffIsFinished();
    void swapMarkersWithoutTheMovesAreIgnored_data() { rows(); }
    void swapMarkersWithoutTheMovesAreIgnored();

private:
    void rows();
    // Takes the row of the test function that runs; first thing in each.
    void fetchRow();
    const Row& row() const { return kRows[m_row]; }
    // ntfs-3g's ignore_case lists every name in lower case, whatever is stored.
    bool listsLowerCase() const { return row().kind == SiteMount::Kind::NtfsIgnoringCase; }
    // NTFS and exFAT hold names of 255 UTF-16 characters, which FUSE passes as up to 1024 bytes of UTF-8.
    // lowntfs-3g does not: it refuses to look up a name over 255 bytes (ENAMETOOLONG), whatever the volume
    // holds.
    bool holdsLongNames() const {
        return row().kind == SiteMount::Kind::ExFat || row().kind == SiteMount::Kind::Ntfs;
    }
    // Mounts the row's file system in a directory of its own; false (and the reason in m_skip) when that
    // cannot be done here.
    bool mount(std::unique_ptr<SiteMount>& disk, const char* scenario);

    // One run of the tool on the row's file system: what the file system can do, the run, and what is wrong
    // with the folder afterwards (the success panel missing first).
    struct Checked {
        Capabilities can;
        ToolRun run;
        QStringList problems;
    };
    using MakeFolder = std::function<Folder(site::SiteBuilder&, const Capabilities&)>;
    // Mounts the row's file system, places the folder `make` builds for what it can hold, runs the tool on it
    // and takes the census of a finished run. False when the file system cannot be mounted here (m_skip says
    // why) or cannot be remounted (checked.problems says why).
    bool runOnce(const char* scenario, const MakeFolder& make, Checked& checked);
    // Ends a step of the row: its time goes into the row's line.
    void phase(const char* name);

    QTemporaryDir m_work{QDir::tempPath() + QStringLiteral("/nimbrel-filesystems-XXXXXX")};
    QElapsedTimer m_clock;
    QElapsedTimer m_phaseClock;
    std::string m_phases; // how long each step of the row took
    QString m_skip;
    int m_row = 0;
    std::map<int, std::string> m_how; // by row
    std::vector<std::string> m_times; // one line a row and scenario
};

void FileSystemTest::initTestCase() {
    QVERIFY(m_work.isValid());
    if (::geteuid() != 0)
        QSKIP("mounting file systems needs root (the suite runs as root in CI)");
    ScratchMount::isolate();
}

void FileSystemTest::interruptedRun_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("hook"); // empty: killed once FotoNew holds a third of the pictures
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        QTest::addRow("%s, killed once a third is moved", kRows[i].name) << int(i) << QString();
        // Where a move is a link and an unlink (NTFS through FUSE), also right between the two.
        if (kRows[i].kind == SiteMount::Kind::Ntfs || kRows[i].kind == SiteMount::Kind::NtfsIgnoringCase)
            QTest::addRow("%s, killed between link and unlink", kRows[i].name)
                << int(i) << QStringLiteral("file-linked");
    }
}

void FileSystemTest::rows() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        QTest::newRow(kRows[i].name) << int(i);
}

void FileSystemTest::fetchRow() {
    QFETCH(int, row);
    m_row = row;
}

void FileSystemTest::init() {
    m_skip.clear();
    m_row = 0;
    m_phases.clear();
    m_clock.start();
    m_phaseClock.start();
}

bool FileSystemTest::mount(std::unique_ptr<SiteMount>& disk, const char* scenario) {
    const std::string dir = m_work.path().toStdString() + "/" + scenario + "-" + std::to_string(m_row);
    fs::create_directories(dir);
    disk = std::make_unique<SiteMount>(row().kind, dir, row().megabytes);
    if (!disk->mounted()) {
        m_skip = QStringLiteral("cannot be mounted here: %1").arg(QString::fromStdString(disk->error()));
        return false;
    }
    m_how[m_row] = disk->how();
    return true;
}

void FileSystemTest::phase(const char* name) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%s %.1f s", m_phases.empty() ? "" : ", ", name,
                  m_phaseClock.restart() / 1000.0);
    m_phases += text;
}

void FileSystemTest::cleanup() {
    const double seconds = m_clock.elapsed() / 1000.0;
    const char* outcome = QTest::currentTestFailed() ? "FAILED" : m_skip.isEmpty() ? "passed" : "skipped";
    char line[512];
    std::snprintf(line, sizeof line, "%-16s %-72s %6.1f s  %-7s %s", QTest::currentTestFunction(),
                  QTest::currentDataTag() ? QTest::currentDataTag() : "", seconds, outcome,
                  m_phases.empty() ? "" : ("(" + m_phases + ")").c_str());
    m_times.push_back(line);
    qInfo("%s", line);

    // Everything the row mounted or started has ended with it; what has not is ended now, and fails the row.
    const std::vector<std::string> left = SiteMount::mountsUnder(m_work.path().toStdString());
    for (const std::string& mount : left) {
        std::istringstream fields(mount);
        std::string source, point;
        fields >> source >> point;
        ::umount2(point.c_str(), MNT_DETACH);
    }
    QStringList running;
    for (const auto& [pid, name] : processesLeft()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        running << name;
    }
    if (!left.empty())
        QFAIL(qPrintable(QStringLiteral("left mounted: ") + QString::fromStdString(left.front())));
    if (!running.isEmpty())
        QFAIL(qPrintable(QStringLiteral("left running: ") + running.join(QLatin1String(", "))));
}

void FileSystemTest::cleanupTestCase() {
    if (!m_how.empty()) {
        qInfo("How each file system was mounted:");
        for (const auto& [index, how] : m_how)
            qInfo("  %-50s %s", kRows[index].name, how.c_str());
    }
    if (!m_times.empty()) {
        qInfo("Time of each row:");
        for (const std::string& line : m_times)
            qInfo("  %s", line.c_str());
    }
    QVERIFY(SiteMount::mountsUnder(m_work.path().toStdString()).empty());
}

bool FileSystemTest::runOnce(const char* scenario, const MakeFolder& make, Checked& checked) {
    std::unique_ptr<SiteMount> disk;
    if (!mount(disk, scenario))
        return false;
    phase("mount");
    checked.can = probe(disk->root());
    const std::string root = disk->root() + "/site";
    auto shown = [&](SiteMount::View view) {
        if (!disk->show(view))
            checked.problems << QStringLiteral("remount: ") + QString::fromStdString(disk->error());
        return checked.problems.isEmpty();
    };
    if (!shown(SiteMount::View::Stored))
        return false;
    const Folder folder = place(root, [&](site::SiteBuilder& site) { return make(site, checked.can); });
    // Where the listing folds every name, the tool cannot learn a name's letter case: a file may take the
    // database's spelling there, and only what the names fold to can be checked.
    const SiteCensus census(root, folder.named, folder.logo, folder.area, listsLowerCase());
    phase("folder");
    if (!shown(SiteMount::View::Tool))
        return false;
    runTool(root, checked.run, kRunTimeoutSeconds);
    phase("run");
    if (!shown(SiteMount::View::Stored))
        return false;
    checked.problems = census.finished();
    phase("census");
    if (!checked.run.succeeded())
        checked.problems.prepend(QStringLiteral("no success panel: ") + checked.run.describe());
    return true;
}

// Foto ends with exactly the named pictures that existed and copies of the logo and area picture, Foto-Old
// with the rest (the logo and area originals too), FotoNew is gone, no content changed, the success panel
// shows; where the file system cannot keep what a copy should (FAT's permission bits), the copy is made all
// the same and one log line says what was not kept.
void FileSystemTest::typicalRun() {
    fetchRow();
    Checked checked;
    const bool ran = runOnce(
        "typical",
        [this](site::SiteBuilder& site, const Capabilities& can) {
            return typicalFolder(site, row().extraRecords, can.nonAscii);
        },
        checked);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QVERIFY2(ran, qPrintable(checked.problems.join(QLatin1Char('\n'))));

    const QStringList unkept = unkeptLines(checked.run.log());
    if (checked.can.unkept.isEmpty() && !unkept.isEmpty())
        checked.problems << QStringLiteral("the log says something was not kept, where everything can be: ") +
                                unkept.join(QLatin1String(" | "));
    if (!checked.can.unkept.isEmpty() && unkept.size() != 1)
        checked.problems << QStringLiteral(
                                "%1 log lines say what a copy could not keep, one should (this file "
                                "system cannot keep: %2): %3")
                                .arg(unkept.size())
                                .arg(checked.can.unkept.join(QLatin1String(", ")),
                                     unkept.join(QLatin1String(" | ")));
    // A share's locks stay with the mount that took them: the log says so there, and only there.
    const bool share = row().kind == SiteMount::Kind::Samba;
    const QString log = checked.run.log().join(QLatin1Char('\n'));
    if (log.contains(QLatin1String("This folder is on a network share (fuse.smbnetfs)")) != share)
        checked.problems << QStringLiteral("the line about the lock on a network share is %1")
                                .arg(share ? QStringLiteral("missing") : QStringLiteral("there"));
    QVERIFY2(checked.problems.isEmpty(), qPrintable(summary(checked.problems)));
}

// The database says "Kolo", Foto holds "kolo.jpg" and "KOLOB.JPG": both are moved and keep the names they
// have on disk, as the logo does ("Logo.GIF" in the database, "logo.gif" on disk). Where the file system
// holds two files that match one name without regard to case, neither is taken and a log line says so.
void FileSystemTest::namesInOtherCase() {
    fetchRow();
    Checked checked;
    const bool ran = runOnce(
        "case",
        [](site::SiteBuilder& site, const Capabilities& can) { return caseFolder(site, can.bothCases); },
        checked);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QVERIFY2(ran, qPrintable(checked.problems.join(QLatin1Char('\n'))));

    if (checked.can.bothCases) {
        const QStringList log = checked.run.log();
        const bool said = std::any_of(log.begin(), log.end(), [](const QString& line) {
            return !line.startsWith(QLatin1String("Copy ")) && line.contains(QLatin1String("Dvoje")) &&
                   line.contains(QLatin1String("case"), Qt::CaseInsensitive);
        });
        if (!said)
            checked.problems << QStringLiteral("no log line says that two files match Dvoje.jpg:\n") +
                                    log.join(QLatin1Char('\n'));
    }
    QVERIFY2(checked.problems.isEmpty(), qPrintable(summary(checked.problems)));
}

// Every file below `dir` with its bytes, by its path relative to `dir`.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::end(it);
         it.increment(error))
        if (it->is_regular_file(error))
            files[fs::relative(it->path(), dir).string()] = readFile(it->path().string());
    return files;
}

// A FAT32 volume written by Windows holds names beyond ASCII. The FUSE FAT driver refuses to rename a file to
// such a name and removes it all the same, so Start refuses before anything moves, says why, and every file
// is there as it was.
void FileSystemTest::fat32NamesFromWindows() {
    QTemporaryDir local(m_work.path() + QStringLiteral("/windows-XXXXXX"));
    QVERIFY(local.isValid());
    const std::string written = local.path().toStdString() + "/site";
    {
        site::SiteBuilder site(written);
        typicalFolder(site, 3, true);
        site.writeFile("Foto/star\xc3\xa1 fotka.jpg",
                       site::SiteBuilder::contentFor("star\xc3\xa1 fotka.jpg"));
    }
    const std::string dir = m_work.path().toStdString() + "/fat32-windows";
    fs::create_directories(dir);
    SiteMount disk(SiteMount::Kind::Fat32, dir, 64, written);
    if (!disk.mounted()) {
        m_skip = QStringLiteral("cannot be mounted here: %1").arg(QString::fromStdString(disk.error()));
        QSKIP(qPrintable(m_skip));
    }
    const std::string root = disk.root() + "/site";
    const auto before = filesBelow(root + "/Foto");
    QVERIFY2(before.count("star\xc3\xa1 fotka.jpg") == 1, "the volume holds no name beyond ASCII");
    phase("mount");

    ToolRun run;
    runTool(root, run, kRunTimeoutSeconds);
    phase("run");
    QVERIFY2(!run.succeeded(), qPrintable(run.describe()));
    const QString log = run.log().join(QLatin1Char('\n'));
    QVERIFY2(
        log.contains(QStringLiteral("This file system loses a file it refuses to give a name beyond ASCII")),
        qPrintable(run.describe()));
    QVERIFY2(filesBelow(root + "/Foto") == before, qPrintable(run.describe()));
    QVERIFY(!fs::exists(root + "/FotoNew"));
    QVERIFY(!fs::exists(root + "/Foto-Old"));
}

// The same refusal, while someone puts a file into the FotoNew the run has just made: the run removes only
// the empty directory it made, so that one stays with the file in it, and the run knows it is there.
void FileSystemTest::fotoNewRefusedStaysWhenFilled() {
    QTemporaryDir local(m_work.path() + QStringLiteral("/windows-XXXXXX"));
    QVERIFY(local.isValid());
    const std::string written = local.path().toStdString() + "/site";
    {
        site::SiteBuilder site(written);
        typicalFolder(site, 3, true);
        site.writeFile("Foto/star\xc3\xa1 fotka.jpg",
                       site::SiteBuilder::contentFor("star\xc3\xa1 fotka.jpg"));
    }
    const std::string dir = m_work.path().toStdString() + "/fat32-filled";
    fs::create_directories(dir);
    SiteMount disk(SiteMount::Kind::Fat32, dir, 64, written);
    if (!disk.mounted()) {
        m_skip = QStringLiteral("cannot be mounted here: %1").arg(QString::fromStdString(disk.error()));
        QSKIP(qPrintable(m_skip));
    }
    const std::string root = disk.root() + "/site";
    const auto before = filesBelow(root + "/Foto");
    phase("mount");

    QStringList log;
    // The run says how it will swap once FotoNew is made, and refuses only after that.
    cleanup::Inspection folder(root + "/", [&](std::string_view line) {
        log << QString::fromUtf8(line.data(), qsizetype(line.size()));
        if (line.find("swapped one entry at a time") != std::string_view::npos)
            std::ofstream(root + "/FotoNew/late.jpg") << "late";
    });
    QVERIFY(folder.lockFolder());
    QVERIFY(folder.findFolder());
    QVERIFY(folder.listPictures());
    QVERIFY_THROWS_EXCEPTION(cleanup::Error, cleanup::Run(folder).begin());
    phase("run");
    const QString all = log.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QStringLiteral("FotoNew could not be removed again (rmdir(")), qPrintable(all));
    QVERIFY(std::as_const(folder).folder().fotoNew.isDirectory);
    QCOMPARE(filesBelow(root + "/FotoNew"), (std::map<std::string, std::string>{{"late.jpg", "late"}}));
    QVERIFY(filesBelow(root + "/Foto") == before);
}

// The FUSE FAT driver keeps no permission bits and no owner (fchmod and fchown: ENOSYS): a copy onto it,
// and a move onto it from another file system, are made whole all the same and say which attributes they
// could not keep, each once and with the system's answer. The modification time is kept.
void FileSystemTest::copiesSayWhatTheyCouldNotKeep() {
    const std::string dir = m_work.path().toStdString() + "/fat32-attributes";
    fs::create_directories(dir);
    SiteMount disk(SiteMount::Kind::Fat32, dir, 64);
    if (!disk.mounted()) {
        m_skip = QStringLiteral("cannot be mounted here: %1").arg(QString::fromStdString(disk.error()));
        QSKIP(qPrintable(m_skip));
    }
    QTemporaryDir local(m_work.path() + QStringLiteral("/local-XXXXXX"));
    QVERIFY(local.isValid());
    const std::string here = local.path().toStdString();
    std::ofstream(here + "/copied.jpg") << "copied bytes";
    std::ofstream(here + "/moved.jpg") << "moved bytes";
    fsops::Directory from, to;
    QVERIFY(fsops::Directory::open(here, from).ok());
    QVERIFY(fsops::Directory::open(disk.root(), to).ok());
    phase("mount");

    using Lost = std::vector<fsops::LostAttribute>;
    const fsops::Outcome copied = fsops::copyFileReplaceAt(from, "copied.jpg", to, "copied.jpg");
    QVERIFY2(copied.ok(), copied.reason.c_str());
    QVERIFY(copied.lostAttributes ==
            (Lost{{fsops::Attribute::PermissionBits,
                   "fchmod(" + to.pathOf("copied.jpg") + "): " + std::strerror(ENOSYS)}}));
    // Only root may give a file away, so only root misses the owner.
    const fsops::Outcome moved = fsops::moveFileAt(from, "moved.jpg", to, "moved.jpg");
    QVERIFY2(moved.ok(), moved.reason.c_str());
    Lost expected{{fsops::Attribute::PermissionBits,
                   "fchmod(" + to.pathOf("moved.jpg") + "): " + std::strerror(ENOSYS)}};
    if (::geteuid() == 0)
        expected.insert(expected.begin(), {fsops::Attribute::Owner, "fchown(" + to.pathOf("moved.jpg") +
                                                                        "): " + std::strerror(ENOSYS)});
    QVERIFY(moved.lostAttributes == expected);
    phase("copies");
    QCOMPARE(readFile(disk.root() + "/copied.jpg"), std::string("copied bytes"));
    QCOMPARE(readFile(disk.root() + "/moved.jpg"), std::string("moved bytes"));
    QVERIFY(!fs::exists(here + "/moved.jpg"));
}

// Pictures whose names take 404 bytes of UTF-8 and more (200 x "č" and ".jpg"), named first: where the file
// system holds such names (NTFS through ntfs-3g and exFAT do), they are moved, the area picture copied and
// the unnamed one left for Foto-Old, and not one is said to be missing. Where it cannot (ext4, tmpfs, FAT
// through fusefat, NTFS through lowntfs-3g, the share on the work directory's disk), the database names them
// all the same, as after a copy from NTFS: they are missing, and the pictures after them move as ever.
void FileSystemTest::longNames() {
    fetchRow();
    Checked checked;
    const bool ran = runOnce(
        "long",
        [](site::SiteBuilder& site, const Capabilities& can) {
            return longNameFolder(site, can.longNameRefused.isEmpty());
        },
        checked);
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QVERIFY2(ran, qPrintable(checked.problems.join(QLatin1Char('\n'))));
    const QString& refused = checked.can.longNameRefused;
    if (holdsLongNames())
        QVERIFY2(
            refused.isEmpty(),
            qPrintable(QStringLiteral("this file system holds names of 255 UTF-16 characters, but a name "
                                      "of 404 bytes was refused: ") +
                       refused));
    if (!refused.isEmpty())
        qInfo("names of 404 bytes cannot be written here (%s): the database names pictures that cannot be "
              "there",
              qPrintable(refused));

    // Missing: only what the file system cannot hold.
    const QStringList log = checked.run.log();
    for (const QString& line : log)
        if ((line.startsWith(QLatin1String("Missing: ")) || line.startsWith(QLatin1String("Not found: "))) &&
            (refused.isEmpty() || line.section(QLatin1Char('/'), -1).toUtf8().size() <= NAME_MAX))
            checked.problems << QStringLiteral("the log says a picture is missing: ") + line;
    // Moved: the long picture's two files where they can be there, car12's two; missing where they cannot:
    // the long picture's two and the area picture. (Under ignore_case car12B.jpg is found as car12b.jpg.)
    const int moved = refused.isEmpty() ? 4 : 2;
    const int missing = refused.isEmpty() ? 0 : 3;
    const QString preview = QStringLiteral("Preview: %1 pictures to move").arg(moved);
    const QString previewMissing = QStringLiteral(", %1 named pictures missing, ").arg(missing);
    const QString summed =
        QStringLiteral("Summary: %1 pictures moved, 0 already in FotoNew, %2 named pictures not found, ")
            .arg(moved)
            .arg(missing);
    if (!std::any_of(log.begin(), log.end(), [&](const QString& line) {
            return line.startsWith(preview) && line.contains(previewMissing);
        }))
        checked.problems
            << QStringLiteral("no line \"%1...%2...\" in the log:\n").arg(preview, previewMissing) +
                   log.join(QLatin1Char('\n'));
    if (!std::any_of(log.begin(), log.end(), [&](const QString& line) { return line.startsWith(summed); }))
        checked.problems << QStringLiteral("no line \"%1...\" in the log:\n").arg(summed) +
                                log.join(QLatin1Char('\n'));
    QVERIFY2(checked.problems.isEmpty(), qPrintable(summary(checked.problems)));
}

// Killed with SIGKILL once a third of the pictures are moved (and, where a move links and then unlinks,
// right between the two), started again: the restart finishes, and every file is once in Foto or Foto-Old,
// unchanged.
void FileSystemTest::interruptedRun() {
    fetchRow();
    QFETCH(QString, hook);
    if (row().killRecords == 0) {
        m_skip = QStringLiteral("too slow for a folder big enough to interrupt in CI's time; exFAT takes the "
                                "same way of moving (rename after a check, no hard links)");
        QSKIP(qPrintable(m_skip));
    }
    std::unique_ptr<SiteMount> disk;
    if (!mount(disk, "interrupted"))
        QSKIP(qPrintable(m_skip));
    phase("mount");
    const Capabilities can = probe(disk->root());
    if (!hook.isEmpty() && !can.linkMoves) {
        m_skip = QStringLiteral("a move is one rename here, there is no moment between link and unlink");
        QSKIP(qPrintable(m_skip));
    }
    QVERIFY2(disk->show(SiteMount::View::Stored), disk->error().c_str());

    QTemporaryDir local(m_work.path() + QStringLiteral("/template-XXXXXX"));
    QVERIFY(local.isValid());
    bool viewsShown = true;
    KillSite::Options options;
    options.records = row().killRecords;
    options.logoBytes = 2u << 20;
    options.areaBytes = 256u << 10;
    options.nonAsciiNames = can.nonAscii;
    options.ignoreLetterCase = listsLowerCase();
    options.roundsDir = disk->root();
    options.beforeStarts = [&] { viewsShown = disk->show(SiteMount::View::Tool) && viewsShown; };
    options.beforeChecks = [&] { viewsShown = disk->show(SiteMount::View::Stored) && viewsShown; };
    // A file system that fails under the rounds (a share answering EIO) fails this row with its reason; the
    // other rows still run.
    std::unique_ptr<KillSite> made;
    KillOutcome outcome;
    try {
        made = std::make_unique<KillSite>(local.path().toStdString(), NIMBREL_AUTORUN_PATH,
                                          NIMBREL_KILLPOINT_PATH, options);
        phase("template");
        // Every record names two files: a third of them moved is the middle of the moves. Counted in the
        // process, so the kill lands there however fast the file system is.
        const long third = options.records * 2 / 3;
        outcome =
            hook.isEmpty()
                ? made->round({"a third of the pictures moved", 0, "file-moved:" + std::to_string(third)})
                : made->round(
                      {"between link and unlink", 0, hook.toStdString() + ":" + std::to_string(third)});
    } catch (const std::exception& error) {
        QFAIL(qPrintable(QStringLiteral("the round could not be made: ") + QString::fromUtf8(error.what())));
    }
    phase("copy, two starts, census");
    qInfo("killed: %s (%s); second start: %s", outcome.killed ? "yes" : "no", outcome.phase.c_str(),
          outcome.secondEnd.c_str());
    QVERIFY2(viewsShown, disk->error().c_str());
    QVERIFY2(outcome.killed && outcome.phase == "moving the pictures",
             qPrintable(
                 QStringLiteral("the kill did not land in the moves: %1, %2")
                     .arg(QString::fromStdString(outcome.firstEnd), QString::fromStdString(outcome.phase))));
    QVERIFY2(outcome.held(), qPrintable(summary(outcome.problems)));
    QVERIFY2(outcome.untruths.isEmpty(), qPrintable(summary(outcome.untruths)));
}

// Where a renamed directory loses what it holds, the directories are swapped one entry at a time with a
// marker saying which half is under way: a run cut off there is finished by the next start, which moves
// nothing else. Elsewhere such a marker is no proof of a swap (see the clean-up's own tests).
void FileSystemTest::swapCutOffIsFinished() {
    fetchRow();
    if (row().kind != SiteMount::Kind::Fat32) {
        m_skip =
            QStringLiteral("renaming a directory keeps what it holds here, so no swap is made one entry at "
                           "a time");
        QSKIP(qPrintable(m_skip));
    }
    std::unique_ptr<SiteMount> disk;
    if (!mount(disk, "swap"))
        QSKIP(qPrintable(m_skip));
    const std::string root = disk->root() + "/site";
    try {
        place(root, [](site::SiteBuilder& site) {
            site.writeDatabase(
                {site::SiteBuilder::fotoTable({"a"}), site::SiteBuilder::userTable({{"logo.gif", ""}})},
                kPassword);
            site.writeSettings(kPassword);
            // Cut off while Foto was emptied into Foto-Old: the moves were all made.
            for (const char* name :
                 {"Foto/x.jpg", "Foto/sub/y.jpg", "Foto-Old/z.jpg", "FotoNew/a.jpg", "FotoNew/logo.gif"})
                site.writeFile(name, site::SiteBuilder::contentFor(name));
            return Folder{};
        });
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    fs::create_directory(root + "/.nimbrel-swap-1");
    phase("folder");
    ToolRun run;
    runTool(root, run, kRunTimeoutSeconds);
    phase("run");
    QVERIFY2(run.succeeded(), qPrintable(run.describe()));
    QVERIFY2(run.log().join('\n').contains(QStringLiteral("Start finishes the swap")), qPrintable(run.out));
    QCOMPARE(namesIn(root + "/Foto"), (QStringList{"a.jpg", "logo.gif"}));
    QCOMPARE(namesIn(root + "/Foto-Old"), (QStringList{"sub", "x.jpg", "z.jpg"}));
    QCOMPARE(namesIn(root + "/Foto-Old/sub"), QStringList{"y.jpg"});
    QVERIFY(!fs::exists(root + "/.nimbrel-swap-1"));
    QVERIFY(!fs::exists(root + "/FotoNew"));
}

// The markers are empty directories: whoever can write the folder can make them, with a Foto-Old and an
// empty FotoNew beside. Where a picture a record names is still in Foto alone, no run made the moves such a
// swap follows, and finishing "the swap" would empty Foto into Foto-Old and call that a tidy.
void FileSystemTest::swapMarkersWithoutTheMovesAreIgnored() {
    fetchRow();
    if (row().kind != SiteMount::Kind::Fat32) {
        m_skip =
            QStringLiteral("renaming a directory keeps what it holds here, so markers are never trusted");
        QSKIP(qPrintable(m_skip));
    }
    std::unique_ptr<SiteMount> disk;
    if (!mount(disk, "forged"))
        QSKIP(qPrintable(m_skip));
    const std::string root = disk->root() + "/site";
    try {
        place(root, [](site::SiteBuilder& site) {
            site.writeDatabase({site::SiteBuilder::fotoTable({"a"}), site::SiteBuilder::userTable({})},
                               kPassword);
            site.writeSettings(kPassword);
            for (const char* name : {"Foto/a.jpg", "Foto/aB.jpg", "Foto/x.jpg", "Foto-Old/z.jpg"})
                site.writeFile(name, site::SiteBuilder::contentFor(name));
            return Folder{};
        });
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    fs::create_directory(root + "/FotoNew");
    fs::create_directory(root + "/.nimbrel-swap-1");
    phase("folder");
    ToolRun run;
    runTool(root, run, kRunTimeoutSeconds);
    phase("run");
    QVERIFY2(!run.succeeded(), qPrintable(run.describe()));
    const QString log = run.log().join('\n');
    QVERIFY2(log.contains(QStringLiteral("but Foto still holds \"a.jpg\", a picture a record names")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("Foto-Old already exists")), qPrintable(run.out));
    QCOMPARE(namesIn(root + "/Foto"), (QStringList{"a.jpg", "aB.jpg", "x.jpg"}));
    QCOMPARE(namesIn(root + "/Foto-Old"), QStringList{"z.jpg"});
    QVERIFY(fs::exists(root + "/.nimbrel-swap-1"));
}

QTEST_GUILESS_MAIN(FileSystemTest)
#include "fileSystemTest.moc"
