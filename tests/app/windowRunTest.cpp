// The clean-up run end to end through the real window: which files end up where, what the log says, and
// whether the run ends with the success panel or an error box.
#include "support/listCompare.h"
#include "support/testSite.h"
#include "ui/progressBar.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <unistd.h>

namespace {

// Expected end state of one case; checkDirectory compares each list to the directory's sorted file
// names, and an empty list also accepts a directory that does not exist.
struct Expect {
    QStringList foto;    // files in Foto afterwards
    QStringList old;     // files in Foto-Old afterwards ("-" first: the directory must not exist)
    QStringList fresh;   // files in FotoNew afterwards ("-" first: must not exist)
    bool success = true; // panel shown; otherwise one error box
    QStringList logHas;  // messages that must be in the log
    // Messages that must appear nowhere in the log, all lines joined by newlines.
    QStringList logLacks;
};

// One table-driven case: `name` becomes the data row's name and prefixes failure messages, and
// `setup` builds the site before the window opens.
struct RunCase {
    const char* name;
    std::function<void(TestSite&)> setup;
    Expect expect;
};

// Only a list equal to exactly this one element means "must not exist" in checkDirectory, so a
// case cannot expect a lone file named "-".
const QStringList kGone{QStringLiteral("-")};
// Logo and area names of the main user in stoppableFolder; both files are also created in Foto
// there.
const site::MainUser kUser{"logo.gif", "area.jpg"};

// Prefixes each name with "Foto/" and creates it through t.file; a name may hold a subdirectory,
// as in "sub/inner.jpg".
void standardFiles(TestSite& t, std::initializer_list<const char*> names) {
    for (const char* n : names)
        t.file(std::string("Foto/") + n);
}

// Rebuilt on every call: run_data passes only the position as an int, and run() calls this again
// and indexes it, so the order here is what ties a data row to its case.
std::vector<RunCase> runCases() {
    return {
        {"typical run",
         [](TestSite& t) {
             // Each record names a small picture (name.jpg) and a big one (nameB.jpg); old.jpg and
             // oldB.jpg are named by no record. Worked figures: 4 pictures move (car12's two,
             // boat's two), and 4 files go to Foto-Old (old.jpg, oldB.jpg and copies of logo.gif
             // and area.jpg), while the originals of logo and area end in Foto.
             t.standard({"car12", "boat"});
             standardFiles(t, {"car12.jpg", "car12B.jpg", "boat.jpg", "boatB.jpg", "old.jpg", "oldB.jpg",
                               "logo.gif", "area.jpg"});
         },
         {{"area.jpg", "boat.jpg", "boatB.jpg", "car12.jpg", "car12B.jpg", "logo.gif"},
          {"area.jpg", "logo.gif", "old.jpg", "oldB.jpg"},
          kGone,
          true,
          {"Copy small from: @/Foto/car12.jpg", "Copy big from: @/Foto/car12B.jpg",
           "Copy small from: @/Foto/boat.jpg", "Copy logo from: @/Foto/logo.gif",
           "Copy area from: @/Foto/area.jpg",
           "Summary: 4 pictures moved, 0 already in FotoNew, 0 named pictures not found, 0 names skipped, 4 "
           "files "
           "left for Foto-Old"},
          {}}},
        {"no records",
         [](TestSite& t) {
             // No records, so no "Copy small from" line at all, yet the logo and area are still
             // copied and a.jpg goes to Foto-Old.
             t.standard({});
             standardFiles(t, {"a.jpg", "logo.gif", "area.jpg"});
         },
         {{"area.jpg", "logo.gif"}, {"a.jpg", "area.jpg", "logo.gif"}, kGone, true, {}, {"Copy small from"}}},
        {"empty and NULL picture names",
         [](TestSite& t) {
             // The empty name is looked for as ".jpg" and "B.jpg", as the expected log shows; the
             // Foto-Old list is empty, so that directory may also be absent.
             t.standard({"", std::nullopt, "a"});
             standardFiles(t, {"a.jpg", "aB.jpg"});
         },
         {{"a.jpg", "aB.jpg"},
          {},
          kGone,
          true,
          {"Copy small from: @/Foto/.jpg", "Copy big from: @/Foto/B.jpg"},
          {}}},
        {"duplicate names",
         [](TestSite& t) {
             // The second "a" finds both files already moved by the first, giving 2 moved and 2
             // already in FotoNew.
             t.standard({"a", "a"}, {"", ""});
             standardFiles(t, {"a.jpg", "aB.jpg"});
         },
         {{"a.jpg", "aB.jpg"}, {}, kGone, true, {"Summary: 2 pictures moved, 2 already in FotoNew"}, {}}},
        {"small or big file missing",
         [](TestSite& t) {
             // a lacks its big file and b its small one: each copy is still logged, and the two
             // gaps add up to "2 named pictures not found".
             t.standard({"a", "b"}, {"", ""});
             standardFiles(t, {"a.jpg", "bB.jpg"});
         },
         {{"a.jpg", "bB.jpg"},
          {},
          kGone,
          true,
          {"Copy big from: @/Foto/aB.jpg", "Copy small from: @/Foto/b.jpg", "2 named pictures not found"},
          {}}},
        {"target already in FotoNew stays, the source goes to Foto-Old",
         [](TestSite& t) {
             t.standard({"a"}, {"", ""});
             standardFiles(t, {"a.jpg", "aB.jpg"});
             // A file already in FotoNew wins: it ends in Foto after the swap, and the Foto/a.jpg
             // that would have replaced it goes to Foto-Old.
             t.site().writeFile("FotoNew/a.jpg", "earlier copy");
         },
         {{"a.jpg", "aB.jpg"},
          {"a.jpg"},
          kGone,
          true,
          {"Already in FotoNew, left in Foto: @/Foto/a.jpg"},
          {}}},
        {"new start after a run interrupted while moving",
         [](TestSite& t) {
             // a's files sit only in FotoNew, as after a run stopped mid-move: 2 moved (b's), 2
             // already in FotoNew (a's), 0 not found, and x.jpg joins the logo and area in
             // Foto-Old.
             t.standard({"a", "b"});
             standardFiles(t, {"b.jpg", "bB.jpg", "x.jpg", "logo.gif", "area.jpg"});
             t.file("FotoNew/a.jpg");
             t.file("FotoNew/aB.jpg");
         },
         {{"a.jpg", "aB.jpg", "area.jpg", "b.jpg", "bB.jpg", "logo.gif"},
          {"area.jpg", "logo.gif", "x.jpg"},
          kGone,
          true,
          {"Summary: 2 pictures moved, 2 already in FotoNew, 0 named pictures not found"},
          {}}},
        {"new start after a run interrupted between the renames",
         [](TestSite& t) {
             t.standard({"a", "q"});
             t.file("FotoNew/a.jpg");
             t.file("FotoNew/aB.jpg");
             t.file("FotoNew/Q.jpg");
             t.file("FotoNew/QB.JPG");
             t.file("FotoNew/logo.gif");
             t.file("Foto-Old/x.jpg");
             t.file("Foto-Old/logo.gif");
             // With Foto gone and both FotoNew and Foto-Old present, the run finishes from what
             // FotoNew holds; Foto-Old keeps exactly its two files, unlike the next case, where an
             // existing Foto-Old beside Foto stops the run.
             QDir(t.path("Foto")).removeRecursively();
         },
         {{"Q.jpg", "QB.JPG", "a.jpg", "aB.jpg", "logo.gif"},
          {"logo.gif", "x.jpg"},
          kGone,
          true,
          {"Summary: 0 pictures moved, 5 already in FotoNew, 1 named picture not found"},
          {}}},
        {"Foto-Old already there: refused before anything moves",
         [](TestSite& t) {
             t.standard({"a"});
             standardFiles(t, {"a.jpg", "aB.jpg"});
             // Foto-Old exists while Foto is still there: one error box, no copy line, and FotoNew
             // is never created.
             t.file("Foto-Old/keep.jpg");
         },
         {{"a.jpg", "aB.jpg"}, {"keep.jpg"}, kGone, false, {}, {"Copy small from"}}},
        {"no main user",
         [](TestSite& t) {
             // Per the case's name the trailing 0 leaves no main user, so logo.gif and area.jpg
             // are not copied and end in Foto-Old.
             t.standard({"a"}, {"logo.gif", "area.jpg", 0});
             standardFiles(t, {"a.jpg", "aB.jpg", "logo.gif", "area.jpg"});
         },
         {{"a.jpg", "aB.jpg"},
          {"area.jpg", "logo.gif"},
          kGone,
          true,
          {},
          {"Copy logo from", "Copy area from"}}},
        {"main user with empty logo and area",
         [](TestSite& t) {
             // Empty logo and area names copy nothing, so logo.gif is just a file no one names and
             // goes to Foto-Old.
             t.standard({"a"}, {"", ""});
             standardFiles(t, {"a.jpg", "aB.jpg", "logo.gif"});
         },
         {{"a.jpg", "aB.jpg"}, {"logo.gif"}, kGone, true, {}, {"Copy logo from", "Copy area from"}}},
        {"logo and area name the same file",
         [](TestSite& t) {
             // The same file is copied once for each role, and the original goes to Foto-Old while
             // a copy stays in Foto.
             t.standard({}, {"same.jpg", "same.jpg"});
             standardFiles(t, {"same.jpg"});
         },
         {{"same.jpg"},
          {"same.jpg"},
          kGone,
          true,
          {"Copy logo from: @/Foto/same.jpg", "Copy area from: @/Foto/same.jpg"},
          {}}},
        {"names in another letter case keep their own",
         [](TestSite& t) {
             // Names match files regardless of letter case, including the non-ASCII Ř/ř, and each
             // file keeps its own spelling after the move; 4 pictures is car's two plus řepa's
             // two.
             t.standard({"Car", "\u0158EPA"}, {"LOGO.GIF", ""});
             standardFiles(t, {"car.jpg", "CARB.JPG", "\u0159epa.jpg", "\u0159epaB.jpg", "logo.gif"});
         },
         {{"CARB.JPG", "car.jpg", "logo.gif", "\u0159epa.jpg", "\u0159epaB.jpg"},
          {"logo.gif"},
          kGone,
          true,
          {"Summary: 4 pictures moved"},
          {}}},
        {"two files match ignoring case: neither is guessed",
         [](TestSite& t) {
             t.standard({"a"}, {"", ""});
             // A.jpg and A.JPG both match "a" when case is ignored, so neither moves and both go
             // to Foto-Old; aB.jpg matches alone and moves.
             standardFiles(t, {"A.jpg", "A.JPG", "aB.jpg"});
         },
         {{"aB.jpg"}, {"A.JPG", "A.jpg"}, kGone, true, {"several files in Foto match"}, {}}},
        {"a target name taken by a directory: no swap, honest error",
         [](TestSite& t) {
             t.standard({"a", "b"}, {"", ""});
             standardFiles(t, {"a.jpg", "aB.jpg", "b.jpg", "bB.jpg"});
             // A directory holding the target name blocks a.jpg, so Foto and FotoNew are never
             // swapped: FotoNew keeps the three files that did move, and Foto-Old is not created.
             QDir().mkpath(t.path("FotoNew/a.jpg"));
         },
         {{"a.jpg"},
          kGone,
          {"aB.jpg", "b.jpg", "bB.jpg"},
          false,
          {"1 picture cannot be moved (a directory has the name)", "Could not move @/Foto/a.jpg"},
          {}}},
        {"no user table: the run stops, nothing swapped",
         [](TestSite& t) {
             // Only the picture table is written, so the run stops after moving a's files: they
             // stay in FotoNew, x.jpg stays in Foto, and nothing is swapped.
             t.site().writeDatabase({site::SiteBuilder::fotoTable({"a"})}, kTestPassword);
             t.site().writeSettings(kTestPassword);
             standardFiles(t, {"a.jpg", "aB.jpg", "x.jpg"});
         },
         {{"x.jpg"}, kGone, {"a.jpg", "aB.jpg"}, false, {}, {}}},
        {"user table without the area column: the logo is copied, then the run stops",
         [](TestSite& t) {
             // tUser has sMain and uLogo but no area column; the logo copy is logged before the
             // run stops, so FotoNew holds a copy of logo.gif while the original stays in Foto.
             jetwrite::Table users;
             users.name = "tUser";
             users.columns = {{"sMain", jetwrite::ColumnType::Integer},
                              {"uLogo", jetwrite::ColumnType::Text, 50}};
             users.rows = {{"1", "logo.gif"}};
             t.site().writeDatabase({site::SiteBuilder::fotoTable({"a"}), users}, kTestPassword);
             t.site().writeSettings(kTestPassword);
             standardFiles(t, {"a.jpg", "aB.jpg", "logo.gif"});
         },
         {{"logo.gif"},
          kGone,
          {"a.jpg", "aB.jpg", "logo.gif"},
          false,
          {"Copy logo from: @/Foto/logo.gif"},
          {}}},
    };
}

// The figures a line gives: moved, already in FotoNew, not found, skipped, left for Foto-Old; empty when the
// log holds no such line.
QList<int> previewFigures(const QStringList& log) {
    // Figures are returned in summaryFigures' order: moved, already in FotoNew, not found,
    // skipped, left for Foto-Old. An optional part that is absent captures an empty string, which
    // toInt turns into 0. Example: "Preview: 1 picture to move, 1 named picture missing, 1 file
    // will stay for Foto-Old, 1 name skipped, and ..." gives {1, 0, 1, 1, 1}. The case and
    // directory counts are matched but not returned.
    static const QRegularExpression line(QStringLiteral(
        "^Preview: (\\d+) pictures? to move(?: \\(\\d+ of them under other letter case\\))?, (\\d+) named "
        "pictures? missing, (\\d+) files? will stay for Foto-Old(?:, (\\d+) already in FotoNew)?(?:, "
        "(\\d+) names? skipped)?(?:, \\d+ pictures? cannot be moved \\(a directory has the name\\))?, and "
        ".*$"));
    // The first matching line wins.
    for (const QString& text : log)
        if (const QRegularExpressionMatch m = line.match(text); m.hasMatch())
            return {m.captured(1).toInt(), m.captured(4).toInt(), m.captured(2).toInt(),
                    m.captured(5).toInt(), m.captured(3).toInt()};
    return {};
}

// Same five figures from the summary; the line must end in the run time, so a summary in any other
// form yields an empty list.
QList<int> summaryFigures(const QStringList& log) {
    static const QRegularExpression line(QStringLiteral(
        "^Summary: (\\d+) pictures? moved, (\\d+) already in FotoNew, (\\d+) named pictures? not "
        "found, (\\d+) names? skipped, (\\d+) files? left for Foto-Old; the run took [0-9.]+ s$"));
    for (const QString& text : log)
        if (const QRegularExpressionMatch m = line.match(text); m.hasMatch())
            return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                    m.captured(4).toInt(), m.captured(5).toInt()};
    return {};
}

