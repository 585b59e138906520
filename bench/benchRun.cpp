// benchRun: how long the clean-up run takes and how much memory it needs on large data folders, next to four
// other ways of doing the same moves: the floor (floorMove: one renameat2 per file through two directory
// descriptors, nothing else), a bare C++ loop (bareMove), a Python script (pyMove.py) and a shell pipeline
// (shMove.sh); and, for information, the floor's loop renaming in the order the picture directory lists its
// names (floorMove --listing-order) rather than the database's. Prints seconds, ratios and peak memory beside
// the targets, and the file system the folders are on (its type, device and journal: the figures depend on
// the journal); it judges nothing, and ends with 0 whenever it could measure.
//
//   benchRun [--sizes RECORDS[:UNNAMED],...] [--repeat R] [--start-rounds S] [--work DIR]
//            [--only ours,floor,bare,python,shell,listed]
//            [--window-prefix "valgrind --tool=callgrind --toggle-collect=TfMain::btnRunClick*"]
//
// Sizes default to 10000:100000 and 100000:10000; 1000000:10000 is the large one, asked for with --sizes. For
// each size a data folder is built once as a template under DIR (default $TMPDIR, else /tmp): RECORDS picture
// records, each naming a small and a big file, UNNAMED further files no record names, and a main user with a
// logo and an area picture. Every contender then runs on its own fresh copy of it, made of hard links to the
// template's files: the moves only rename names, so the template stays as it was, which is checked after
// every run. The pictures are empty files: nothing reads them, and a file without data blocks is made and
// removed without writing or discarding any.
//
// A size runs R rounds, every contender once a round in an order that turns each round, and the figures are
// the medians of the rounds. Without --repeat a size runs 5 rounds, 3 when its first round took longer than
// 3 minutes, or 1 when longer than 15. Beside the ratio of two medians (the targets' figure) go the median of
// the ratios within each round, where both ran on the same machine at nearly the same time, and the ratio of
// their CPU times: on a shared or virtual machine the kernel's share of a rename swings from round to round,
// and those two show whether a ratio of medians moved with the machine or with the program. The window runs
// in a child process (this program again, with a hidden first argument) on Qt's offscreen platform, so the
// peak memory measured is the window's own, and times itself from show() to Start enabled (the first-show
// inspection) and from Start to the panel; --window-prefix runs that child under a profiler. --start-rounds S
// shows the window S times a round on the copy (S - 1 times without pressing Start, which leaves the folder
// as it was, then once more for the run): the start-up's median then comes from S times as many rounds, where
// a size has room for only one round of moves. Everything is removed at the end.
#include "app/dataModule.h"
#include "app/formMain.h"
#include "siteBuilder.h"
#include "ui/errorBox.h"
#include "ui/logLines.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowArgument = "--window";        // hidden: run the window on the data folder given
constexpr const char* kStartOnlyArgument = "--start-only"; // and after the window: only show it, no Start
constexpr const char* kPassword = "4000000123";
constexpr const char* kLogo = "logo.gif";
constexpr const char* kArea = "area.jpg";

// The targets the figures are printed beside (ratios are of median times).
constexpr double kTargetToFloor = 1.10; // Start to panel / floor
constexpr double kTargetToBare = 1.00;  // Start to panel / bare loop
constexpr double kTargetToPython = 0.85;
constexpr long kRatioTargetSizes[] = {100000, 1000000}; // the sizes the three ratios are for
struct PeakTarget {
    long records;
    double megabytes;
};
constexpr PeakTarget kPeakTargets[] = {{100000, 40}, {1000000, 160}}; // the window's peak, whole log kept
constexpr double kTargetStartSeconds = 1.2;                           // window shown to Start enabled
constexpr long kStartTargetSize = 1000000;
constexpr double kTargetGrowth = 1.1; // ratio to floor at the large size / ratio at the small one
constexpr long kGrowthBase = 10000;
constexpr long kGrowthTargetSize = 1000000;

// Rounds per size unless --repeat says otherwise: a size whose first round takes longer than
// kMediumRoundSeconds gets kMediumRounds, longer than kLongRoundSeconds that one round only.
constexpr int kDefaultRounds = 5;
constexpr int kMediumRounds = 3;
constexpr double kMediumRoundSeconds = 3 * 60;
constexpr double kLongRoundSeconds = 15 * 60;
// What one empty picture costs on disk: its entry in the template's Foto and, in a copy, in Foto and in
// FotoNew (directories do not shrink), with room to spare. The inode is the template's, shared by the copies.
constexpr double kBytesPerFile = 512;

struct Size {
    long records = 0;
    long unnamed = 0;
};

struct Options {
    std::vector<Size> sizes{{10000, 100000}, {100000, 10000}};
    std::optional<int> repeat; // rounds per size; none: kDefaultRounds where a round is short enough
    int startRounds = 1; // times the window is shown per round of ours (all but the last: start-up only)
    std::string work;
    std::set<std::string> only; // contender keys to run; empty: all
    QStringList windowPrefix;   // program and arguments the window's process is started under
};

[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string errnoText(const std::string& call, const std::string& path) {
    return call + "(" + path + "): " + std::strerror(errno);
}

// ---- The window, in the child process ----

// A figure of /proc/self/status in kilobytes ("VmHWM:" the peak), -1 when it is not there.
long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(key);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, key) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}

long peakKilobytes() {
    return statusKilobytes("VmHWM:");
}

double cpuSeconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// A call that fails at once and costs nothing, so that the run can be found in a system-call trace of the
// window's process (strace -f shows access("benchRun: Start pressed", F_OK) and so on).
void markTrace(const char* text) {
    (void)::access(text, F_OK);
}

