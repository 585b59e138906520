// nimbrel-deploy run as an administrator runs it, on data folders made with jetwrite: what it refuses, with
// which exit code and which one line, and that a refusal leaves every file as it was; what it installs, with
// which modes and owners, and that the tool's own reader takes the setting it writes; the password typed on
// a terminal without echo; and that the password shows up nowhere but in the setting.
#include "app/appSettings.h"
#include "deployFixture.h"
#include "support/listCompare.h"
#include "support/scratchMount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const QString kDeploy = QStringLiteral(NIMBREL_DEPLOY_PATH);
const QString kTool = QStringLiteral(NIMBREL_TOOL_PATH);
const QString kAutorun = QStringLiteral(NIMBREL_AUTORUN_PATH);

// Whether a user who is neither owner nor group may reach and run the file at `path`.
bool othersMayRun(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
        return false;
    for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (dir == dir.root_path())
            break;
    }
    return true;
}

// The program at `path`, or a copy of it nobody may run where the build tree is closed to others (a clone
// under /root): the cases that run as nobody test the program, not where it was built.
QString runnableByNobody(const QString& path) {
    if (othersMayRun(path.toStdString()))
        return path;
    static QTemporaryDir copies;
    const QString copy = copies.path() + "/" + QFileInfo(path).fileName();
    if (!QFileInfo::exists(copy)) {
        ::chmod(qPrintable(copies.path()), 0755);
        QFile::copy(path, copy);
        ::chmod(qPrintable(copy), 0755);
    }
    return copy;
}

// How a case's data folder differs from a standard one.
enum class Setup {
    Standard,
    NoTools,
    NoFoto,
    NoDatabase,
    NotADatabase,
    NoDatabasePassword,
    NoFolder,
    OldFiles,       // Tools/ holds an earlier tool and setting (mode 0644, another number)
    OldFilesNarrow, // the same with the setting at mode 0400
    ToolsIsLink,    // Tools is a symbolic link to a directory elsewhere
    ReadOnly,       // the data folder is a read-only mount
};

QString settingsFile(const QString& site) {
    return site + "/Tools/Nimbrel.ini";
}

// The text the tool reads for a number.
QByteArray settingsText(const QByteArray& number) {
    return "[General]\nDatabasePassword=" + number + "\n";
}

QByteArray lines(const QByteArray& text) {
    return text.trimmed();
}

} // namespace

class DeployTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cases_data();
    void cases();
    void helpAndVersion();
    void deployedToolOpensTheDatabase();
    void owners_data();
    void owners();
    void fullDiskReplacesNothing();
    void terminal_data();
    void terminal();
    void passwordNeverInACore();

private:
    bool m_canMount = false;
};

void DeployTest::initTestCase() {
    QVERIFY2(QFile::exists(kDeploy), qPrintable(kDeploy));
    QVERIFY2(QFile::exists(kTool), qPrintable(kTool));
    ScratchMount::isolate();
    QTemporaryDir probe;
    ScratchMount mount(ScratchMount::Kind::ReadOnlyBind, probe.path().toStdString());
    m_canMount = mount.mounted();
    if (!m_canMount)
        qInfo("read-only cases skip: %s", mount.error().c_str());
}