// A failed QVERIFY or QCOMPARE here returns only from this helper, so run() goes on to its next
// checks.
void checkDirectory(const TestSite& t, const QString& dir, const QStringList& expected,
                    const char* caseName) {
    const bool exists = QFileInfo(t.path(dir)).isDir();
    if (expected == kGone) {
        QVERIFY2(!exists, qPrintable(QStringLiteral("%1: %2 should not exist").arg(caseName, dir)));
        return;
    }
    // An empty expected list lets the directory be missing.
    QVERIFY2(exists || expected.isEmpty(), qPrintable(QStringLiteral("%1: %2 missing").arg(caseName, dir)));
    QStringList want = expected;
    // Sorted so a case may list its files in any order.
    want.sort();
    QCOMPARE(t.files(dir), want);
}

} // namespace

class WindowRunTest : public QObject {
    Q_OBJECT
private slots:
    void run_data();
    void run();
    void contentTravelsWithTheFile();
    void hostileNamesTouchNothingOutside_data();
    void hostileNamesTouchNothingOutside();
    void executableInTheRoot_data();
    void executableInTheRoot();
    void progressFollowsTheRecords();
    void wordsFollowTheCounts_data();
    void wordsFollowTheCounts();
    void stoppedThenStartedAgainEndsAsAnUninterruptedRun_data();
    void stoppedThenStartedAgainEndsAsAnUninterruptedRun();
    void progressSaysHowFar();
};