// Prints key=value lines for the parent: startSeconds (from show() to Start enabled: the whole first-show
// inspection), seconds (from Start to the panel) and the user and system CPU time within them, peakKb,
// peakShownKb, fileKb (of the memory in use at the end, the pages of mapped files: the program and its
// libraries, which the system shares), started, panel, logLines, error (one per box). Without `pressStart`
// the window is only shown: the start-up alone, which leaves the folder as it was, so it can be measured
// again and again on one copy.
int runWindow(int argc, char** argv, const QString& root, bool pressStart) {
    QApplication application(argc, argv);
    QStringList boxes;
    ui::setErrorBoxPresenter([&boxes](QWidget*, const QString&, const QString& text) { boxes << text; });

    auto window = std::make_unique<TfMain>(root + QStringLiteral("/Tools/Nimbrel"));
    fMain = window.get();
    auto data = std::make_unique<TD>();
    D = data.get();
    QElapsedTimer shownClock;
    shownClock.start();
    window->show(); // runs the first-show inspection, which enables Start when the folder can be tidied
    const bool canStart = window->btnRun->isEnabled();
    const double startSeconds = double(shownClock.nsecsElapsed()) / 1e9;
    window->flushLog();
    const long peakShown = peakKilobytes();

    double seconds = 0;
    rusage before{}, after{};
    if (canStart && pressStart) {
        QElapsedTimer clock;
        ::getrusage(RUSAGE_SELF, &before);
        markTrace("benchRun: Start pressed");
        clock.start();
        window->btnRun->click(); // returns when the run has ended
        seconds = double(clock.nsecsElapsed()) / 1e9;
        markTrace("benchRun: run ended");
        ::getrusage(RUSAGE_SELF, &after);
    }
    // The user now looks at the whole log: let it reach the view and the window paint before measuring.
    window->flushLog();
    QCoreApplication::processEvents();

    std::printf("startSeconds=%.6f\n", startSeconds);
    std::printf("seconds=%.6f\n", seconds);
    std::printf("user=%.6f\n", cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime));
    std::printf("system=%.6f\n", cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime));
    std::printf("peakShownKb=%ld\n", peakShown);
    std::printf("peakKb=%ld\n", peakKilobytes());
    std::printf("fileKb=%ld\n", statusKilobytes("RssFile:"));
    std::printf("started=%d\n", canStart ? 1 : 0);
    std::printf("panel=%d\n", window->panGood->isVisible() ? 1 : 0);
    std::printf("logLines=%d\n", int(window->logLines().size()));
    for (const QString& box : boxes)
        std::printf("error=%s\n", qPrintable(QString(box).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    if (!canStart) {
        const QString log = QString::fromStdString(window->logLines().text());
        std::printf("error=Start stayed disabled; log: %s\n",
                    qPrintable(QString(log).replace(QLatin1Char('\n'), QStringLiteral(" | "))));
    }
    std::fflush(stdout);

    window->close();
    window.reset();
    fMain = nullptr;
    D = nullptr;
    return 0;
}

// ---- Building the data folders ----

std::string pictureName(long index) {
    char text[32];
    std::snprintf(text, sizeof text, "p%06ld", index + 1);
    return text;
}

// Pairs of pictures no record names any more, as they pile up over the years.
std::string unnamedFileName(long index) {
    char text[32];
    std::snprintf(text, sizeof text, "x%06ld%s", index / 2 + 1, index % 2 == 0 ? ".jpg" : "B.jpg");
    return text;
}

void writeFile(int dirFd, const std::string& dirPath, const std::string& name, const std::string& bytes) {
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(errnoText("open", dirPath + "/" + name));
    const bool written = bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    if (!written)
        fail(errnoText("write", dirPath + "/" + name));
}

// The template data folder at root, and the names file the other contenders read (one fFoto per line).
void buildTemplate(const std::string& root, const std::string& namesFile, const Size& size) {
    site::SiteBuilder site(root);
    jetwrite::Table pictures = site::SiteBuilder::fotoTable({});
    pictures.rowCount = std::size_t(size.records);
    pictures.generateRow = [](std::size_t i) {
        return jetwrite::Row{std::to_string(i + 1), pictureName(long(i)), "Picture " + std::to_string(i + 1)};
    };
    const jetwrite::Table users = site::SiteBuilder::userTable({{"", "", 0}, {kLogo, kArea, 1}});
    site.writeDatabase({pictures, users}, kPassword);
    site.writeSettings(kPassword);

    const std::string foto = site.fotoDir();
    const int dirFd = ::open(foto.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        fail(errnoText("open", foto));
    std::ofstream names(namesFile, std::ios::trunc);
    try {
        for (long i = 0; i < size.records; ++i) {
            const std::string name = pictureName(i);
            names << name << '\n';
            writeFile(dirFd, foto, name + ".jpg", {});
            writeFile(dirFd, foto, name + "B.jpg", {});
        }
        for (long i = 0; i < size.unnamed; ++i)
            writeFile(dirFd, foto, unnamedFileName(i), {});
        // These two are copied, so they have bytes to copy.
        writeFile(dirFd, foto, kLogo, site::SiteBuilder::contentFor(kLogo));
        writeFile(dirFd, foto, kArea, site::SiteBuilder::contentFor(kArea));
    } catch (...) {
        ::close(dirFd);
        throw;
    }
    ::close(dirFd);
    if (!names.flush())
        fail("cannot write " + namesFile);
}

void checkFreeSpace(const std::string& work, const Size& size) {
    struct statvfs vfs {};
    if (::statvfs(work.c_str(), &vfs) != 0)
        fail(errnoText("statvfs", work));
    const double files = double(2 * size.records + size.unnamed + 8);
    // The template and one copy exist at a time; the database takes up to two copies' worth of a record.
    const double needBytes = files * kBytesPerFile + 2 * double(size.records) * 200 + 64e6;
    const double freeBytes = double(vfs.f_bavail) * double(vfs.f_frsize);
    const double freeInodes = double(vfs.f_favail);
    if (freeBytes < needBytes || (vfs.f_files > 0 && freeInodes < files + 100))
        fail("not enough room in " + work + " for " + std::to_string(size.records) +
             " records: needs about " + std::to_string(long(needBytes / 1e6)) + " MB and " +
             std::to_string(long(files + 100)) + " inodes, has " + std::to_string(long(freeBytes / 1e6)) +
             " MB and " + std::to_string(long(freeInodes)) + " (use --work DIR)");
}

// ---- Running the contenders ----

struct ProcessOutput {
    bool ok = false;
    std::string problem;                       // why ok is false
    std::map<std::string, std::string> values; // key=value lines of its standard output
    std::vector<std::string> errors;           // its error= lines
};

ProcessOutput runProcess(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessOutput out;
    if (!process.waitForStarted(-1)) {
        out.problem = "cannot start " + program.toStdString() + ": " + process.errorString().toStdString();
        return out;
    }
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const std::string key = line.left(eq).toStdString();
        const std::string value = line.mid(eq + 1).toStdString();
        if (key == "error")
            out.errors.push_back(value);
        else
            out.values[key] = value;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
        out.problem =
            program.toStdString() + " ended with " +
            (process.exitStatus() == QProcess::NormalExit ? "exit code " + std::to_string(process.exitCode())
                                                          : std::string("a crash")) +
            (err.isEmpty() ? std::string() : ": " + err.right(400).toStdString());
        return out;
    }
    out.ok = true;
    return out;
}

double number(const ProcessOutput& out, const std::string& key, double otherwise = -1) {
    const auto it = out.values.find(key);
    return it == out.values.end() ? otherwise : std::strtod(it->second.c_str(), nullptr);
}

// ---- Fresh copies of the template ----

// A directory descriptor that closes itself.
class DirFd {
public:
    DirFd(int at, const std::string& name, const std::string& shown)
        : m_fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd < 0)
            fail(errnoText("open", shown));
    }
    ~DirFd() { ::close(m_fd); }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Fills the directory `to` with the entries of `from`: directories anew with the same permission bits,
