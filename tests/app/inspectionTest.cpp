// What the first show finds and says: the base directory, the picture directory, the database, its
// password and the picture count, and when Start is enabled.
#include "support/listCompare.h"
#include "support/testSite.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace {

// These are fixed lines the start-up inspection logs, and the expected lists below compare them as
// whole lines.
const QString kFotoLine = QStringLiteral("Directory FOTO exists!!!");
const QString kDbLine = QStringLiteral("Database exists!!!");
const QString kOpenLine = QStringLiteral("Database open !");
const QString kTableLine = QStringLiteral("Table open!!!");
// This is the picture-count line, with the value n appended; its leading spaces are part of the
// exact text compared.
QString countLine(int n) {
    return QStringLiteral("   Po\u010Det fotek:%1").arg(n);
}
// The preview's line; `user` is its last clause, what becomes of the main user's pictures.
QString previewLine(int move, int missing, int stay, const QString& user) {
    // The four values are spliced in order, and user is appended straight after Foto-Old with
    // nothing between. The user text must therefore bring its own leading comma, as kNeitherThere
    // does.
    return QStringLiteral("Preview: %1 pictures to move, %2 named pictures missing, %3 files will stay for "
                          "Foto-Old%4")
        .arg(move)
        .arg(missing)
        .arg(stay)
        .arg(user);
}
const QString kNeitherThere =
    QStringLiteral(", and neither the main user's logo nor area picture is there to copy");

} // namespace

// Each slot opens a fresh TestSite and checks what the window logged, enabled and showed in boxes
// right after opening. No slot here presses Start.
class InspectionTest : public QObject {
    Q_OBJECT
private slots:
    void baseDirectory_data();
    void baseDirectory();
    void goodSite();
    void outcomes_data();
    void outcomes();
    void settingProblemsNameFileAndKeyButNotValue_data();
    void settingProblemsNameFileAndKeyButNotValue();
    void settingReadableByOthersIsLogged();
    void leftoversOfEarlierRunsAreReported();
};

// Each row gives a directory ending in its separator and the expected parent, which also ends in
// one; an empty parent means there is none.
void InspectionTest::baseDirectory_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("base");
    QTest::newRow("tool directory in a site") << "/srv/site/Tools/"
                                              << "/srv/site/";
    QTest::newRow("one level below the root") << "/Tools/"
                                              << "/";
    // A root has no parent, so the result is empty rather than the root itself.
    QTest::newRow("in the root") << "/"
                                 << "";
    QTest::newRow("deep") << "/a/b/c/d/"
                          << "/a/b/c/";
    // The empty component between the two slashes counts as a directory level, so only Tools/ is
    // removed.
    QTest::newRow("double separator keeps an empty component") << "/srv//Tools/"
                                                               << "/srv//";
    QTest::newRow("Windows form with backslashes") << "C:\\Site\\Tools\\"
                                                   << "C:\\Site\\";
    // The share root loses its last component here, giving the server part: this function is not
    // expected to treat a share as a root.
    QTest::newRow("UNC share root") << "\\\\server\\share\\"
                                    << "\\\\server\\";
    QTest::newRow("UNC tools directory") << "\\\\server\\share\\tools\\"
                                         << "\\\\server\\share\\";
    QTest::newRow("drive root") << "C:\\"
                                << "";
}

void InspectionTest::baseDirectory() {
    QFETCH(QString, directory);
    QFETCH(QString, base);
    const QChar separator = directory.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/');
    QCOMPARE(baseDirectoryOf(directory, separator), base);
}