// One row per case, named after it, carrying only the case's position in runCases().
void WindowRunTest::run_data() {
    QTest::addColumn<int>("index");
    const auto cases = runCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

void WindowRunTest::run() {
    QFETCH(int, index);
    // Taken by position from a freshly built list of cases.
    const RunCase c = runCases()[std::size_t(index)];
    TestSite t;
    c.setup(t);
    TfMain& w = t.open();
    // Opening must raise no message box; the text is read only when a box exists, so an empty list
    // is never indexed.
    QVERIFY2(t.boxes.empty(), qPrintable(t.boxes.empty() ? QString() : t.boxes[0].text));
    t.pressStart();

    checkDirectory(t, QStringLiteral("Foto"), c.expect.foto, c.name);
    checkDirectory(t, QStringLiteral("Foto-Old"), c.expect.old, c.name);
    checkDirectory(t, QStringLiteral("FotoNew"), c.expect.fresh, c.name);
    // Success means exactly the success panel and no box; failure means exactly one box.
    QCOMPARE(!w.panGood->isHidden(), c.expect.success);
    QCOMPARE(t.boxes.size(), std::size_t(c.expect.success ? 0 : 1));
    // Start stays disabled after every run, whatever its outcome.
    QVERIFY(!w.btnRun->isEnabled());
    if (c.expect.success)
        QVERIFY(!D->myCon.connected());

    const QStringList log = t.log();
    const QString all = log.join(QLatin1Char('\n'));
    // Each expected line is a copy, so putting the site root in place of '@' leaves the case's own
    // list unchanged.
    for (QString line : c.expect.logHas) {
        line.replace(QLatin1Char('@'), t.root());
        QVERIFY2(all.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, all)));
    }
    for (const QString& line : c.expect.logLacks)
        QVERIFY2(!all.contains(line), qPrintable(QStringLiteral("unexpected \"%1\" in:\n%2").arg(line, all)));

    // What the start-up said would happen is what happened.
    const QList<int> summary = summaryFigures(log);
    // Compared with whether the figures parsed, so a summary line in an unexpected form fails the
    // test.
    const bool summed = std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QLatin1String("Summary: "));
    });
    QCOMPARE(!summary.isEmpty(), summed);
    // The preview's figures must equal the summary's, e.g. {4, 0, 0, 0, 4} in the typical run.
    if (!summary.isEmpty())
        QCOMPARE(previewFigures(log), summary);

    // The panel's second line is there exactly when something named did not arrive by this run.
    auto* detail = w.panGood->findChild<QLabel*>(QStringLiteral("panGoodDetail"));
    QVERIFY(detail);
    if (c.expect.success) {
        // Index 1 is "already in FotoNew" and index 2 is "not found"; value() returns 0 when there
        // is no summary.
        QCOMPARE(!detail->isHidden(), summary.value(1) + summary.value(2) > 0);
        if (summary.value(2) > 0)
            QVERIFY2(detail->text().startsWith(QString::number(summary.value(2)) + QLatin1String(" named")),
                     qPrintable(detail->text()));
    }
}

