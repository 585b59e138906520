// Data folders as they come from real servers, through the real window: fixed names in other letter case,
// pictures linked out of the folder, names in another Unicode normal form, a database that changes after
// start-up, and a second instance on the same folder.
#include "support/listCompare.h"
#include "support/testSite.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <functional>

#include <cstdio>
#include <unistd.h>

namespace {

// The main user's logo and area picture, so that Start has these two files to copy.
const site::MainUser kUser{"logo.gif", "area.jpg"};

// A case holds how to build the site, what the window must show, the lines the log must contain,
// and an optional check of the files afterwards.
struct FolderCase {
    const char* name;
    std::function<void(TestSite&)> setup;
    bool startEnabled;
    bool success;       // when Start is enabled: the panel, else one box
    QStringList logHas; // '@' is the folder
    // This stays empty when a case needs no file check, and folders() calls it only when set.
    std::function<void(TestSite&)> check = {};
};

void files(TestSite& t, std::initializer_list<const char*> names) {
    // Each file is made through TestSite::file under the site-relative name given.
    for (const char* n : names)
        t.file(n);
}

void renameInSite(TestSite& t, const QString& from, const QString& to) {
    // Renames within the site, and a failure reports the source name.
    QVERIFY2(QFile::rename(t.path(from), t.path(to)), qPrintable(from));
}

// The list is built afresh on each call, in the same order, so an index from folders_data() picks
// the same case in folders().
std::vector<FolderCase> folderCases() {
    return {
        {"picture directory spelled foto",
         [](TestSite& t) {
             t.standard({"a"}, kUser);
             files(t, {"Foto/a.jpg", "Foto/aB.jpg", "Foto/x.jpg", "Foto/logo.gif"});
             // After the rename only a lower-case foto exists, so the tool has to find it without
             // regard to letter case.
             renameInSite(t, "Foto", "foto");
         },
         true,
         true,
         {"Directory FOTO exists!!!", "Using @/foto as Foto (the same name in other letter case).",
          "Copy small from: @/foto/a.jpg"},
         [](TestSite& t) {
             // The tidied directory keeps the lower-case name. x.jpg, which no row names, goes to
             // Foto-Old, and logo.gif ends up in both directories.
             QCOMPARE(t.files("foto"), QStringList({"a.jpg", "aB.jpg", "logo.gif"}));
             QCOMPARE(t.files("Foto-Old"), QStringList({"logo.gif", "x.jpg"}));
             QVERIFY(!QFileInfo::exists(t.path("Foto")));
         }},
        {"database spelled VARDUN.DLL",
         [](TestSite& t) {
             t.standard({"a"}, kUser);
             files(t, {"Foto/a.jpg"});
             // Only the database's name changes case, and the log must say which entry was taken.
             renameInSite(t, "Vardun.dll", "VARDUN.DLL");
         },
         true,
         true,
         {"Using @/VARDUN.DLL as Vardun.dll (the same name in other letter case).", "Database exists!!!",
          "Database open !"}},
        {"no picture directory at all: nothing to tidy",
         [](TestSite& t) {
             t.standard({"a"}, kUser);
             // With no Foto at all Start stays disabled, yet the database is still read and its
             // count logged.
             QDir(t.path("Foto")).removeRecursively();
         },
         false,
         false,
         {"Directory Foto not found in @/: nothing to tidy.", "   Po\u010Det fotek:1"}},
        {"no database: the log says so",
         [](TestSite& t) { t.site().writeSettings(kTestPassword); },
         false,
         false,
         {"Database not found: @/Vardun.dll"}},
        {"two databases alike: neither is guessed",
         [](TestSite& t) {
             t.standard({"a"}, kUser);
             // The copy and rename leave VARDUN.dll and vardun.DLL, both of which match Vardun.dll
             // when case is ignored. The tool names them, picks neither, and keeps Start disabled.
             QFile::copy(t.path("Vardun.dll"), t.path("vardun.DLL"));
             renameInSite(t, "Vardun.dll", "VARDUN.dll");
         },
         false,
         false,
         {"Several entries in @/ match Vardun.dll without regard to letter case ("}},
        {"an interrupted run's fotonew is finished",
         [](TestSite& t) {
             t.standard({"a", "b"}, kUser);
             // An earlier run left a and aB in a lower-case fotonew. Foto still holds b, bB, an
             // unnamed x and the main user's two pictures.
             files(t, {"Foto/b.jpg", "Foto/bB.jpg", "Foto/x.jpg", "Foto/logo.gif", "Foto/area.jpg",
                       "FotoNew/a.jpg", "FotoNew/aB.jpg"});
             renameInSite(t, "FotoNew", "fotonew");
         },
         true,
         true,
         {"FotoNew exists: an earlier run did not finish; Start finishes it.",
          "Summary: 2 pictures moved, 2 already in FotoNew"},
         [](TestSite& t) {
             // The summary counts b and bB as moved and a and aB as already in FotoNew. Afterwards
             // Foto holds all four plus logo.gif and area.jpg, and no fotonew is left.
             QCOMPARE(t.files("Foto"),
                      QStringList({"a.jpg", "aB.jpg", "area.jpg", "b.jpg", "bB.jpg", "logo.gif"}));
             QVERIFY(!QFileInfo::exists(t.path("fotonew")));
         }},
        {"foto-old beside Foto is refused like Foto-Old",
         [](TestSite& t) {
             t.standard({"a"}, kUser);
             // A lower-case foto-old counts as Foto-Old. Start is enabled, but the run stops with
             // one box and leaves both directories as they were.
             files(t, {"Foto/a.jpg", "foto-old/keep.jpg"});
         },
         true,
         false,
         {"Foto-Old exists: move it away first", "Error: Foto-Old already exists"},
         [](TestSite& t) {
             QCOMPARE(t.files("Foto"), QStringList({"a.jpg"}));
             QCOMPARE(t.files("foto-old"), QStringList({"keep.jpg"}));
         }},
        {"a logo linked to a file outside the folder is said before Start, not copied, and the swap goes on",
         [](TestSite& t) {
             // The expected summary is traced this way: a.jpg is the 1 picture moved, aB.jpg the 1
             // named picture not found, and the logo the 1 name skipped.
             t.standard({"a"}, kUser);
             files(t, {"Foto/a.jpg", "Foto/area.jpg"});
             // secret.txt lies one level above the site's root, and the relative link from
             // Foto/logo.gif reaches it through ../../.
             t.site().writeFile("../secret.txt", "secret");
             QVERIFY(::symlink("../../secret.txt", t.path("Foto/logo.gif").toLocal8Bit().constData()) == 0);
         },
         true,
         true,
         {"1 name skipped, and the main user's area picture is copied, but the logo cannot be",
          "Cannot copy: open(@/Foto/logo.gif): a link to \"../../secret.txt\", which is outside @/Foto",
          "Not copied: open(@/Foto/logo.gif): a link to \"../../secret.txt\", which is outside @/Foto",
          "Summary: 1 picture moved, 0 already in FotoNew, 1 named picture not found, 1 name skipped"},
         [](TestSite& t) {
             // Only a.jpg and the area picture are in the new Foto, and Foto-Old/logo.gif is still
             // a symbolic link.
             QCOMPARE(t.files("Foto"), QStringList({"a.jpg", "area.jpg"}));
             QVERIFY(QFileInfo(t.path("Foto-Old/logo.gif")).isSymLink());
         }},
        {"a logo linked to an absolute path is not copied",
         [](TestSite& t) {
             t.standard({}, kUser);
             t.site().writeFile("../secret.txt", "secret");
             // Here the link holds an absolute path to the same file outside the site. It is
             // refused too, and with no picture rows and no area picture the new Foto ends up
             // empty.
             QVERIFY(::symlink(t.path("../secret.txt").toLocal8Bit().constData(),
                               t.path("Foto/logo.gif").toLocal8Bit().constData()) == 0);
         },
         true,
         true,
         {"and the main user's logo cannot be copied", "Not copied: open(@/Foto/logo.gif): a link to",
          "which is outside @/Foto"},
         [](TestSite& t) { QCOMPARE(t.files("Foto"), QStringList()); }},
        {"names composed in the database, decomposed on disk",
         [](TestSite& t) {
             // Database names are precomposed (ř and ž as single code points), while the files on
             // disk spell them as a base letter plus U+030C. One of the disk names is also in
             // upper case with .JPG.
             t.standard({"\u0159epa", "\u017Eluv"}, {"", ""});
             files(t, {"Foto/r\u030Cepa.jpg", "Foto/r\u030CepaB.jpg", "Foto/Z\u030CLUV.JPG",
                       "Foto/z\u030CluvB.jpg"});
         },
         true,
         true,
         {"Found as: r\u030Cepa.jpg", "Found as: Z\u030CLUV.JPG", "Summary: 4 pictures moved"},
         [](TestSite& t) {
             // All four are found and moved, and they keep the names they had on disk.
             QCOMPARE(t.files("Foto"), QStringList({"Z\u030CLUV.JPG", "r\u030Cepa.jpg", "r\u030CepaB.jpg",
                                                    "z\u030CluvB.jpg"}));
         }},
    };
}

} // namespace