void InspectionTest::goodSite() {
    TestSite t;
    // There are three picture rows, the third with no name. Each row is looked for as name.jpg and
    // nameB.jpg, giving 3 × 2 = 6 pictures; the main user's logo and area picture bring the total
    // to 8. The unnamed row gives .jpg and B.jpg.
    t.standard({"a", "b", std::nullopt});
    TfMain& w = t.open();
    // The first log line is the base directory, which is the site root with a trailing slash.
    const QString base = t.root() + QLatin1Char('/');
    const QString foto = base + QStringLiteral("Foto/");
    // No picture is there, so the preview names every one as missing, in the order the run looks for them.
    QCOMPARE(t.log(), QStringList({base, kFotoLine, kDbLine, kOpenLine, kTableLine, countLine(3),
                                   previewLine(0, 8, 0, kNeitherThere), "Missing: " + foto + "a.jpg",
                                   "Missing: " + foto + "aB.jpg", "Missing: " + foto + "b.jpg",
                                   "Missing: " + foto + "bB.jpg", "Missing: " + foto + ".jpg",
                                   "Missing: " + foto + "B.jpg", "Missing: " + foto + "logo.gif",
                                   "Missing: " + foto + "area.jpg"}));
    // The global base path must match the logged one exactly, trailing slash included.
    QCOMPARE(sBasePath, base);
    QVERIFY(w.btnRun->isEnabled());
    QVERIFY(D->tFoto.active());
    // After the open, the picture query is active and sits on its first record, and no box was
    // shown.
    QCOMPARE(D->tFoto.recNo(), 1);
    QVERIFY(D->myCon.connected());
    QVERIFY(t.boxes.empty());
}

// Each row names a situation that outcomes() builds, the log lines expected after the base
// directory, whether Start ends enabled, and how the single expected box text begins.
void InspectionTest::outcomes_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("afterBase"); // log lines after the base directory
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<QString>("box"); // expected error box text; empty: none
    // '@' stands for the site's folder.
    QTest::newRow("no database") << "nodb" << QStringList{kFotoLine, "Database not found: @/Vardun.dll"}
                                 << false << "";
    // Without a picture directory the database is still opened and counted, yet Start stays
    // disabled because there is nothing to move.
    QTest::newRow("no picture directory") << "nofoto"
                                          << QStringList{"Directory Foto not found in @/: nothing to tidy.",
                                                         kDbLine, kOpenLine, kTableLine, countLine(1)}
                                          << false << "";
    // An empty picture table still enables Start. Only the main user's two pictures are reported
    // missing.
    QTest::newRow("no pictures") << "empty"
                                 << QStringList{kFotoLine,
                                                kDbLine,
                                                kOpenLine,
                                                kTableLine,
                                                countLine(0),
                                                previewLine(0, 2, 0, kNeitherThere),
                                                "Missing: @/Foto/logo.gif",
                                                "Missing: @/Foto/area.jpg"}
                                 << true << "";
    // An error box's text is in the log too; a refused password says where it comes from, never what it is.
    QTest::newRow("wrong password")
        << "wrongpw"
        << QStringList{kFotoLine, kDbLine,
                       "The database refused the password. The password is the setting DatabasePassword in "
                       "@/Tools/Nimbrel.ini: set it to the database's password, then start the tool again.",
                       "Error: Not a valid password."}
        << false << "Not a valid password.";
    // A directory standing where the database file should be is reported as not found, with the
    // reason appended.
    QTest::newRow("database is a directory")
        << "dbdir" << QStringList{kFotoLine, "Database not found: @/Vardun.dll is not a file"} << false << "";
    // A file that is not a database passes the existence check and fails on open, and the failure
    // appears both in the log and in a box.
    QTest::newRow("not a database") << "garbage"
                                    << QStringList{kFotoLine, kDbLine,
                                                   "Error: Unrecognized database format '@/Vardun.dll'"}
                                    << false << "Unrecognized database format";
    // The database opens but the picture table does not. The extra explanatory line is checked
    // separately in outcomes().
    QTest::newRow("no picture table")
        << "notable" << QStringList{kFotoLine, kDbLine, kOpenLine} << false << "";
    // Said before Start, so that nobody finds out only once the pictures have moved, or from the site.
    const auto pictureA = [](const QString& user) {
        // These are the expected lines for one picture row a with an empty Foto: a.jpg and aB.jpg
        // are missing, and user fills the preview's last clause.
        return QStringList{kFotoLine,
                           kDbLine,
                           kOpenLine,
                           kTableLine,
                           countLine(1),
                           previewLine(0, 2, 0, user),
                           "Missing: @/Foto/a.jpg",
                           "Missing: @/Foto/aB.jpg"};
    };
    // Start stays enabled without a user table, but the log warns that the run will stop before
    // the directories are swapped.
    QTest::newRow("no user table")
        << "nousertable"
        << pictureA(QStringLiteral(", and the main user cannot be read")) +
               QStringList{"The main user cannot be read (The Microsoft Jet database engine cannot find "
                           "the input table or query 'tUser'. Make sure it exists and that its name is "
                           "spelled correctly): Start moves the pictures into FotoNew, then stops before "
                           "the directories are swapped. Mend the database first."}
        << true << "";
    // The only user row has 0 as its third value, which the expected line reports as no row with
    // sMain=1. Start stays enabled, and only the copy of the two pictures is dropped.
    QTest::newRow("no main user")
        << "nomainuser"
        << pictureA(QStringLiteral(", and there is no main user")) +
               QStringList{"No main user in tUser (no row with sMain=1): no logo or area picture will be "
                           "copied."}
        << true << "";
}