// Every file left in Foto or Foto-Old must hold the bytes its name had under Foto when the site
// was built, so moves, copies and the swap keep name and content together.
void WindowRunTest::contentTravelsWithTheFile() {
    TestSite t;
    t.standard({"a"});
    standardFiles(t, {"a.jpg", "aB.jpg", "logo.gif", "area.jpg", "z.jpg"});
    t.open();
    t.pressStart();
    for (const auto& [name, bytes] : site::readTree(t.path("Foto").toStdString()))
        QCOMPARE(QByteArray::fromStdString(bytes),
                 QByteArray::fromStdString(site::SiteBuilder::contentFor("Foto/" + name)));
    for (const auto& [name, bytes] : site::readTree(t.path("Foto-Old").toStdString()))
        QCOMPARE(QByteArray::fromStdString(bytes),
                 QByteArray::fromStdString(site::SiteBuilder::contentFor("Foto/" + name)));
}

// Each row is one bad picture name and one bad logo name; "ok" is always a valid second record.
void WindowRunTest::hostileNamesTouchNothingOutside_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<int>("skipped"); // names refused as paths; the rest are just not found
    QTest::newRow("parent directory") << "../outside"
                                      << "../outside.jpg" << 2;
    QTest::newRow("subdirectory") << "sub/inner"
                                  << "sub/inner.jpg" << 2;
    QTest::newRow("dot dot alone") << ".."
                                   << ".." << 2;
    QTest::newRow("absolute path") << "/etc/hostname"
                                   << "/etc/hostname" << 2;
    QTest::newRow("backslash") << "..\\outside"
                               << "..\\outside.jpg" << 2;
    // 130 ř characters take 260 bytes in UTF-8, and the logo name is just as long with ".jpg";
    // both are looked for and not found, not skipped, hence 0.
    QTest::newRow("longer than a file name may be")
        << QString(130, QChar(0x159)) << QString(126, QChar(0x159)) + ".jpg" << 0;
}