// everything else as a hard link to the same inode. Costs one linkat() per file and no stat() where the
// directory listing gives the entry's type.
void linkEntries(int from, const std::string& fromPath, int to, const std::string& toPath) {
    const int listFd = ::dup(from);
    DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!listing) {
        if (listFd >= 0)
            ::close(listFd);
        fail(errnoText("opendir", fromPath));
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    ::rewinddir(listing); // the duplicate shares the offset of `from`
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                fail(errnoText("readdir", fromPath));
            return;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
            if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                fail(errnoText("stat", fromPath + "/" + name));
        }
        if (entry->d_type != DT_DIR && !(entry->d_type == DT_UNKNOWN && S_ISDIR(st.st_mode))) {
            if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0)
                fail(errnoText("link", toPath + "/" + name));
            continue;
        }
        if (::mkdirat(to, name.c_str(), st.st_mode & 07777) != 0)
            fail(errnoText("mkdir", toPath + "/" + name));
        const DirFd fromChild(from, name, fromPath + "/" + name);
        const DirFd toChild(to, name, toPath + "/" + name);
        linkEntries(fromChild.get(), fromPath + "/" + name, toChild.get(), toPath + "/" + name);
    }
}

// A fresh copy of the template at `to` made of hard links (see the top of this file).
void linkTree(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        fail(errnoText("stat", from));
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0)
        fail(errnoText("mkdir", to));
    const DirFd fromFd(AT_FDCWD, from, from);
    const DirFd toFd(AT_FDCWD, to, to);
    linkEntries(fromFd.get(), from, toFd.get(), to);
    // Writing back the copy's metadata must not land inside a contender's timing.
    ::sync();
}

using Fingerprint = std::map<std::string, std::string>;

std::string statText(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::string("missing: ") + std::strerror(errno);
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// What a run could have changed in the template, cheaply: the type, size and modification time of every
// directory and of every file except the pictures in Foto. A name added to, removed from or renamed in a
// directory changes that directory's time; the pictures share their inodes with every copy but are empty and
// only ever renamed, and the logo and area picture, which are copied, are looked at one by one.
void addFingerprint(const std::string& dir, const std::string& relative, Fingerprint& into) {
    into[relative] = statText(dir);
    if (relative == "/Foto") {
        for (const char* name : {kLogo, kArea})
            into[relative + "/" + name] = statText(dir + "/" + name);
        return;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            addFingerprint(dir + "/" + name, relative + "/" + name, into);
        else
            into[relative + "/" + name] = statText(dir + "/" + name);
    }
}

Fingerprint fingerprintOf(const std::string& templ) {
    Fingerprint print;
    addFingerprint(templ, "", print);
    return print;
}

// The entries of `before` that `after` lacks or has otherwise, as " NAME;" each.
std::string changesBetween(const Fingerprint& before, const Fingerprint& after) {
    std::string changes;
    for (const auto& [name, text] : before) {
        const auto it = after.find(name);
        if (it == after.end() || it->second != text)
            changes += " " + (name.empty() ? std::string("/") : name) + ";";
    }
    for (const auto& entry : after)
        if (before.count(entry.first) == 0)
            changes += " " + entry.first + " (new);";
    return changes;
}

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.insert(entry.path().filename().string());
    return names;
}