void DeployTest::cases_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("args"); // %site is the data folder; --tool is the real tool unless given
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");   // in the one line on stderr, or on stdout when deployed
    QTest::addColumn<QByteArray>("number"); // the setting written; empty when refused
    QTest::addColumn<int>("settingsMode");

    const QByteArray password = QByteArray(kPassword) + "\n";
    const QStringList site{"%site"};
    const QStringList force{"--force", "%site"};
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

    row("good") << Setup::Standard << site << password << false << 0 << "picture records: 2"
                << QByteArray(kPassword) << 0600;
    row("Tools is created") << Setup::NoTools << site << password << false << 0 << "Wrote the setting"
                            << QByteArray(kPassword) << 0600;
    row("no Foto is said, not refused") << Setup::NoFoto << site << password << false << 0
                                        << "Picture directory: none" << QByteArray(kPassword) << 0600;
    row("password from a pipe without a line end")
        << Setup::Standard << site << QByteArray(kPassword) << false << 0 << "Installed the tool"
        << QByteArray(kPassword) << 0600;
    row("password with blanks and a CR LF line end")
        << Setup::Standard << site << " " + QByteArray(kPassword) + " \r\n"
        << false << 0 << "Installed the tool" << QByteArray(kPassword) << 0600;
    row("only the first line is the password")
        << Setup::Standard << site << password + "second line\n"
        << false << 0 << "Installed the tool" << QByteArray(kPassword) << 0600;
    row("a database without a password is said")
        << Setup::NoDatabasePassword << site << QByteArray("1357924680\n") << false << 0 << "has no password"
        << QByteArray("1357924680") << 0600;
    row("existing setting replaced with --force, narrowed to 0600")
        << Setup::OldFiles << force << password << false << 0 << "Wrote the setting" << QByteArray(kPassword)
        << 0600;
    row("existing narrower setting keeps its mode")
        << Setup::OldFilesNarrow << force << password << false << 0 << "Wrote the setting"
        << QByteArray(kPassword) << 0400;

    row("wrong password") << Setup::Standard << site << QByteArray(kWrongPassword) + "\n"
                          << false << 5 << "does not open" << QByteArray() << 0;
    row("not a number") << Setup::Standard << site << QByteArray("Secret-Word\n") << false << 5
                        << "whole number" << QByteArray() << 0;
    row("above 4294967295") << Setup::Standard << site << QByteArray("4294967296\n") << false << 5
                            << "whole number" << QByteArray() << 0;
    row("a leading zero") << Setup::Standard << site << "0" + QByteArray(kPassword).mid(1) + "\n"
                          << false << 5 << "without leading zeros" << QByteArray() << 0;
    row("an empty line") << Setup::Standard << site << QByteArray("\n") << false << 5 << "whole number"
                         << QByteArray() << 0;
    row("no input at all") << Setup::Standard << site << QByteArray() << false << 5 << "no password"
                           << QByteArray() << 0;
    row("a line too long") << Setup::Standard << site << QByteArray(5000, '7') + "\n"
                           << false << 5 << "too long" << QByteArray() << 0;

    row("no database") << Setup::NoDatabase << site << password << false << 3 << "holds no file Vardun.dll"
                       << QByteArray() << 0;
    row("not a Jet database") << Setup::NotADatabase << site << password << false << 3
                              << "Unrecognized database format" << QByteArray() << 0;
    row("no data folder") << Setup::NoFolder << site << password << false << 3 << "no data folder"
                          << QByteArray() << 0;
    row("existing setting without --force")
        << Setup::OldFiles << site << password << false << 4 << "give --force" << QByteArray() << 0;
    row("Tools is a symbolic link") << Setup::ToolsIsLink << site << password << false << 3 << "symbolic link"
                                    << QByteArray() << 0;
    row("read-only data folder") << Setup::ReadOnly << site << password << false << 3
                                 << "Read-only file system" << QByteArray() << 0;
    row("another user's data folder")
        << Setup::Standard << site << password << true << 3 << "Permission denied" << QByteArray() << 0;
    row("the tool to install is missing")
        << Setup::Standard << QStringList{"--tool", "%site/../no-such-tool", "%site"} << password << false
        << 6 << "not there" << QByteArray() << 0;

    row("no arguments") << Setup::Standard << QStringList{} << password << false << 2 << "no DATA-FOLDER"
                        << QByteArray() << 0;
    row("an unknown option") << Setup::Standard << QStringList{"--password", "%site"} << password << false
                             << 2 << "unknown option --password" << QByteArray() << 0;
    row("a password on the command line is refused")
        << Setup::Standard << QStringList{"%site", kPassword} << password << false << 2
        << "no password on the command line" << QByteArray() << 0;
    row("--owner names no user") << Setup::Standard << QStringList{"--owner", "no-such-user-here", "%site"}
                                 << password << false << 2 << "no such user" << QByteArray() << 0;
    row("--owner without a user") << Setup::Standard << QStringList{"%site", "--owner"} << password << false
                                  << 2 << "needs a value" << QByteArray() << 0;
    row("--owner=USER names no user")
        << Setup::Standard << QStringList{"--owner=no-such-user-here", "%site"} << password << false << 2
        << "--owner no-such-user-here: no such user" << QByteArray() << 0;
    row("--tool= names no file") << Setup::Standard << QStringList{"--tool=", "%site"} << password << false
                                 << 2 << "--tool needs a file" << QByteArray() << 0;
    row("an empty DATA-FOLDER") << Setup::Standard << QStringList{""} << password << false << 2
                                << "the DATA-FOLDER is empty text" << QByteArray() << 0;
    row("after -- an option's name is the DATA-FOLDER")
        << Setup::Standard << QStringList{"--", "--force"} << password << false << 3
        << "/--force: No such file or directory" << QByteArray() << 0;
}