void InspectionTest::outcomes() {
    QFETCH(QString, situation);
    QFETCH(QStringList, afterBase);
    QFETCH(bool, startEnabled);
    QFETCH(QString, box);
    TestSite t;
    // Each branch builds just enough of the site for its situation. Where standard() is not
    // called, settings are written with kTestPassword, so the failure comes from the database
    // rather than the settings.
    if (situation == "nodb") {
        t.site().writeSettings(kTestPassword);
    } else if (situation == "nofoto") {
        t.standard({"a"});
        QDir(t.path("Foto")).removeRecursively();
    } else if (situation == "empty") {
        t.standard({});
    } else if (situation == "wrongpw") {
        t.standard({"a"});
        // The settings are written again with another value, which the database refuses, as this
        // row's expected lines show.
        t.site().writeSettings("4000000124");
    } else if (situation == "dbdir") {
        QDir().mkpath(t.path("Vardun.dll"));
        t.site().writeSettings(kTestPassword);
    } else if (situation == "garbage") {
        // These 8192 bytes of 'x' exist as a file but form no database.
        t.site().writeFile("Vardun.dll", std::string(8192, 'x'));
        t.site().writeSettings(kTestPassword);
    } else if (situation == "nousertable" || situation == "nomainuser") {
        std::vector<jetwrite::Table> tables{site::SiteBuilder::fotoTable({"a"})};
        if (situation == "nomainuser")
            tables.push_back(site::SiteBuilder::userTable({{"logo.gif", "area.jpg", 0}}));
        t.site().writeDatabase(tables, kTestPassword);
        t.site().writeSettings(kTestPassword);
        // An empty Foto is made so that only the database decides these two rows.
        QDir().mkpath(t.path("Foto"));
    } else if (situation == "notable") {
        t.site().writeDatabase({site::SiteBuilder::userTable({{"l.gif", "a.jpg"}})}, kTestPassword);
        t.site().writeSettings(kTestPassword);
    }
    TfMain& w = t.open();
    QStringList log = t.log();
    QVERIFY(!log.isEmpty());
    // The first line is the base directory in every situation, so it is compared and removed
    // before the rest.
    QCOMPARE(log.takeFirst(), t.root() + QLatin1Char('/'));
    if (situation == "notable") {
        // Beyond the usual lines, the reason Start stays disabled.
        QCOMPARE(log.size(), afterBase.size() + 1);
        QVERIFY2(log.last().contains(QStringLiteral("tFoto")), qPrintable(log.last()));
        log.removeLast();
    }
    // '@' stands for the site's root without a trailing slash, so the expected lines write @/
    // wherever a slash follows.
    for (QString& line : afterBase)
        line.replace(QLatin1Char('@'), t.root());
    QCOMPARE(log, afterBase);
    QCOMPARE(w.btnRun->isEnabled(), startEnabled);
    if (box.isEmpty()) {
        QVERIFY(t.boxes.empty());
    } else {
        QCOMPARE(t.boxes.size(), std::size_t(1));
        // Only the start of the box text is fixed. The title must be the application's, and no box
        // may contain kTestPassword.
        QVERIFY2(t.boxes[0].text.startsWith(box), qPrintable(t.boxes[0].text));
        QCOMPARE(t.boxes[0].title, QStringLiteral("Nimbrel"));
        QVERIFY(!t.boxes[0].text.contains(QLatin1String(kTestPassword)));
    }
    // A failed open leaves the query closed; without a picture directory it is open, only Start is not.
    QVERIFY(!D->tFoto.active() || startEnabled || situation == "nofoto");
}