long countEntries(const std::string& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return -1;
    long n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

struct RunCheck {
    std::string problems; // empty when Foto and Foto-Old hold what they should
    long namedInFoto = 0; // the named pictures that ended up in Foto
};

// After our run: Foto holds exactly the named files plus the logo and area copies, Foto-Old the rest.
// Lists dir and adds " DIR: N files, M missing, K unexpected;" to problems unless it holds exactly `want`.
std::set<std::string> compareListing(const std::string& dir, const std::set<std::string>& want,
                                     std::string& problems) {
    const std::set<std::string> have = entriesOf(dir);
    long missing = 0, extra = 0;
    for (const std::string& name : want)
        missing += have.count(name) == 0;
    for (const std::string& name : have)
        extra += want.count(name) == 0;
    if (missing > 0 || extra > 0)
        problems += " " + fs::path(dir).filename().string() + ": " + std::to_string(have.size()) +
                    " files, " + std::to_string(missing) + " missing, " + std::to_string(extra) +
                    " unexpected;";
    return have;
}

std::set<std::string> namedFiles(const Size& size) {
    std::set<std::string> names;
    for (long i = 0; i < size.records; ++i) {
        names.insert(pictureName(i) + ".jpg");
        names.insert(pictureName(i) + "B.jpg");
    }
    return names;
}

std::set<std::string> unnamedFiles(const Size& size) {
    std::set<std::string> names;
    for (long i = 0; i < size.unnamed; ++i)
        names.insert(unnamedFileName(i));
    return names;
}

// The template's Foto, listed once when a size is done: every picture is still there under its name.
std::string checkTemplateFoto(const std::string& templ, const Size& size) {
    std::set<std::string> want = namedFiles(size);
    want.merge(unnamedFiles(size));
    want.insert({kLogo, kArea});
    std::string problems;
    compareListing(templ + "/Foto", want, problems);
    return problems;
}

RunCheck checkOurResult(const std::string& root, const Size& size) {
    std::set<std::string> wantFoto = namedFiles(size);
    wantFoto.insert({kLogo, kArea});
    std::set<std::string> wantOld = unnamedFiles(size);
    wantOld.insert({kLogo, kArea});

    RunCheck check;
    std::string& problems = check.problems;
    const std::set<std::string> foto = compareListing(root + "/Foto", wantFoto, problems);
    compareListing(root + "/Foto-Old", wantOld, problems);
    if (fs::exists(root + "/FotoNew"))
        problems += " FotoNew is still there;";
    for (const std::string& name : foto)
        check.namedInFoto += name != kLogo && name != kArea && wantFoto.count(name) > 0;
    return check;
}

// One figure over the rounds of a size.
class Rounds {
public:
    void add(double value) { m_values.push_back(value); }
    bool empty() const { return m_values.empty(); }
    std::size_t count() const { return m_values.size(); }
    // The middle value (with an even count, the mean of the two middle ones); -1 when there is none.
    double median() const {
        if (m_values.empty())
            return -1;
        std::vector<double> sorted = m_values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double least() const {
        return m_values.empty() ? -1 : *std::min_element(m_values.begin(), m_values.end());
    }
    double most() const {
        return m_values.empty() ? -1 : *std::max_element(m_values.begin(), m_values.end());
    }
    double last() const { return m_values.empty() ? -1 : m_values.back(); }

private:
    std::vector<double> m_values;
};

struct Contender {
    Contender(std::string key, std::string name) : key(std::move(key)), name(std::move(name)) {}

    std::string key; // as --only names it
    std::string name;
    std::optional<std::string> skipped; // why it did not run
    std::vector<std::string> notes;
    Rounds seconds;       // ours: from Start to the panel; the others: their loop
    Rounds userSeconds;   // the CPU time within `seconds`, in user space
    Rounds systemSeconds; // and in the kernel
    Rounds cpuSeconds;    // the two together, round by round
    Rounds exportSeconds; // shell: the database export part
    Rounds startSeconds;  // ours: from show() to Start enabled
    long moved = -1;
    const char* movedWhat = "files moved"; // what `moved` counts
    double peakMb = -1;                    // ours: the largest over the rounds, at the end, whole log kept
    double peakShownMb = -1;               // and before Start
    double fileMb = -1;                    // of the memory in use at the end, mapped files' pages
    long logLines = -1;
    std::optional<bool> held; // ours: whether Foto and Foto-Old held what they should

    bool measured() const { return !skipped && !seconds.empty(); }
    void addTimes(const ProcessOutput& out) {
        seconds.add(number(out, "seconds"));
        userSeconds.add(number(out, "user"));
        systemSeconds.add(number(out, "system"));
        if (number(out, "user") >= 0 && number(out, "system") >= 0)
            cpuSeconds.add(number(out, "user") + number(out, "system"));
    }
    void note(const std::string& text) {
        if (std::find(notes.begin(), notes.end(), text) == notes.end())
            notes.push_back(text);
    }
};

struct Paths {
    QString self;
    QString floorMove;
    QString bareMove;
    QString pyMove;
    QString shMove;
    QString python;    // empty: not found
    QString mdbExport; // empty: not found
};

void runOurs(Contender& c, const Paths& paths, const Options& options, const std::string& copy,
             const Size& size) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QStringList command = options.windowPrefix;
    command << paths.self << QString::fromUtf8(kWindowArgument) << QString::fromStdString(copy);
    const QString program = command.takeFirst();
    for (int shown = 1; shown < options.startRounds; ++shown) {
        const ProcessOutput startOnly =
            runProcess(program, QStringList(command) << QString::fromUtf8(kStartOnlyArgument), env);
        if (startOnly.ok && number(startOnly, "started") == 1)
            c.startSeconds.add(number(startOnly, "startSeconds"));
    }
    const ProcessOutput out = runProcess(program, command, env);
    for (const std::string& e : out.errors)
        c.note("error box: " + e);
    if (!out.ok) {
        c.note(out.problem);
        return;
    }
    if (number(out, "started") != 1)
        return;
    c.startSeconds.add(number(out, "startSeconds"));
    // A run that ended in an error box did not do the job: its time is no figure.
    if (number(out, "panel") != 1)
        c.note("the success panel was not shown");
    else
        c.addTimes(out);
    if (!options.windowPrefix.isEmpty())
        c.note("run under " + options.windowPrefix.join(QLatin1Char(' ')).toStdString() +
               ": its times are not ours");
    c.peakMb = std::max(c.peakMb, number(out, "peakKb") / 1024);
    c.peakShownMb = std::max(c.peakShownMb, number(out, "peakShownKb") / 1024);
    c.fileMb = std::max(c.fileMb, number(out, "fileKb") / 1024);
    c.logLines = long(number(out, "logLines"));
    const RunCheck check = checkOurResult(copy, size);
    c.held = (!c.held || *c.held) && check.problems.empty();
    if (!check.problems.empty())
        c.note("after the run:" + check.problems);
    c.moved = check.namedInFoto;
    c.movedWhat = "named files in Foto afterwards";
}

void runScript(Contender& c, const QString& program, const QStringList& arguments, const std::string& copy,
               const Size& size) {
    const ProcessOutput out = runProcess(program, arguments);
    if (!out.ok) {
        c.note(out.problem);
        return;
    }
    c.addTimes(out);
    if (out.values.count("export"))
        c.exportSeconds.add(number(out, "export"));
    c.moved = long(number(out, "moved"));
    const long inNew = countEntries(copy + "/FotoNew");
    if (c.moved != 2 * size.records || inNew != 2 * size.records)
        c.note("moved " + std::to_string(c.moved) + " files, FotoNew holds " + std::to_string(inNew) +
               " of " + std::to_string(2 * size.records));
}

// The CPUs this process may run on (fewer than the machine's when pinned with taskset).
long usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    return CPU_COUNT(&set);
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg has it.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen))
        return "unknown";
    return one + " " + five + " " + fifteen;
}