void DeployTest::cases() {
    QFETCH(Setup, setup);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(bool, asNobody);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QByteArray, number);
    QFETCH(int, settingsMode);

    if (setup == Setup::ReadOnly && !m_canMount)
        QSKIP("no read-only mount here");
    if (asNobody && (::geteuid() != 0 || !::getpwnam("nobody")))
        QSKIP("running as nobody needs root and the user nobody");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString site = tmp.path() + "/site";
    makeSite(site);
    switch (setup) {
    case Setup::NoTools:
        QVERIFY(QDir(site + "/Tools").removeRecursively());
        break;
    case Setup::NoFoto:
        QVERIFY(QDir(site + "/Foto").removeRecursively());
        break;
    case Setup::NoDatabase:
        QVERIFY(QFile::remove(site + "/Vardun.dll"));
        break;
    case Setup::NotADatabase:
        QVERIFY(QFile::remove(site + "/Vardun.dll"));
        site::SiteBuilder(site.toStdString()).writeFile("Vardun.dll", std::string(8192, 'x'));
        break;
    case Setup::NoDatabasePassword:
        makeSite(site, "");
        break;
    case Setup::NoFolder:
        QVERIFY(QDir(site).removeRecursively());
        break;
    case Setup::OldFiles:
    case Setup::OldFilesNarrow: {
        const site::SiteBuilder builder(site.toStdString());
        builder.writeFile("Tools/Nimbrel", "an earlier tool\n");
        builder.writeFile("Tools/Nimbrel.ini", "[General]\nDatabasePassword=1\n");
        QCOMPARE(::chmod(qPrintable(settingsFile(site)), setup == Setup::OldFiles ? 0644 : 0400), 0);
        QCOMPARE(::chmod(qPrintable(site + "/Tools/Nimbrel"), 0700), 0);
        break;
    }
    case Setup::ToolsIsLink:
        QVERIFY(QDir(site + "/Tools").removeRecursively());
        QVERIFY(QDir().mkpath(tmp.path() + "/elsewhere"));
        QVERIFY(QFile::link(tmp.path() + "/elsewhere", site + "/Tools"));
        break;
    case Setup::Standard:
    case Setup::ReadOnly:
        break;
    }
    if (asNobody) // nobody may look into the temporary directory, not write in it
        QCOMPARE(::chmod(qPrintable(tmp.path()), 0755), 0);
    std::optional<ScratchMount> readOnly;
    if (setup == Setup::ReadOnly) {
        readOnly.emplace(ScratchMount::Kind::ReadOnlyBind, site.toStdString());
        QVERIFY2(readOnly->mounted(), readOnly->error().c_str());
    }

    QStringList expanded;
    for (const QString& arg : args)
        expanded << QString(arg).replace("%site", site);
    if (!args.contains("--tool") && !args.isEmpty())
        expanded = QStringList{"--tool", asNobody ? runnableByNobody(kTool) : kTool} + expanded;
    const Tree before = snapshot(tmp.path());
    const CommandRun run =
        runCommand(asNobody ? runnableByNobody(kDeploy) : kDeploy, expanded, input, asNobody);
    readOnly.reset();
    const Tree after = snapshot(tmp.path());

    QVERIFY2(run.finished, run.describe());
    QVERIFY2(run.exitCode == exitCode, run.describe());
    // The password fed in shows up in no output, and in no file but the setting.
    const QByteArray secret = input.trimmed().left(64);
    if (secret.size() >= 4) {
        QVERIFY2(!run.out.contains(secret) && !run.err.contains(secret), run.describe());
        const QStringList holding = filesHolding(tmp.path(), secret);
        QVERIFY2(holding.isEmpty() || holding == QStringList{"site/Tools/Nimbrel.ini"},
                 qPrintable(holding.join(' ')));
    }

    if (number.isEmpty()) {
        QVERIFY2(lines(run.err).startsWith("nimbrel-deploy: "), run.describe());
        QVERIFY2(!lines(run.err).contains('\n'), run.describe()); // one line
        QVERIFY2(run.err.contains(message.toUtf8()), run.describe());
        QVERIFY2(!run.out.contains("Installed"), run.describe());
        QCOMPARE(changes(before, after), QStringList());
        return;
    }

    QVERIFY2(run.err.isEmpty(), run.describe());
    QVERIFY2(run.out.contains(message.toUtf8()), run.describe());
    // Nothing but the tool and its setting changed (and Tools/ itself when it was made).
    QStringList expected{"site/Tools/Nimbrel", "site/Tools/Nimbrel.ini"};
    if (setup == Setup::NoTools)
        expected.prepend("site/Tools");
    QCOMPARE(changes(before, after), expected);
    if (setup == Setup::NoTools)
        QCOMPARE(after.at("site/Tools").mode, mode_t(0755));

    const Entry& tool = after.at("site/Tools/Nimbrel");
    QCOMPARE(tool.type, 'f'); // a copy, not a link
    QCOMPARE(tool.mode, mode_t(0755));
    QVERIFY(tool.bytes == readFile(kTool));
    const Entry& settings = after.at("site/Tools/Nimbrel.ini");
    QCOMPARE(settings.type, 'f');
    QCOMPARE(settings.mode, mode_t(settingsMode));
    QCOMPARE(settings.bytes, settingsText(number));
    QCOMPARE(QString::number(settings::readDatabasePassword(settingsFile(site))),
             QString::fromLatin1(number));
    QCOMPARE(settings::settingsFilePath(site + "/Tools/Nimbrel"), settingsFile(site));
}

