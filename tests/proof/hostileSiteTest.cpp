// A data folder whose user is hostile: the site belongs to www-data (mode 2775), and an operator in its group
// runs the tool. Whatever www-data plants there (links into the operator's home, markers of the tool's own,
// names of the tool's prefix) never makes the tool move, replace, create or re-mode anything outside the
// site, copy anything from outside into it, or lose a file of it. Runs as root, with real users (www-data and
// an operator made for the test) and real links; the tool is nimbrelAutorun run as the operator.
#include "siteBuilder.h"
#include "support/childProcess.h"
#include "support/listCompare.h"
#include "support/siteCensus.h"
#include "toolRun.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "4000000123";

struct Ids {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool lookUp(const std::string& name, Ids& ids) {
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr)
        return false;
    ids = {entry->pw_uid, entry->pw_gid};
    return true;
}

// Every entry below `dir` (links not followed) with its kind, owner, mode and content or link target: what
// must come out of a run unchanged.
std::map<std::string, std::string> stateOf(const std::string& dir) {
    std::map<std::string, std::string> state;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string what = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                           std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            what += "link to " + fs::read_symlink(it->path(), error).string();
        else if (S_ISREG(st.st_mode))
            what += readFile(it->path().string());
        state[fs::relative(it->path(), dir).string()] = what;
    }
    return state;
}

QString differences(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    QStringList changes;
    for (const auto& [name, what] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            changes << QStringLiteral("gone: %1").arg(QString::fromStdString(name));
        else if (it->second != what)
            changes << QStringLiteral("changed: %1").arg(QString::fromStdString(name));
    }
    for (const auto& [name, what] : after)
        if (before.count(name) == 0)
            changes << QStringLiteral("new: %1").arg(QString::fromStdString(name));
    return changes.join(QLatin1Char('\n'));
}

void own(const std::string& path, const Ids& ids) {
    QVERIFY2(::lchown(path.c_str(), ids.uid, ids.gid) == 0, path.c_str());
}

// A link at `path`, owned by `owner` as though that user had made it.
void plantLink(const std::string& target, const std::string& path, const Ids& owner) {
    std::error_code error;
    fs::remove(path, error);
    QVERIFY2(::symlink(target.c_str(), path.c_str()) == 0, path.c_str());
    own(path, owner);
}

// What the test works with: the site, the operator's home beside it, the two users.
struct Scene {
    std::string top;
    std::string site;
    std::string home; // the operator's, mode 0700
    Ids webUser;
    Ids op;
};

struct HostileCase {
    const char* name;
    std::function<void(const Scene&)> plant; // run as root, after the site is handed to www-data
    int exitCode;                            // 0: success panel, 1: refused at Start, 2: Start never enabled
    std::vector<std::string> logHas;         // '@' is the site, '~' the operator's home
    bool homeUntouched = true;               // false where the operator's own link leads into his home
};

const std::vector<std::string> kNamed = {"a", "b"};

std::vector<HostileCase> hostileCases() {
    return {
        {"FotoNew a link into the operator's home",
         [](const Scene& s) { plantLink(s.home, s.site + "/FotoNew", s.webUser); },
         2,
         {"FotoNew (@/FotoNew) is a symbolic link to \"~\""}},
        {"Foto-Old a link into the operator's home",
         [](const Scene& s) { plantLink(s.home, s.site + "/Foto-Old", s.webUser); },
         2,
         {"Foto-Old (@/Foto-Old) is a symbolic link to \"~\""}},
        {"Foto-Old a link leading nowhere",
         [](const Scene& s) { plantLink(s.top + "/nowhere", s.site + "/Foto-Old", s.webUser); },
         2,
         {"Foto-Old (@/Foto-Old) is a symbolic link to"}},
        {"Foto a link www-data made into the operator's home",
         [](const Scene& s) {
             fs::rename(s.site + "/Foto", s.site + "/Pictures");
             plantLink(s.home, s.site + "/Foto", s.webUser);
         },
         2,
         {"Foto (@/Foto) is a symbolic link to \"~\" owned by www-data"}},
        {"Foto a link the operator made, to a directory www-data owns",
         [](const Scene& s) {
             fs::rename(s.site + "/Foto", s.site + "/Pictures");
             plantLink("Pictures", s.site + "/Foto", s.op);
         },
         2,
         {"Foto (@/Foto) is a symbolic link to \"Pictures\", a directory owned by www-data"}},
        {"Foto a link the operator made to his own directory: followed",
         [](const Scene& s) {
             fs::rename(s.site + "/Foto", s.home + "/pictures");
             for (const auto& entry : fs::recursive_directory_iterator(s.home + "/pictures"))
                 own(entry.path().string(), s.op);
             own(s.home + "/pictures", s.op);
             plantLink(s.home + "/pictures", s.site + "/Foto", s.op);
         },
         0,
         {"Directory FOTO exists!!!"},
         false},
        {"a swap marker with no swap under way",
         [](const Scene& s) {
             fs::create_directory(s.site + "/.nimbrel-swap-1");
             own(s.site + "/.nimbrel-swap-1", s.webUser);
         },
         0,
         {"Ignored @/.nimbrel-swap-1"}},
        {"the other swap marker",
         [](const Scene& s) {
             fs::create_directory(s.site + "/.nimbrel-swap-2");
             own(s.site + "/.nimbrel-swap-2", s.webUser);
         },
         0,
         {"Ignored @/.nimbrel-swap-2"}},
    };
}

} // namespace

class HostileSiteTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void plantedEntriesGetNothing_data();
    void plantedEntriesGetNothing();
    void namesOfTheToolsPrefixAreKept();

private:
    void makeScene(QTemporaryDir& tmp, Scene& scene);
    void runAsOperator(const Scene& scene, ToolRun& run);
    void handToWebUser(const std::string& site);

    std::string m_operator;
    Ids m_op;
    Ids m_webUser;
};

void HostileSiteTest::initTestCase() {
    if (::geteuid() != 0)
        QSKIP("needs root: the site and the operator are real users");
    if (!lookUp("www-data", m_webUser))
        QSKIP("no user www-data on this machine");
    // A user of its own for each run of the test, so that runs side by side do not share one.
    m_operator = "nimbrel-op" + std::to_string(::getpid());
    ChildProcess add;
    add.start({"useradd", "--no-create-home", "--user-group", "--groups", "www-data", "--shell",
               "/usr/sbin/nologin", m_operator},
              {}, "/dev/null", "/dev/null");
    add.wait(30);
    if (!add.exited() || add.exitCode() != 0 || !lookUp(m_operator, m_op))
        QSKIP("useradd cannot make the operator's user here");
}

void HostileSiteTest::cleanupTestCase() {
    if (m_operator.empty() || !lookUp(m_operator, m_op))
        return;
    ChildProcess remove;
    remove.start({"userdel", m_operator}, {}, "/dev/null", "/dev/null");
    remove.wait(30);
}

void HostileSiteTest::makeScene(QTemporaryDir& tmp, Scene& scene) {
    scene.top = tmp.path().toStdString();
    scene.site = scene.top + "/site";
    scene.home = scene.top + "/home";
    scene.webUser = m_webUser;
    scene.op = m_op;
    QVERIFY(::chmod(scene.top.c_str(), 0755) == 0);

    site::SiteBuilder site(scene.site);
    site.writeDatabase(
        {site::SiteBuilder::fotoTable({"a", "b"}), site::SiteBuilder::userTable({{".bashrc", ""}})},
        kPassword);
    site.writeSettings(kPassword);
    for (const char* name : {"a.jpg", "aB.jpg", "b.jpg", "old.jpg", ".bashrc"})
        site.writeFile(std::string("Foto/") + name, "the site's " + std::string(name));
    installTool(scene.site);
    handToWebUser(scene.site);

    // The operator's home, with what he would least like to see moved, replaced or served.
    fs::create_directories(scene.home + "/.ssh");
    for (const char* name : {".bashrc", "notes.txt", ".ssh/id_ed25519", "a.jpg", "aB.jpg"})
        site.writeFile("../home/" + std::string(name), "the operator's " + std::string(name));
    for (const auto& entry : fs::recursive_directory_iterator(scene.home))
        own(entry.path().string(), m_op);
    own(scene.home, m_op);
    QVERIFY(::chmod(scene.home.c_str(), 0700) == 0);
    fs::create_directory(scene.top + "/out");
    own(scene.top + "/out", m_op);
}

void HostileSiteTest::handToWebUser(const std::string& site) {
    // The site as a web server's: www-data's, group-writable, new entries in its group.
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        own(entry.path().string(), m_webUser);
        ::chmod(entry.path().c_str(), entry.is_directory() ? 02775 : 0664);
    }
    own(site, m_webUser);
    QVERIFY(::chmod(site.c_str(), 02775) == 0);
    QVERIFY(::chmod((site + "/Tools/nimbrelAutorun").c_str(), 0775) == 0);
}