// "ext4 on /dev/loop3 (mounted at /tmp/x), journal 1024M": the file system `path` is on, from
// /proc/self/mountinfo, and for ext2/3/4 whether it keeps a journal and its size, as dumpe2fs tells them (or,
// without dumpe2fs, whether the kernel runs a journal for it).
std::string describeFileSystem(const std::string& path) {
    std::error_code ec;
    const std::string real = fs::canonical(path, ec).string();
    if (ec)
        return "unknown (" + path + ": " + ec.message() + ")";
    std::ifstream mounts("/proc/self/mountinfo");
    std::string type, source, mountPoint;
    for (std::string line; std::getline(mounts, line);) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        std::string fsType, fsSource;
        fields >> fsType >> fsSource;
        const bool inside = real == point || point == "/" ||
                            (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
        if (inside && point.size() >= mountPoint.size()) {
            mountPoint = point;
            type = fsType;
            source = fsSource;
        }
    }
    if (type.empty())
        return "unknown (not in /proc/self/mountinfo)";
    std::string text = type + " on " + source + " (mounted at " + mountPoint + ")";
    if (type != "ext4" && type != "ext3" && type != "ext2")
        return text;
    const QString dumpe2fs = QStandardPaths::findExecutable(
        QStringLiteral("dumpe2fs"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (!dumpe2fs.isEmpty()) {
        QProcess dump;
        dump.start(dumpe2fs, {QStringLiteral("-h"), QString::fromStdString(source)});
        if (dump.waitForFinished(-1) && dump.exitCode() == 0) {
            const QStringList lines =
                QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'));
            QString features, journal;
            for (const QString& line : lines) {
                if (line.startsWith(QLatin1String("Filesystem features:")))
                    features = line;
                else if (line.startsWith(QLatin1String("Journal size:")) ||
                         line.startsWith(QLatin1String("Total journal size:")))
                    journal = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
            }
            if (!features.contains(QLatin1String("has_journal")))
                return text + ", no journal";
            if (!journal.isEmpty())
                return text + ", journal " + journal.toStdString();
        }
    }
    // The kernel names the journal's thread here, or "<none>".
    std::ifstream task("/sys/fs/ext4/" + fs::path(source).filename().string() + "/journal_task");
    std::string thread;
    if (task >> thread)
        return text + (thread == "<none>" ? ", no journal" : ", journal of unknown size");
    return text + ", journal unknown";
}

// The bytes a data folder takes on disk: its directories and the files outside the picture directories. The
// pictures are empty, and the copies share every file with the template but for the logo and area picture's
// copies of a few bytes, so this is all a folder adds beyond its inodes, without a stat per picture.
double folderBytes(const std::string& dir, bool top = true) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return 0;
    double bytes = double(st.st_blocks) * 512;
    const std::string name = fs::path(dir).filename().string();
    if (!top && (name == "Foto" || name == "FotoNew" || name == "Foto-Old"))
        return bytes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string path = entry.path().string();
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            bytes += folderBytes(path, false);
        else if (::lstat(path.c_str(), &st) == 0)
            bytes += double(st.st_blocks) * 512;
    }
    return bytes;
}

struct SizeResult {
    Size size;
    std::vector<Contender> contenders; // ours, floor, bare, python, shell, listed
    // For each contender, ours' time over its time within each round both finished (ours' own: empty).
    std::vector<Rounds> roundRatios;
    int rounds = 0;
    std::string roundsNote; // why there were fewer rounds than the default
    double buildSeconds = 0;
    Rounds copySeconds;
    double allSeconds = 0; // building, copies, runs, checks and removal
    std::string loadAtStart;
    std::string loadAtEnd;
    std::string fileSystem;   // what the folders were on
    double templateBytes = 0; // on disk, beside one inode per file
    long templateFiles = 0;
    double copyBytes = 0;        // the most a copy took, with the directories its run made
    std::string templateChanges; // empty while the template is as it was built
};