// Files under Foto named only through a refused path go to Foto-Old. Files beside Foto and
// everything under Tools must be byte for byte unchanged. Each refused name logs one "Skipped a
// picture name" line.
void WindowRunTest::hostileNamesTouchNothingOutside() {
    QFETCH(QString, picture);
    QFETCH(QString, logo);
    QFETCH(int, skipped);
    TestSite t;
    t.standard({picture.toStdString(), "ok"}, {logo.toStdString(), ""});
    standardFiles(t, {"ok.jpg", "okB.jpg", "sub/inner.jpg", "sub/innerB.jpg"});
    t.file("outside.jpg");
    t.file("outsideB.jpg");
    t.file("Tools/outside.jpg");
    const auto before = site::readTree(t.root().toStdString() + "/Tools");
    t.open();
    t.pressStart();
    QVERIFY(t.boxes.empty());
    QCOMPARE(t.files(QStringLiteral("Foto")), QStringList({"ok.jpg", "okB.jpg"}));
    QCOMPARE(t.files(QStringLiteral("Foto-Old")), QStringList({"sub/inner.jpg", "sub/innerB.jpg"}));
    QVERIFY(QFile::exists(t.path("outside.jpg")));
    QVERIFY(QFile::exists(t.path("outsideB.jpg")));
    QVERIFY(site::readTree(t.root().toStdString() + "/Tools") == before);
    const QString all = t.log().join('\n');
    QCOMPARE(all.count(QStringLiteral("Skipped a picture name")), skipped);
    // The plural is used even for 0 ("0 names skipped").
    QVERIFY(all.contains(QStringLiteral("%1 names skipped").arg(skipped)));
}

// Whether FotoNew already exists in the directory the tool is started from.
void WindowRunTest::executableInTheRoot_data() {
    QTest::addColumn<bool>("fotoNewThere");
    QTest::newRow("no FotoNew in the current directory") << false;
    QTest::newRow("FotoNew in the current directory") << true;
}