// Each row gives the settings file's content, broken in a different way, or "-" for no file at
// all.
void InspectionTest::settingProblemsNameFileAndKeyButNotValue_data() {
    QTest::addColumn<QString>("ini"); // the file's content; "-" for no file
    QTest::newRow("no settings file") << "-";
    QTest::newRow("key missing") << "[General]\nOther=1\n";
    QTest::newRow("not a number") << "[General]\nDatabasePassword=12ab34\n";
    QTest::newRow("negative") << "[General]\nDatabasePassword=-5\n";
    // 2^32 is one more than fits in 32 unsigned bits.
    QTest::newRow("too big for 32 bits") << "[General]\nDatabasePassword=4294967296\n";
    QTest::newRow("empty value") << "[General]\nDatabasePassword=\n";
}

void InspectionTest::settingProblemsNameFileAndKeyButNotValue() {
    QFETCH(QString, ini);
    TestSite t;
    t.standard({"a"});
    // The file standard() wrote is removed so that the no-file row really has none.
    QFile::remove(t.path("Tools/Nimbrel.ini"));
    if (ini != "-")
        t.site().writeFile("Tools/Nimbrel.ini", ini.toStdString());
    TfMain& w = t.open();
    QCOMPARE(t.boxes.size(), std::size_t(1));
    const QString text = t.boxes[0].text;
    // The box must name the file and the key without repeating a bad value. All three bad values
    // are checked in every row, so none of them may appear in any box.
    QVERIFY2(text.contains(t.path("Tools/Nimbrel.ini")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("DatabasePassword")), qPrintable(text));
    for (const char* value : {"12ab34", "-5", "4294967296"})
        QVERIFY2(!text.contains(QLatin1String(value)), qPrintable(text));
    QVERIFY(!w.btnRun->isEnabled());
    // The inspection stops at the settings, so the database is never reported open.
    QVERIFY(!t.log().contains(kOpenLine));
}

void InspectionTest::settingReadableByOthersIsLogged() {
    TestSite t;
    t.standard({"a"});
    TfMain* w = &t.open();
    // With the settings file as standard() leaves it, nothing about other users is logged.
    QVERIFY(!t.log().join('\n').contains(QStringLiteral("other users")));
    // The first window is closed before the mode changes so the next open inspects the folder
    // anew.
    t.closeWindow();
    ::chmod(t.path("Tools/Nimbrel.ini").toLocal8Bit().constData(), 0644);
    // After mode 0644, which gives group and others read access, the new window logs a warning,
    // still without the password. Start stays enabled, so the warning does not block the run.
    w = &t.open();
    const QString log = t.log().join('\n');
    QVERIFY2(log.contains(QStringLiteral("other users")), qPrintable(log));
    QVERIFY(!log.contains(QLatin1String(kTestPassword)));
    QVERIFY(w->btnRun->isEnabled());
}

void InspectionTest::leftoversOfEarlierRunsAreReported() {
    TestSite t;
    t.standard({"a"});
    // Directories of the kind an earlier run leaves behind.
    QDir().mkpath(t.path("FotoNew"));
    QDir().mkpath(t.path("Foto-Old"));
    TfMain& w = t.open();
    const QStringList log = t.log();
    // The first two lines are unchanged by the leftovers, which may be reported anywhere after
    // them. The four database lines still follow one another.
    QCOMPARE(log.mid(0, 2), QStringList({t.root() + '/', kFotoLine}));
    QVERIFY(log.join('\n').contains(QStringLiteral("FotoNew exists")));
    QVERIFY(log.join('\n').contains(QStringLiteral("Foto-Old exists")));
    const qsizetype db = log.indexOf(kDbLine);
    QVERIFY(db > 0);
    QCOMPARE(log.mid(db, 4), QStringList({kDbLine, kOpenLine, kTableLine, countLine(1)}));
    // Neither leftover disables Start; in realFoldersTest, a Foto-Old is refused only once Start
    // is pressed.
    QVERIFY(w.btnRun->isEnabled());
}

QTEST_MAIN(InspectionTest)
#include "inspectionTest.moc"