void DeployTest::helpAndVersion() {
    const CommandRun help = runCommand(kDeploy, {"--help"});
    QVERIFY2(help.finished && help.exitCode == 0 && help.err.isEmpty(), help.describe());
    for (const char* part : {"Usage: nimbrel-deploy [OPTION]... DATA-FOLDER", "--owner USER", "--force",
                             "--tool FILE", "Exit status:"})
        QVERIFY2(help.out.contains(part), part);
    const CommandRun version = runCommand(kDeploy, {"--version"});
    QVERIFY2(version.finished && version.exitCode == 0, version.describe());
    QCOMPARE(version.out, QByteArray("nimbrel-deploy " NIMBREL_VERSION "\n"));
}

// The proof that the setting is the one the tool reads: the window code, installed by the deploy as
// Tools/Nimbrel, opens the database with it and finishes the clean-up.
void DeployTest::deployedToolOpensTheDatabase() {
    QTemporaryDir tmp;
    const QString site = tmp.path() + "/site";
    makeSite(site);
    const CommandRun deployed = runCommand(kDeploy, {"--tool", kAutorun, site}, QByteArray(kPassword) + "\n");
    QVERIFY2(deployed.finished && deployed.exitCode == 0, deployed.describe());

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    tool.setProcessEnvironment(environment);
    tool.start(site + "/Tools/Nimbrel", {});
    QVERIFY(tool.waitForFinished(120000));
    const QByteArray output = tool.readAllStandardOutput() + tool.readAllStandardError();
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("Database open !"), output.constData());
    QVERIFY2(!output.contains(kPassword), output.constData());
    QVERIFY(QFile::exists(site + "/Foto/car1B.jpg"));
    QVERIFY(QFile::exists(site + "/Foto-Old/unnamed.jpg"));
    QVERIFY(!QFile::exists(site + "/Foto/unnamed.jpg"));
}