// Each slot drives a real window over a TestSite and presses Start where the case allows it.
class RealFoldersTest : public QObject {
    Q_OBJECT
private slots:
    void folders_data();
    void folders();
    void databaseChangedAfterStartUp_data();
    void databaseChangedAfterStartUp();
    void secondWindowOnTheSameFolder();
    void secondProcessOnTheSameFolder();
};

// Rows hold only an index into folderCases(), whose entries carry functions.
void RealFoldersTest::folders_data() {
    QTest::addColumn<int>("index");
    const auto cases = folderCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

void RealFoldersTest::folders() {
    QFETCH(int, index);
    const FolderCase c = folderCases()[std::size_t(index)];
    TestSite t;
    c.setup(t);
    TfMain& w = t.open();
    QCOMPARE(w.btnRun->isEnabled(), c.startEnabled);
    if (c.startEnabled) {
        // A case that enables Start must show no box before it is pressed; if one appears, its
        // text is printed.
        QVERIFY2(t.boxes.empty(), qPrintable(t.boxes.empty() ? QString() : t.boxes[0].text));
        t.pressStart();
        // The success panel shows exactly when the case expects success, and a failed run shows
        // exactly one box.
        QCOMPARE(!w.panGood->isHidden(), c.success);
        QCOMPARE(t.boxes.size(), std::size_t(c.success ? 0 : 1));
    }
    const QString all = t.log().join('\n');
    // Each expected line only has to be a substring of the whole log joined with line breaks, so
    // it may match part of a longer line.
    for (QString line : c.logHas) {
        line.replace(QLatin1Char('@'), t.root());
        QVERIFY2(all.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, all)));
    }
    if (c.check)
        c.check(t);
}