void HostileSiteTest::runAsOperator(const Scene& scene, ToolRun& run) {
    const std::string out = scene.top + "/out/tool.out";
    const std::string err = scene.top + "/out/tool.err";
    run.process.start({"setpriv", "--reuid=" + std::to_string(m_op.uid),
                       "--regid=" + std::to_string(m_op.gid), "--init-groups",
                       scene.site + "/Tools/nimbrelAutorun"},
                      {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", scene.home}}, out, err);
    run.process.wait(120);
    run.out = QString::fromStdString(readFile(out));
    run.err = QString::fromStdString(readFile(err));
}

void HostileSiteTest::plantedEntriesGetNothing_data() {
    QTest::addColumn<int>("index");
    const auto cases = hostileCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

void HostileSiteTest::plantedEntriesGetNothing() {
    QFETCH(int, index);
    const HostileCase c = hostileCases()[std::size_t(index)];
    QTemporaryDir tmp;
    Scene scene;
    makeScene(tmp, scene);
    if (QTest::currentTestFailed())
        return;
    c.plant(scene);
    if (QTest::currentTestFailed())
        return;
    const auto homeBefore = stateOf(scene.home);
    const auto siteBefore = stateOf(scene.site);
    // Foto as the operator's own link is his set-up: its pictures are the site's.
    const SiteCensus census(scene.site, kNamed, ".bashrc", "");

    ToolRun run;
    runAsOperator(scene, run);
    QVERIFY2(run.process.exited() && run.process.exitCode() == c.exitCode, qPrintable(run.describe()));
    const QString log = run.log().join(QLatin1Char('\n'));
    for (std::string line : c.logHas) {
        for (const auto& [mark, path] : {std::pair{'@', scene.site}, std::pair{'~', scene.home}})
            for (std::size_t at; (at = line.find(mark)) != std::string::npos;)
                line.replace(at, 1, path);
        QVERIFY2(log.contains(QString::fromStdString(line)),
                 qPrintable(QString::fromStdString(line) + "\nnot in:\n" + log));
    }
    if (c.homeUntouched) {
        const QString changed = differences(homeBefore, stateOf(scene.home));
        QVERIFY2(changed.isEmpty(), qPrintable("outside the site:\n" + changed + "\n" + log));
    }
    if (c.exitCode == 2) {
        // Refused before Start: not one entry of the site is changed.
        const QString changed = differences(siteBefore, stateOf(scene.site));
        QVERIFY2(changed.isEmpty(), qPrintable("in the site:\n" + changed + "\n" + log));
    } else if (c.homeUntouched) {
        const QStringList problems = census.finished();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n')) + "\n" + log));
        // The operator's .bashrc is never what the site's logo became.
        QCOMPARE(readFile(scene.site + "/Foto/.bashrc"), std::string("the site's .bashrc"));
    } else {
        QCOMPARE(readFile(scene.site + "/Foto/a.jpg"), std::string("the site's a.jpg"));
        QCOMPARE(readFile(scene.home + "/.bashrc"), std::string("the operator's .bashrc"));
        QCOMPARE(readFile(scene.home + "/notes.txt"), std::string("the operator's notes.txt"));
    }
}

void HostileSiteTest::namesOfTheToolsPrefixAreKept() {
    // A record named like the copy's temporaries, scratch entries like the probe's in FotoNew, and a first
    // run that stops at an obstacle: the second run, once the obstacle is gone, loses none of them.
    QTemporaryDir tmp;
    Scene scene;
    makeScene(tmp, scene);
    if (QTest::currentTestFailed())
        return;
    const std::string site = scene.site;
    site::SiteBuilder builder(site);
    builder.writeDatabase(
        {site::SiteBuilder::fotoTable({".nimbrel-copy-a", "car1"}), site::SiteBuilder::userTable({{"", ""}})},
        kPassword);
    for (const char* name : {"Foto/.nimbrel-copy-a.jpg", "Foto/.nimbrel-copy-aB.jpg", "Foto/car1.jpg",
                             "Foto/car1B.jpg", "FotoNew/.nimbrel-probe-album/photo.jpg",
                             "FotoNew/.nimbrel-probe-1.jpg", "FotoNew/.nimbrel-copy-0000"})
        builder.writeFile(name, std::string("the site's ") + name);
    fs::create_directories(site + "/FotoNew/car1B.jpg"); // the obstacle
    handToWebUser(site);
    const SiteCensus census(site, {".nimbrel-copy-a", "car1"}, "", "");

    ToolRun first;
    runAsOperator(scene, first);
    QVERIFY2(first.process.exited() && first.process.exitCode() == 1, qPrintable(first.describe()));
    const QStringList lost = census.nothingLost();
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1Char('\n')) + "\n" + first.out));

    fs::remove(site + "/FotoNew/car1B.jpg");
    ToolRun second;
    runAsOperator(scene, second);
    QVERIFY2(second.process.exited() && second.process.exitCode() == 0, qPrintable(second.describe()));
    const QStringList problems = census.nothingLost();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n')) + "\n" + second.out));
    std::vector<std::string> inFoto;
    for (const auto& entry : fs::directory_iterator(site + "/Foto"))
        inFoto.push_back(entry.path().filename().string());
    std::sort(inFoto.begin(), inFoto.end());
    QCOMPARE(inFoto, (std::vector<std::string>{".nimbrel-copy-a.jpg", ".nimbrel-copy-aB.jpg", "car1.jpg",
                                               "car1B.jpg"}));
    QCOMPARE(stateOf(site + "/Foto-Old").count(".nimbrel-probe-album/photo.jpg"), std::size_t(1));
    QVERIFY2(!second.log().join('\n').contains(QStringLiteral("Not found")), qPrintable(second.out));
}

QTEST_GUILESS_MAIN(HostileSiteTest)
#include "hostileSiteTest.moc"