SizeResult measureSize(const std::string& work, const Size& size, const Options& options,
                       const Paths& paths) {
    SizeResult result;
    result.size = size;
    result.loadAtStart = loadAverage();
    result.fileSystem = describeFileSystem(work);
    QElapsedTimer allClock;
    allClock.start();
    result.contenders = {Contender("ours", "ours (window)"), Contender("floor", "floor"),
                         Contender("bare", "bare loop"),     Contender("python", "python"),
                         Contender("shell", "shell"),        Contender("listed", "listing order")};
    Contender& ours = result.contenders[0];
    Contender& floor = result.contenders[1];
    Contender& bare = result.contenders[2];
    Contender& python = result.contenders[3];
    Contender& shell = result.contenders[4];
    Contender& listed = result.contenders[5];
    if (paths.python.isEmpty())
        python.skipped = "python3 not found";
    if (paths.mdbExport.isEmpty())
        shell.skipped = "mdb-export not found";
    for (Contender& c : result.contenders)
        if (!options.only.empty() && options.only.count(c.key) == 0)
            c.skipped = "not asked for";

    checkFreeSpace(work, size);
    const std::string dir = work + "/" + std::to_string(size.records);
    const std::string templ = dir + "/template";
    const std::string names = dir + "/names.txt";
    fs::create_directories(dir);
    std::printf("  building the data folder for %ld records and %ld unnamed files...\n", size.records,
                size.unnamed);
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    buildTemplate(templ, names, size);
    ::sync();
    result.buildSeconds = double(clock.elapsed()) / 1000;
    result.templateBytes = folderBytes(templ);
    result.templateFiles =
        2 * size.records + size.unnamed + 5; // the pictures, database, settings, logo, area
    const Fingerprint asBuilt = fingerprintOf(templ);

    const std::size_t count = result.contenders.size();
    result.roundRatios.resize(count);
    int rounds = options.repeat.value_or(kDefaultRounds);
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer roundClock;
        roundClock.start();
        std::vector<std::size_t> timesBefore;
        for (const Contender& c : result.contenders)
            timesBefore.push_back(c.seconds.count());
        // The order turns each round, so that no contender always runs first, on a file system just written.
        for (std::size_t k = 0; k < count; ++k) {
            Contender& c = result.contenders[(k + std::size_t(round)) % count];
            if (c.skipped)
                continue;
            const std::string copy = dir + "/copy";
            clock.restart();
            linkTree(templ, copy);
            result.copySeconds.add(double(clock.elapsed()) / 1000);
            const QString foto = QString::fromStdString(copy + "/Foto");
            const QString fresh = QString::fromStdString(copy + "/FotoNew");
            const QString namesFile = QString::fromStdString(names);
            if (&c == &ours)
                runOurs(c, paths, options, copy, size);
            else if (&c == &floor)
                runScript(c, paths.floorMove, {namesFile, foto, fresh}, copy, size);
            else if (&c == &listed)
                runScript(c, paths.floorMove, {QStringLiteral("--listing-order"), namesFile, foto, fresh},
                          copy, size);
            else if (&c == &bare)
                runScript(c, paths.bareMove, {namesFile, foto, fresh}, copy, size);
            else if (&c == &python)
                runScript(c, paths.python, {paths.pyMove, namesFile, foto, fresh}, copy, size);
            else if (&c == &shell)
                runScript(c, QStringLiteral("bash"),
                          {paths.shMove, QString::fromStdString(copy + "/Vardun.dll"), foto, fresh}, copy,
                          size);
            result.copyBytes = std::max(result.copyBytes, folderBytes(copy));
            fs::remove_all(copy);
            const std::string changes = changesBetween(asBuilt, fingerprintOf(templ));
            if (!changes.empty())
                result.templateChanges += " after " + c.key + ":" + changes;
        }
        const auto ranThisRound = [&](std::size_t k) {
            return result.contenders[k].seconds.count() > timesBefore[k] &&
                   result.contenders[k].seconds.last() > 0;
        };
        for (std::size_t k = 1; k < count; ++k)
            if (ranThisRound(0) && ranThisRound(k))
                result.roundRatios[k].add(ours.seconds.last() / result.contenders[k].seconds.last());
        result.rounds = round + 1;
        const double roundSeconds = double(roundClock.elapsed()) / 1000;
        if (round == 0 && !options.repeat && rounds > 1) {
            const int fewer = roundSeconds > kLongRoundSeconds     ? 1
                              : roundSeconds > kMediumRoundSeconds ? kMediumRounds
                                                                   : rounds;
            if (fewer < rounds) {
                const double limit = fewer == 1 ? kLongRoundSeconds : kMediumRoundSeconds;
                result.roundsNote =
                    (fewer == 1 ? std::string("one round only") : std::to_string(fewer) + " rounds") +
                    ": the first took " + std::to_string(long(roundSeconds / 60)) + " min, more than " +
                    std::to_string(long(limit / 60)) + " (--repeat R runs R rounds whatever they take)";
                rounds = fewer;
            }
        }
    }
    result.templateChanges += checkTemplateFoto(templ, size);
    fs::remove_all(dir);
    result.allSeconds = double(allClock.elapsed()) / 1000;
    result.loadAtEnd = loadAverage();
    return result;
}

// ---- Printing ----

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string seconds(double s) {
    return format("%.3f s", s);
}

// "1.234 s" for one round, "1.234 s (1.200-1.300)" for the median of several with the least and most.
std::string secondsOver(const Rounds& r) {
    if (r.count() < 2)
        return seconds(r.median());
    return seconds(r.median()) + " (" + format("%.3f", r.least()) + "-" + format("%.3f", r.most()) + ")";
}

// The ratio of two contenders' median times.
std::optional<double> ratio(const Contender& a, const Contender& b) {
    if (!a.measured() || !b.measured() || b.seconds.median() <= 0)
        return std::nullopt;
    return a.seconds.median() / b.seconds.median();
}

std::string ratioText(std::optional<double> r) {
    if (!r)
        return "not measured";
    return format("%.2f", *r);
}

// The ratio of two contenders' median CPU times (user and system together).
std::optional<double> cpuRatio(const Contender& a, const Contender& b) {
    if (!a.measured() || !b.measured() || a.cpuSeconds.empty() || b.cpuSeconds.empty() ||
        b.cpuSeconds.median() <= 0)
        return std::nullopt;
    return a.cpuSeconds.median() / b.cpuSeconds.median();
}

// "1.08 (1.01-1.15)": the median of the ratios within each round, with the least and most.
std::string roundRatiosText(const Rounds& r) {
    if (r.empty())
        return "not measured";
    if (r.count() < 2)
        return format("%.2f", r.median());
    return format("%.2f", r.median()) + " (" + format("%.2f", r.least()) + "-" + format("%.2f", r.most()) +
           ")";
}