void WindowRunTest::executableInTheRoot() {
    QFETCH(bool, fotoNewThere);
    TestSite t;
    t.standard({"a"}, {"", ""});
    standardFiles(t, {"a.jpg", "aB.jpg"});
    if (fotoNewThere)
        QDir().mkpath(t.path("FotoNew"));
    const QString before = QDir::currentPath();
    // The current directory is set to the site root, and the program path is given as "/Nimbrel";
    // it is set back right after the run, before the outcome is checked.
    QVERIFY(QDir::setCurrent(t.root()));
    TfMain& w = t.open(QStringLiteral("/Nimbrel"), t.path("Tools/Nimbrel.ini"));
    QStringList log = t.log();
    QCOMPARE(log.value(0), QString());
    // The log opens with an empty line, then this exact notice.
    QCOMPARE(log.value(1), QStringLiteral("Directory FOTO exists!!!"));
    t.pressStart();
    QDir::setCurrent(before);
    if (fotoNewThere) {
        QVERIFY(!w.panGood->isHidden());
        QCOMPARE(t.files(QStringLiteral("Foto")), QStringList({"a.jpg", "aB.jpg"}));
    } else {
        // Without FotoNew already there the run fails with this box, nothing leaves Foto, and no
        // FotoNew is created.
        QCOMPARE(t.boxes.size(), std::size_t(1));
        QCOMPARE(t.boxes[0].text, QStringLiteral("Unable to create directory."));
        QCOMPARE(t.files(QStringLiteral("Foto")), QStringList({"a.jpg", "aB.jpg"}));
        QVERIFY(!QFileInfo::exists(t.path("FotoNew")));
    }
}

// Three records with no files still advance the bar once each: maximum 3, position 3, and the
// filled part two pixels narrower than the widget.
void WindowRunTest::progressFollowsTheRecords() {
    TestSite t;
    t.standard({"a", "b", "c"});
    TfMain& w = t.open();
    t.pressStart();
    QCOMPARE(w.edProgres->maximum(), 3);
    QCOMPARE(w.edProgres->position(), 3);
    QCOMPARE(w.edProgres->filledWidth(), w.edProgres->width() - 2);
}

void WindowRunTest::wordsFollowTheCounts_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("summary");
    // The rows 0, 1 and 2 put every figure at that count, checking singular and plural wording in
    // preview, summary and panel.
    QTest::addColumn<QString>("panel"); // the panel's second line; empty: none
    QTest::newRow("0") << 0
                       << "Preview: 0 pictures to move, 0 named pictures missing, 0 files will stay for "
                          "Foto-Old, and there is no main user"
                       << "Summary: 0 pictures moved, 0 already in FotoNew, 0 named pictures not found, 0 "
                          "names skipped, 0 files left for Foto-Old"
                       << "";
    QTest::newRow("1") << 1
                       << "Preview: 1 picture to move, 1 named picture missing, 1 file will stay for "
                          "Foto-Old, 1 name skipped, and the main user's area picture is copied"
                       << "Summary: 1 picture moved, 0 already in FotoNew, 1 named picture not found, 1 "
                          "name skipped, 1 file left for Foto-Old"
                       << "1 named picture was not found: see the log";
    QTest::newRow("2") << 2
                       << "Preview: 2 pictures to move (1 of them under other letter case), 2 named pictures "
                          "missing, 2 files will stay for Foto-Old, 2 already in FotoNew, 2 names skipped, "
                          "and the main user's logo and area picture are copied"
                       << "Summary: 2 pictures moved, 2 already in FotoNew, 2 named pictures not found, 2 "
                          "names skipped, 2 files left for Foto-Old"
                       << "2 named pictures were not found and 2 were already in FotoNew: see the log";
}

void WindowRunTest::wordsFollowTheCounts() {
    QFETCH(int, count);
    QFETCH(QString, preview);
    QFETCH(QString, summary);
    QFETCH(QString, panel);
    TestSite t;
    if (count == 0) {
        // No records, empty logo and area, and no main user: every figure is 0 and the panel has
        // no second line.
        t.standard({}, {"", "", 0});
    } else if (count == 1) {
        // a.jpg moves, aB.jpg is missing, x.jpg stays, sub/z is skipped; only the area picture is named.
        t.standard({"a", "sub/z"}, {"", "area.jpg"});
        standardFiles(t, {"a.jpg", "area.jpg"});
    } else {
        // A.jpg and aB.jpg move (one under other letter case), b's two are missing, c's two are in FotoNew.
        t.standard({"a", "b", "c", "sub/y", "sub/z"}, {"logo.gif", "area.jpg"});
        standardFiles(t, {"A.jpg", "aB.jpg", "logo.gif", "area.jpg"});
        t.file("FotoNew/c.jpg");
        t.file("FotoNew/cB.jpg");
    }
    TfMain& w = t.open();
    // contains() on the list needs the preview to be one whole log line.
    QVERIFY2(t.log().contains(preview), qPrintable(t.log().join('\n')));
    t.pressStart();
    const QStringList log = t.log();
    const auto summed = std::find_if(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QLatin1String("Summary: "));
    });
    QVERIFY2(summed != log.end(), qPrintable(log.join('\n')));
    // The summary must be followed directly by the run time.
    QVERIFY2(summed->startsWith(summary + QLatin1String("; the run took ")), qPrintable(*summed));
    QVERIFY(!w.panGood->isHidden());
    auto* detail = w.panGood->findChild<QLabel*>(QStringLiteral("panGoodDetail"));
    // The second line is shown exactly when the row expects text.
    QCOMPARE(detail->isHidden(), panel.isEmpty());
    if (!panel.isEmpty())
        QCOMPARE(detail->text(), panel);
}