// Rows say what happens to the database between opening the window and pressing Start, and whether
// Start must refuse.
void RealFoldersTest::databaseChangedAfterStartUp_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refused");

    QTest::newRow("written anew: the main user is someone else") << "rewritten" << true;
    QTest::newRow("a byte changed in place, the size kept") << "patched" << true;
    QTest::newRow("replaced by another file") << "replaced" << true;
    QTest::newRow("removed") << "removed" << true;
    // A file server sets a file's last write time when the writer's close reaches it, moments after the
    // writer went on: the bytes the tool read are still the file's.
    QTest::newRow("its modification time set anew, its bytes as they were") << "touched" << false;
    // With patched, which keeps the size, these rows make the check follow the bytes rather than
    // the size, the time or which file holds the name.
    QTest::newRow("replaced by a copy of itself") << "copied" << false;
}

// What the tool read at start-up is what Start works from: when the database is another by then, nothing
// moves; when only its name or time moved and its bytes are the same, the run goes on.
void RealFoldersTest::databaseChangedAfterStartUp() {
    QFETCH(QString, change);
    QFETCH(bool, refused);

    TestSite t;
    t.standard({"a"}, kUser);
    t.file("Foto/a.jpg");
    t.file("Foto/logo.gif");
    // The window opens first, so the tool has read the database before any change below.
    TfMain& w = t.open();
    const QString database = t.path("Vardun.dll");
    const QString other = t.path("other.dll");
    if (change == "rewritten") {
        // The database is written again with a different user row, so the main user is someone
        // else.
        t.site().writeDatabase(
            {site::SiteBuilder::fotoTable({"a"}), site::SiteBuilder::userTable({{"other.gif", ""}})},
            kTestPassword);
    } else if (change == "patched") {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Flips the lowest bit of the last byte in place: the size stays the same and the content
        // differs.
        QVERIFY(file.seek(file.size() - 1));
        char last = 0;
        QVERIFY(file.getChar(&last));
        QVERIFY(file.seek(file.size() - 1));
        QVERIFY(file.putChar(char(last ^ 1)));
    } else if (change == "replaced" || change == "copied") {
        if (change == "replaced") {
            QFile file(other);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Writes 32768 bytes of 'x' that form no database.
            QVERIFY(file.write(QByteArray(4096 * 8, 'x')) == 4096 * 8);
        } else {
            QVERIFY(QFile::copy(database, other));
        }
        // POSIX rename replaces an existing target, which QFile::rename refuses to do.
        QVERIFY(::rename(other.toLocal8Bit().constData(), database.toLocal8Bit().constData()) == 0);
    } else if (change == "removed") {
        QVERIFY(QFile::remove(database));
    } else if (change == "touched") {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Only the modification time moves, 5 seconds ahead, and the bytes stay as they were.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    t.pressStart();
    if (!refused) {
        QVERIFY2(t.boxes.empty(), qPrintable(t.boxes.empty() ? QString() : t.boxes[0].text));
        QVERIFY(!w.panGood->isHidden());
        // The run went through: a.jpg stays in Foto, and logo.gif is in both Foto and Foto-Old.
        QCOMPARE(t.files("Foto"), QStringList({"a.jpg", "logo.gif"}));
        QCOMPARE(t.files("Foto-Old"), QStringList({"logo.gif"}));
        return;
    }
    QCOMPARE(t.boxes.size(), std::size_t(1));
    QVERIFY2(t.boxes[0].text.startsWith(QStringLiteral("Vardun.dll has changed since the tool started")),
             qPrintable(t.boxes[0].text));
    QVERIFY(w.panGood->isHidden());
    // Refused means one box opening with the change message, no panel, Foto as it was and no
    // FotoNew, so nothing moved.
    QCOMPARE(t.files("Foto"), QStringList({"a.jpg", "logo.gif"}));
    QVERIFY(!QFileInfo::exists(t.path("FotoNew")));
}

void RealFoldersTest::secondWindowOnTheSameFolder() {
    TestSite first;
    first.standard({"a"}, kUser);
    first.file("Foto/a.jpg");
    first.open();
    QVERIFY(first.window->btnRun->isEnabled());
    // This FotoNew is made after the first window's inspection and stands for the first window's
    // run in progress.
    QVERIFY(QDir().mkpath(first.path("FotoNew")));
    // A second window of its own, on the same folder, while the first is open.
    auto second = std::make_unique<TfMain>(QString::fromStdString(first.site().executablePath()));
    TD* firstData = D;
    TD secondData;
    // D points at a separate TD only while the second window shows and flushes its log. It is then
    // set back for the first window.
    D = &secondData;
    second->show();
    second->flushLog();
    D = firstData;
    // The first window holds the folder, so the second keeps Start disabled.
    QVERIFY(!second->btnRun->isEnabled());
    // The lock's line right after the folder's, and once more as the last line, the one in sight.
    const QString log = QString::fromStdString(second->logLines().text());
    const QStringList lines = log.split(QLatin1Char('\n'));
    // Only the line endings are compared, so whatever comes before " - " is not fixed here.
    QVERIFY2(lines.value(1).endsWith(QStringLiteral(" - Another Nimbrel is working on this folder")),
             qPrintable(log));
    QVERIFY2(lines.last().endsWith(
                 QStringLiteral(" - Start stays disabled: another Nimbrel is working on this folder.")),
             qPrintable(log));
    // The first one's FotoNew is its run's, not an earlier run left unfinished.
    QVERIFY2(!QString::fromStdString(second->logLines().text()).contains(QStringLiteral("FotoNew exists")),
             qPrintable(QString::fromStdString(second->logLines().text())));
    // The second window is destroyed before Start, and the first window's run still succeeds with
    // that FotoNew present.
    second.reset();
    first.pressStart();
    QVERIFY(!first.window->panGood->isHidden());
}

void RealFoldersTest::secondProcessOnTheSameFolder() {
    TestSite t;
    t.standard({"a"}, kUser);
    t.file("Foto/a.jpg");
    t.open();
    // The built autorun executable is copied into the site's Tools directory, so it starts from
    // inside the folder the window has open.
    const QString tool = t.path("Tools/nimbrelAutorun");
    QVERIFY(QFile::copy(QStringLiteral(NIMBREL_AUTORUN_PATH), tool));
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the second process run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    other.setProcessEnvironment(environment);
    other.start(tool, {});
    // The wait is at most 60000 ms, and a hang fails the test.
    QVERIFY(other.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(other.readAllStandardOutput());
    QCOMPARE(other.exitCode(), 2); // Start never enabled
    // This test's window holds the lock as a Nimbrel does: the line says so, and again as the last one.
    QVERIFY2(output.contains(QStringLiteral("Another Nimbrel is working on this folder")),
             qPrintable(output));
    const QStringList said =
        output.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^log: ")));
    QVERIFY2(!said.isEmpty() && said.last().endsWith(QStringLiteral(
                                    " - Start stays disabled: another Nimbrel is working on this folder.")),
             qPrintable(output));
    // The refused process leaves Foto untouched.
    QCOMPARE(t.files("Foto"), QStringList({"a.jpg"}));
    // Once the first has gone, the folder is free again.
    t.closeWindow();
    // With the window closed the folder is free, so the same executable runs again and exits with
    // 0, while Foto still holds only a.jpg.
    other.start(tool, {});
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(t.files("Foto"), QStringList({"a.jpg"}));
}

QTEST_MAIN(RealFoldersTest)
#include "realFoldersTest.moc"