void DeployTest::owners_data() {
    QTest::addColumn<bool>("ownerOption");
    QTest::addColumn<bool>("replacing"); // Tools/ holds files of nobody's, replaced with --force
    QTest::newRow("--owner gives the setting away") << true << false;
    // A setting replaced without --owner stays readable by the user who runs the tool.
    QTest::newRow("a replaced setting keeps its owner") << false << true;
}

void DeployTest::owners() {
    QFETCH(bool, ownerOption);
    QFETCH(bool, replacing);
    if (::geteuid() != 0)
        QSKIP("files of another user need root");
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user nobody");
    QTemporaryDir tmp;
    const QString site = tmp.path() + "/site";
    site::SiteBuilder builder = makeSite(site);
    QStringList args{"--tool", kTool, site};
    if (ownerOption)
        args = QStringList{"--owner", "nobody"} + args;
    if (replacing) {
        builder.writeFile("Tools/Nimbrel", "an earlier tool\n");
        builder.writeSettings("1");
        for (const char* name : {"/Tools/Nimbrel", "/Tools/Nimbrel.ini"})
            QCOMPARE(::chown(qPrintable(site + name), nobody->pw_uid, nobody->pw_gid), 0);
        args.prepend("--force");
    }
    const CommandRun run = runCommand(kDeploy, args, QByteArray(kPassword) + "\n");
    QVERIFY2(run.finished && run.exitCode == 0, run.describe());
    const Tree after = snapshot(site);
    QCOMPARE(after.at("Tools/Nimbrel.ini").uid, nobody->pw_uid);
    QCOMPARE(after.at("Tools/Nimbrel.ini").gid, nobody->pw_gid);
    // The tool is never the site's user's: whoever owns it may change it, and whoever runs it next runs
    // that user's code.
    QCOMPARE(after.at("Tools/Nimbrel").uid, uid_t(0));
    QCOMPARE(after.at("Tools/Nimbrel").gid, gid_t(0));
    QCOMPARE(after.at("Tools/Nimbrel").mode, mode_t(0755));
    QCOMPARE(after.at("Tools/Nimbrel.ini").mode, mode_t(0600));
    QCOMPARE(after.at("Tools/Nimbrel.ini").bytes, settingsText(kPassword));
    QCOMPARE(after.at("Tools").uid, uid_t(0)); // the directory is left as it was
}

// Writing that fails halfway (the tool does not fit) leaves the earlier tool and setting, and no
// temporary file.
void DeployTest::fullDiskReplacesNothing() {
    if (!m_canMount)
        QSKIP("no tmpfs mount here");
    QTemporaryDir tmp;
    const QString site = tmp.path() + "/site";
    makeSite(site);
    ScratchMount small(ScratchMount::Kind::Tmpfs, (site + "/Tools").toStdString(), "1m");
    QVERIFY2(small.mounted(), small.error().c_str());
    site::SiteBuilder(site.toStdString()).writeFile("Tools/Nimbrel", "an earlier tool\n");
    site::SiteBuilder(site.toStdString()).writeSettings("1");
    QVERIFY(QFileInfo(kTool).size() > 1024 * 1024);
    const Tree before = snapshot(tmp.path());
    const CommandRun run =
        runCommand(kDeploy, {"--force", "--tool", kTool, site}, QByteArray(kPassword) + "\n");
    QVERIFY2(run.finished && run.exitCode == 1, run.describe());
    QVERIFY2(run.err.contains("No space left on device"), run.describe());
    QVERIFY2(!lines(run.err).contains('\n'), run.describe());
    QCOMPARE(changes(before, snapshot(tmp.path())), QStringList());
}

void DeployTest::terminal_data() {
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("typed without echo") << false;
    QTest::newRow("interrupted while typing") << true;
}