void printSize(const SizeResult& r) {
    std::printf("\n%ld records (%ld named files), %ld unnamed files: %s\n", r.size.records,
                2 * r.size.records, r.size.unnamed,
                r.rounds > 1 ? ("median of " + std::to_string(r.rounds) + " rounds (least-most)").c_str()
                             : "one round");
    if (!r.roundsNote.empty())
        std::printf("  %s\n", r.roundsNote.c_str());
    std::printf("  file system: %s\n", r.fileSystem.c_str());
    std::printf("  load average (1, 5, 15 min): %s at the start, %s at the end; %ld CPUs to run on\n",
                r.loadAtStart.c_str(), r.loadAtEnd.c_str(), usableCpus());
    std::printf(
        "  data folder built in %.1f s: %ld files (an inode each) in %.1f MB; a copy of hard links takes "
        "%.1f s and at most %.1f MB beside the template's (its directories: its files are the template's)\n",
        r.buildSeconds, r.templateFiles, r.templateBytes / 1e6, r.copySeconds.median(), r.copyBytes / 1e6);
    std::printf("  this size took %.1f min in all (building, copies, runs, checks, removal)\n",
                r.allSeconds / 60);
    std::printf("  the template after every run: %s\n",
                r.templateChanges.empty() ? "as built" : ("CHANGED:" + r.templateChanges).c_str());
    for (const Contender& c : r.contenders) {
        if (c.skipped) {
            std::printf("  %-14s skipped: %s\n", c.name.c_str(), c.skipped->c_str());
            continue;
        }
        std::printf("  %-14s %24s", c.name.c_str(), c.measured() ? secondsOver(c.seconds).c_str() : "failed");
        if (c.moved >= 0)
            std::printf("   %ld %s", c.moved, c.movedWhat);
        if (!c.exportSeconds.empty())
            std::printf(", of which the export %s", seconds(c.exportSeconds.median()).c_str());
        if (!c.userSeconds.empty() && c.userSeconds.median() >= 0)
            std::printf(" (CPU: %.3f s user, %.3f s system)", c.userSeconds.median(),
                        c.systemSeconds.median());
        std::printf("\n");
        if (!c.startSeconds.empty())
            std::printf("  %-14s window shown to Start enabled %s\n", "",
                        secondsOver(c.startSeconds).c_str());
        if (c.peakMb >= 0)
            std::printf("  %-14s peak %.1f MB at the end, %.1f MB before Start (the largest of the rounds), "
                        "%ld log lines\n",
                        "", c.peakMb, c.peakShownMb, c.logLines);
        if (c.fileMb >= 0)
            std::printf(
                "  %-14s of the memory in use at the end, %.1f MB are pages of mapped files (the program "
                "and its shared libraries)\n",
                "", c.fileMb);
        for (const std::string& n : c.notes)
            std::printf("  %-14s note: %s\n", "", n.c_str());
    }
    const Contender& ours = r.contenders[0];
    for (std::size_t k = 1; k < r.contenders.size(); ++k) {
        const std::optional<double> x = ratio(ours, r.contenders[k]);
        std::printf("  ours / %-7s %s", r.contenders[k].key.c_str(), ratioText(x).c_str());
        if (x)
            std::printf(" (of the medians); within each round %s; of the CPU times %s",
                        roundRatiosText(r.roundRatios[k]).c_str(),
                        ratioText(cpuRatio(ours, r.contenders[k])).c_str());
        std::printf("\n");
    }
    if (ours.held)
        std::printf(
            "  after our run, Foto holds exactly the %ld named files and the logo and area copies, and "
            "Foto-Old the rest: %s\n",
            2 * r.size.records, *ours.held ? "held" : "did NOT hold (see the note)");
}

const SizeResult* resultFor(const std::vector<SizeResult>& results, long records) {
    for (const SizeResult& r : results)
        if (r.size.records == records)
            return &r;
    return nullptr;
}

// One line of the targets table. `ratio` is empty when the figure was not measured; it meets its target
// when it is at most `limit` (no limit: a figure shown for comparison only).
void printTarget(const std::string& figure, const std::string& records, const std::string& measured,
                 std::optional<double> ratio, const std::string& target, std::optional<double> limit) {
    const char* verdict = !ratio || !limit ? "" : *ratio <= *limit ? " met" : " MISSED";
    std::printf("  %-36s %8s  %-36s %6s  %-9s%s\n", figure.c_str(), records.c_str(), measured.c_str(),
                ratio ? format("%.2f", *ratio).c_str() : "-", target.c_str(), verdict);
}

std::string limitText(const char* pattern, double limit) {
    return "<= " + format(pattern, limit);
}

// Information beside the target to the floor: the same comparison round by round, and of the CPU times
// (see the top of this file).
void printFloorDetails(const std::vector<SizeResult>& results) {
    for (const long records : kRatioTargetSizes) {
        const SizeResult* r = resultFor(results, records);
        if (!r || !ratio(r->contenders[0], r->contenders[1]))
            continue;
        const Rounds& within = r->roundRatios[1];
        printTarget("  the same, within each round", std::to_string(records),
                    within.count() < 2 ? std::string("one round's ratio")
                                       : "median of the rounds' ratios (" + format("%.2f", within.least()) +
                                             "-" + format("%.2f", within.most()) + ")",
                    within.empty() ? std::nullopt : std::optional<double>(within.median()), "(none)",
                    std::nullopt);
        const std::optional<double> cpu = cpuRatio(r->contenders[0], r->contenders[1]);
        printTarget("  the same, of the CPU times", std::to_string(records),
                    cpu ? seconds(r->contenders[0].cpuSeconds.median()) + " / " +
                              seconds(r->contenders[1].cpuSeconds.median())
                        : std::string("not measured"),
                    cpu, "(none)", std::nullopt);
    }
}

void printTargets(const std::vector<SizeResult>& results, const std::string& fileSystem) {
    std::printf("\nTargets (ratio: of the two medians for a time, of the figure to its target otherwise)\n");
    std::printf("  on %s; load average now %s\n", fileSystem.c_str(), loadAverage().c_str());
    std::printf("  %-36s %8s  %-36s %6s  %s\n", "figure", "records", "measured", "ratio", "target");
    const struct {
        const char* figure;
        std::size_t against; // index of the contender
        double target;
    } ratioTargets[] = {{"Start to panel / floor", 1, kTargetToFloor},
                        {"Start to panel / bare loop", 2, kTargetToBare},
                        {"Start to panel / Python script", 3, kTargetToPython}};
    for (const auto& t : ratioTargets) {
        for (const long records : kRatioTargetSizes) {
            const SizeResult* r = resultFor(results, records);
            std::optional<double> x;
            std::string measured = "size not in this run";
            if (r) {
                x = ratio(r->contenders[0], r->contenders[t.against]);
                measured = x ? seconds(r->contenders[0].seconds.median()) + " / " +
                                   seconds(r->contenders[t.against].seconds.median())
                             : "not measured";
            }
            printTarget(t.figure, std::to_string(records), measured, x, limitText("%.2f", t.target),
                        t.target);
        }
        if (t.against == 1)
            printFloorDetails(results);
    }
    for (const PeakTarget& t : kPeakTargets) {
        const SizeResult* r = resultFor(results, t.records);
        std::optional<double> x;
        std::string measured = "size not in this run";
        if (r) {
            const double peak = r->contenders[0].peakMb;
            measured = peak >= 0 ? format("%.1f MB", peak) : "not measured";
            if (peak >= 0)
                x = peak / t.megabytes;
        }
        printTarget("peak memory, whole log kept", std::to_string(t.records), measured, x,
                    limitText("%.0f MB", t.megabytes), 1.0);
    }
    {
        const SizeResult* r = resultFor(results, kStartTargetSize);
        std::optional<double> x;
        std::string measured = "size not in this run";
        if (r) {
            const Rounds& start = r->contenders[0].startSeconds;
            measured = start.empty() ? "not measured" : secondsOver(start);
            if (!start.empty())
                x = start.median() / kTargetStartSeconds;
        }
        printTarget("window shown to Start enabled", std::to_string(kStartTargetSize), measured, x,
                    limitText("%.1f s", kTargetStartSeconds), 1.0);
    }
    // Information: what the order of the renames alone is worth (the listing's order against the
    // database's), for every size measured.
    for (const SizeResult& r : results) {
        const std::optional<double> x = ratio(r.contenders[5], r.contenders[1]);
        if (!x)
            continue;
        printTarget("floor in listing order / floor", std::to_string(r.size.records),
                    seconds(r.contenders[5].seconds.median()) + " / " +
                        seconds(r.contenders[1].seconds.median()),
                    x, "(none)", std::nullopt);
    }
    // Whether the cost per record grows: the ratio to the floor at a large size over the one at the small.
    const SizeResult* small = resultFor(results, kGrowthBase);
    for (const long records : kRatioTargetSizes) {
        const SizeResult* large = resultFor(results, records);
        const bool targeted = records == kGrowthTargetSize;
        if (!targeted && !large)
            continue;
        std::optional<double> a, b, x;
        if (small)
            a = ratio(small->contenders[0], small->contenders[1]);
        if (large)
            b = ratio(large->contenders[0], large->contenders[1]);
        if (a && b && *a > 0)
            x = *b / *a;
        const std::string both = std::to_string(kGrowthBase) + " and " + std::to_string(records);
        printTarget("ratio to floor at " + std::to_string(records) + " / at " + std::to_string(kGrowthBase),
                    "-", x ? ratioText(b) + " / " + ratioText(a) : "needs " + both + " in one run", x,
                    targeted ? limitText("%.2f", kTargetGrowth) : "(none)",
                    targeted ? std::optional<double>(kTargetGrowth) : std::nullopt);
    }
}