namespace {

// A data folder whose run takes long enough to be stopped at any point: `records` records, most with both
// files, some with one, a few with none, strays no record names, and the main user's pictures.
void stoppableFolder(TestSite& t, int records) {
    // Record pN has its small file unless N % 7 == 3 and its big file unless N % 5 == 1; p3 lacks
    // only the small file, p1 only the big one, p31 both.
    std::vector<jetwrite::Value> names;
    for (int i = 0; i < records; ++i) {
        const std::string name = "p" + std::to_string(i);
        names.emplace_back(name);
        if (i % 7 != 3)
            t.file("Foto/" + name + ".jpg");
        if (i % 5 != 1)
            t.file("Foto/" + name + "B.jpg");
    }
    // Twenty files no record names, which end in Foto-Old.
    for (int i = 0; i < 20; ++i)
        t.file("Foto/stray" + std::to_string(i) + ".jpg");
    t.standard(names, kUser);
    standardFiles(t, {"logo.gif", "area.jpg"});
}

using Tree = std::vector<std::pair<std::string, std::string>>;
// Paths are prefixed with their directory and gathered in the fixed order Foto, Foto-Old, FotoNew,
// so two sites compare by name and content.
Tree folderTree(const TestSite& t) {
    Tree tree;
    for (const char* dir : {"Foto", "Foto-Old", "FotoNew"})
        for (auto& [name, bytes] : site::readTree(t.path(QLatin1String(dir)).toStdString()))
            tree.emplace_back(std::string(dir) + "/" + name, bytes);
    return tree;
}

} // namespace

void WindowRunTest::stoppedThenStartedAgainEndsAsAnUninterruptedRun_data() {
    QTest::addColumn<int>("stopAt");     // the stop is asked for once the bar has reached this record
    QTest::addColumn<bool>("byClosing"); // closing the window asks, rather than Escape
    QTest::newRow("before the first record, by Escape") << 0 << false;
    QTest::newRow("a third of the way, by closing") << 600 << true;
    QTest::newRow("half way, by Escape") << 900 << false;
    // Even at the last record the stop comes before the swap.
    QTest::newRow("at the last record, by Escape: still before the swap") << 1800 << false;
}

// A first site runs to the end to give the reference tree. A second, identical site is stopped
// partway, reopened, and started again, and its final tree must equal the reference exactly.
void WindowRunTest::stoppedThenStartedAgainEndsAsAnUninterruptedRun() {
    QFETCH(int, stopAt);
    QFETCH(bool, byClosing);
    constexpr int kRecords = 1800;
    TestSite whole;
    stoppableFolder(whole, kRecords);
    whole.open();
    whole.pressStart();
    QVERIFY(!whole.window->panGood->isHidden());
    const Tree expected = folderTree(whole);
    whole.closeWindow();

    TestSite t;
    stoppableFolder(t, kRecords);
    // The stop question is answered yes.
    t.answerYes = true;
    TfMain& w = t.open();
    // Asked while the run lets the window handle its events, as a key or a close would come.
    QTimer asker;
    // A zero-interval timer fires whenever the run lets events through. It asks only once the bar
    // has reached stopAt and no question has been put yet, so the stop is requested once.
    QObject::connect(&asker, &QTimer::timeout, &w, [&] {
        if (w.edProgres->position() < stopAt || !t.questions.isEmpty())
            return;
        // While the run is on, closing is refused and turns into the stop question.
        if (byClosing)
            QVERIFY(!w.close());
        else
            QTest::keyClick(&w, Qt::Key_Escape);
    });
    asker.start(0);
    t.pressStart();
    asker.stop();

    // Exactly one question, with this wording.
    QCOMPARE(t.questions, QStringList{QStringLiteral("Stop after this picture? FotoNew keeps what was moved; "
                                                     "starting the tool again finishes the job.")});
    const QStringList log = t.log();
    static const QRegularExpression stoppedLine(
        QStringLiteral("^Stopped after (\\d+) of 1800 records: FotoNew keeps what was moved; start the tool "
                       "again to finish\\.$"));
    // One stop line, and it is the last thing logged.
    const QStringList stopped = log.filter(stoppedLine);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(log.last(), stopped.first());
    const int done = stoppedLine.match(stopped.first()).captured(1).toInt();
    // The run finishes the record it is in, so it stops at or after stopAt.
    QVERIFY2(done >= stopAt && done <= kRecords, qPrintable(stopped.first()));
    // Stopped at a record's end, never between its two files.
    QCOMPARE(log.filter(QStringLiteral("Copy small from: ")).size(), done);
    QCOMPARE(log.filter(QStringLiteral("Copy big from: ")).size(), done);
    QVERIFY(log.filter(QStringLiteral("Summary: ")).isEmpty());
    QVERIFY(w.panGood->isHidden());
    QVERIFY(t.boxes.empty());
    QVERIFY(!w.btnRun->isEnabled());
    QVERIFY(!D->myCon.connected());
    // FotoNew is kept and Foto-Old is not created, meaning no swap happened.
    QVERIFY(QFileInfo(t.path("FotoNew")).isDir());
    QVERIFY(!QFileInfo::exists(t.path("Foto-Old")));
    // With the run over, closing is accepted.
    QVERIFY(w.close());

    t.closeWindow();
    t.open();
    // Reopening notices the FotoNew left behind.
    QVERIFY(t.log().join('\n').contains(QStringLiteral("FotoNew exists")));
    t.pressStart();
    QVERIFY(!t.window->panGood->isHidden());
    QVERIFY(t.boxes.empty());
    QVERIFY(folderTree(t) == expected);
}