// On a terminal the password is typed after a prompt with echo off, and the terminal gets its echo back,
// also when Ctrl-C ends the command in the middle.
void DeployTest::terminal() {
    QFETCH(bool, interrupt);
    QTemporaryDir tmp;
    const QString site = tmp.path() + "/site";
    makeSite(site);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray slaveName = ::ptsname(master);
    // Held open here so the terminal's settings can be read after the command has ended.
    const int slave = ::open(slaveName.constData(), O_RDWR | O_NOCTTY);
    QVERIFY(slave >= 0);
    termios settings{};
    QCOMPARE(::tcgetattr(slave, &settings), 0);
    QVERIFY(settings.c_lflag & ECHO);

    const QByteArray program = kDeploy.toLocal8Bit();
    const QByteArray tool = kTool.toLocal8Bit();
    const QByteArray folder = site.toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int terminal = ::open(slaveName.constData(), O_RDWR); // becomes the controlling terminal
        ::dup2(terminal, 0);
        ::dup2(terminal, 1);
        ::dup2(terminal, 2);
        ::execl(program.constData(), program.constData(), "--tool", tool.constData(), folder.constData(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QVERIFY(pid > 0);

    QByteArray screen;
    int status = 0;
    bool ended = false;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    while (!ended && clock.elapsed() < 60000) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                screen.append(buffer, n);
        }
        if (!answered && screen.contains("Database password for ")) {
            answered = true;
            if (interrupt) {
                QCOMPARE(::write(master, "40617", 5), ssize_t(5)); // half typed
                QTest::qWait(100);
                ::kill(pid, SIGINT);
            } else {
                const QByteArray line = QByteArray(kPassword) + "\n";
                QCOMPARE(::write(master, line.constData(), size_t(line.size())), ssize_t(line.size()));
            }
        }
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    for (pollfd ready{master, POLLIN, 0}; ::poll(&ready, 1, 100) > 0;) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        screen.append(buffer, n);
    }
    QCOMPARE(::tcgetattr(slave, &settings), 0);
    ::close(slave);
    ::close(master);

    QVERIFY2(ended, screen.constData());
    QVERIFY2(answered, screen.constData());
    QVERIFY2(!screen.contains(kPassword) && !screen.contains("40617"), screen.constData());
    QVERIFY2(settings.c_lflag & ECHO, "echo was left off");
    if (interrupt) {
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT, screen.constData());
        QVERIFY(!QFile::exists(settingsFile(site)));
    } else {
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, screen.constData());
        QCOMPARE(readFile(settingsFile(site)), settingsText(kPassword));
    }
}

// Once it may hold the password, the command leaves no core file and no other process of its user may read
// its memory: run as nobody with core files allowed, and looked at while it waits for the password.
void DeployTest::passwordNeverInACore() {
    if (::geteuid() != 0)
        QSKIP("needs root to run the command as nobody and look at it from outside");
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user nobody");
    QTemporaryDir tmp;
    QCOMPARE(::chmod(qPrintable(tmp.path()), 0755), 0);
    const QString site = tmp.path() + "/site";
    makeSite(site);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site.toStdString()))
        QCOMPARE(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    QCOMPARE(::chown(qPrintable(site), nobody->pw_uid, nobody->pw_gid), 0);

    QProcess process;
    process.setProgram(runnableByNobody(kDeploy));
    process.setArguments({"--tool", runnableByNobody(kTool), site});
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    process.setChildProcessModifier([uid, gid] {
        const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_CORE, &unlimited) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0)
            ::_exit(126);
    });
    process.start();
    QVERIFY(process.waitForStarted(10000));
    // The folder is reported before the password is asked for.
    QElapsedTimer waited;
    waited.start();
    while (!process.peek(4096).contains("Picture directory") && waited.elapsed() < 20000)
        process.waitForReadyRead(200);
    const QString proc = QStringLiteral("/proc/%1").arg(process.processId());
    QFile limits(proc + "/limits");
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QByteArray limitText = limits.readAll();
    struct stat st {};
    const bool looked = ::stat(qPrintable(proc + "/mem"), &st) == 0;
    process.write(QByteArray(kPassword) + "\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    bool coreOff = false;
    for (const QByteArray& line : limitText.split('\n'))
        if (line.startsWith("Max core file size"))
            coreOff = line.simplified().split(' ').mid(4, 2) == QList<QByteArray>{"0", "0"};
    QVERIFY2(coreOff, limitText.constData());
    // A process that may not be dumped has its /proc entries owned by root, out of its own user's reach.
    QVERIFY(looked);
    QCOMPARE(st.st_uid, uid_t(0));
}

QTEST_GUILESS_MAIN(DeployTest)
#include "deployTest.moc"