// ---- Command line ----

Options parseOptions(const QStringList& args) {
    Options options;
    const char* tmp = std::getenv("TMPDIR");
    options.work = tmp && *tmp ? tmp : "/tmp";
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--sizes") && hasValue) {
            options.sizes.clear();
            for (const QString& item : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList parts = item.split(QLatin1Char(':'));
                bool okRecords = false, okUnnamed = true;
                Size size;
                size.records = parts[0].toLong(&okRecords);
                size.unnamed = parts.size() > 1 ? parts[1].toLong(&okUnnamed) : size.records;
                if (!okRecords || !okUnnamed || parts.size() > 2 || size.records < 0 || size.unnamed < 0)
                    fail("bad size \"" + item.toStdString() + "\": RECORDS or RECORDS:UNNAMED");
                options.sizes.push_back(size);
            }
        } else if (arg == QLatin1String("--repeat") && hasValue) {
            bool ok = false;
            options.repeat = args[++i].toInt(&ok);
            if (!ok || *options.repeat < 1)
                fail("--repeat needs a whole number from 1");
        } else if (arg == QLatin1String("--start-rounds") && hasValue) {
            bool ok = false;
            options.startRounds = args[++i].toInt(&ok);
            if (!ok || options.startRounds < 1)
                fail("--start-rounds needs a whole number from 1");
        } else if (arg == QLatin1String("--work") && hasValue) {
            options.work = args[++i].toStdString();
        } else if (arg == QLatin1String("--only") && hasValue) {
            for (const QString& key : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (!QStringList{"ours", "floor", "bare", "python", "shell", "listed"}.contains(key))
                    fail("--only takes ours, floor, bare, python, shell and listed, not \"" +
                         key.toStdString() + "\"");
                options.only.insert(key.toStdString());
            }
        } else if (arg == QLatin1String("--window-prefix") && hasValue) {
            options.windowPrefix = args[++i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else {
            fail("usage: benchRun [--sizes RECORDS[:UNNAMED],...] [--repeat R] [--start-rounds S] [--work "
                 "DIR] "
                 "[--only ours,floor,bare,python,shell,listed] [--window-prefix \"PROGRAM ARGS\"]");
        }
    }
    return options;
}

QString findScript(const char* name) {
    const QString path = QStringLiteral(NIMBREL_BENCH_DIR "/") + QString::fromUtf8(name);
    if (!fs::exists(path.toStdString()))
        fail("missing " + path.toStdString());
    return path;
}

// A private directory under work, removed with everything in it when the benchmark ends.
class WorkDir {
public:
    explicit WorkDir(const std::string& parent) {
        std::string pattern = parent + "/nimbrel-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fail(errnoText("mkdtemp", pattern));
        m_path = pattern;
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

int runBenchmark(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const Options options = parseOptions(QCoreApplication::arguments());
    Paths paths;
    paths.self = QCoreApplication::applicationFilePath();
    paths.floorMove = QStringLiteral(NIMBREL_FLOOR_MOVE);
    paths.bareMove = QStringLiteral(NIMBREL_BARE_MOVE);
    paths.pyMove = findScript("pyMove.py");
    paths.shMove = findScript("shMove.sh");
    paths.python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    paths.mdbExport = QStandardPaths::findExecutable(QStringLiteral("mdb-export"));

    const WorkDir work(options.work);
    std::printf(
        "Clean-up run benchmark: the real window (offscreen, in a child process) against the floor "
        "(renameat2 alone, through directory descriptors), a bare C++ loop (stat + renameat2), Python "
        "(os.path.exists + os.rename) and the shell (mdb-export + mv -n); each on a fresh copy of "
        "the same data folder, in %s\n"
        "File system: %s\n",
        work.path().c_str(), describeFileSystem(work.path()).c_str());
    std::fflush(stdout);
    std::vector<SizeResult> results;
    for (const Size& size : options.sizes) {
        results.push_back(measureSize(work.path(), size, options, paths));
        printSize(results.back());
        std::fflush(stdout);
    }
    printTargets(results, describeFileSystem(work.path()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], kStartOnlyArgument) == 0)) &&
            std::strcmp(argv[1], kWindowArgument) == 0)
            return runWindow(argc, argv, QString::fromLocal8Bit(argv[2]), argc == 3);
        return runBenchmark(argc, argv);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "benchRun: %s\n", error.what());
        return 1;
    }
}