// 6000 records, each with only its small file, and no logo or area.
void WindowRunTest::progressSaysHowFar() {
    constexpr int kRecords = 6000;
    TestSite t;
    std::vector<jetwrite::Value> names;
    for (int i = 0; i < kRecords; ++i) {
        names.emplace_back("p" + std::to_string(i));
        t.file("Foto/p" + std::to_string(i) + ".jpg");
    }
    t.standard(names, {"", ""});
    TfMain& w = t.open();
    // Each time the run lets the window breathe, a slow repaint that holds the run back to a pace of about
    // 3.5 s for all the records, however few breaths a fast machine needs: the run takes a while.
    QStringList notes;
    QList<qint64> noted;
    QElapsedTimer clock;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &w, [&] {
        const QString note = w.edProgres->toolTip();
        // The tooltip and the accessible description must always say the same.
        QCOMPARE(w.edProgres->accessibleDescription(), note);
        // Only changed, non-empty notes are kept, each with the time it was first seen.
        if (!note.isEmpty() && (notes.isEmpty() || notes.last() != note)) {
            notes << note;
            noted << clock.elapsed();
        }
        // Holds the run to about 3.5 s in all: at position 3000 the due time is 1750 ms, so at
        // 1200 ms elapsed it sleeps 500 ms, the cap on one sleep.
        const qint64 due = qint64(w.edProgres->position()) * 3500 / kRecords;
        if (const qint64 ahead = due - clock.elapsed(); ahead > 0)
            QThread::msleep(std::min<qint64>(ahead, 500));
    });
    clock.start();
    watcher.start(0);
    t.pressStart();
    watcher.stop();
    QVERIFY(!w.panGood->isHidden());

    QVERIFY2(notes.size() >= 2, qPrintable(notes.join('\n')));
    static const QRegularExpression form(QStringLiteral("^(\\d+) of 6000 records, about (\\d+) s left$"));
    int last = 0;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const QRegularExpressionMatch m = form.match(notes[i]);
        QVERIFY2(m.hasMatch(), qPrintable(notes[i]));
        // Record numbers strictly rise and stay below 6000, so the bar never claims to be
        // complete.
        QVERIFY(m.captured(1).toInt() > last);
        last = m.captured(1).toInt();
        QVERIFY(last < kRecords);
        // Refreshed at most once a second.
        if (i > 0)
            QVERIFY2(noted[i] - noted[i - 1] >= 900, qPrintable(QString::number(noted[i] - noted[i - 1])));
    }
    // The run over, the bar no longer says how far; the summary says how long it took.
    QVERIFY(w.edProgres->toolTip().isEmpty());
    static const QRegularExpression took(QStringLiteral("; the run took ([0-9.]+) s$"));
    const QStringList summary = t.log().filter(QStringLiteral("Summary: "));
    QCOMPARE(summary.size(), 1);
    const QRegularExpressionMatch m = took.match(summary.first());
    QVERIFY2(m.hasMatch(), qPrintable(summary.first()));
    // The reported run time in milliseconds must reach the last note's time, less 100 ms of slack.
    QVERIFY(m.captured(1).toDouble() * 1000 >= noted.last() - 100);
}

QTEST_MAIN(WindowRunTest)
#include "windowRunTest.moc"
