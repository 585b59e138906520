// The clean-up unit on real directories, without a window or a database: for each folder, what every step
// says, which lines it asks for, where each file ends up, and that the preview made beforehand gives the
// same figures as the run.
#include "asNobody.h"
#include "cleanup/cleanupRun.h"
#include "cleanup/nameRules.h"
#include "fixture.h"
#include "tmpfsMount.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using cleanup::Picture;
using Result = cleanup::Step::Result;

const char* resultName(Result result) {
    switch (result) {
    case Result::Moved:
        return "Moved";
    case Result::AlreadyInFotoNew:
        return "Already";
    case Result::NotFound:
        return "NotFound";
    case Result::Ambiguous:
        return "Ambiguous";
    case Result::Skipped:
        return "Skipped";
    case Result::Failed:
        return "Failed";
    case Result::None:
        return "None";
    }
    return "?";
}

// "name: Result" or "name: Result as actual" for each step of a run.
QString describe(const std::string& asked, const cleanup::Step& step) {
    QString text = QString::fromStdString(asked) + ": " + resultName(step.result);
    if (!step.actualName.empty())
        text += " as " + QString::fromStdString(step.actualName);
    return text;
}

struct Folder {
    std::string root;
    void file(const std::string& relative, const std::string& content = {}) const {
        const std::string path = root + "/" + relative;
        const std::string::size_type slash = path.find_last_of('/');
        QDir().mkpath(QString::fromStdString(path.substr(0, slash)));
        QVERIFY(fixture::writeFile(path, content.empty() ? "picture:" + relative : content));
    }
    void dir(const std::string& relative) const {
        QVERIFY(QDir().mkpath(QString::fromStdString(root + "/" + relative)));
    }
    void link(const std::string& relative, const std::string& target) const {
        const std::string path = root + "/" + relative;
        QDir().mkpath(QString::fromStdString(path.substr(0, path.find_last_of('/'))));
        QVERIFY(::symlink(target.c_str(), (root + "/" + relative).c_str()) == 0);
    }
};

struct UnitCase {
    const char* name;
    std::function<void(const Folder&)> setup;
    std::vector<std::string> records; // fFoto values
    std::string logo;
    std::string area;
    QStringList steps; // what each step said, in order (records' small and big, then logo and area)
    bool swapped;      // the run ends with the directories swapped; otherwise finish() throws
    std::map<std::string, std::vector<std::string>> after; // directory -> its names afterwards
    QStringList lines;                                     // must be in the log ('@' is the folder)
    QStringList absent = {};                               // must not be
};

std::vector<UnitCase> cases() {
    return {
        {"names as written",
         [](const Folder& f) {
             for (const char* n : {"Foto/a.jpg", "Foto/aB.jpg", "Foto/old.jpg", "Foto/logo.gif"})
                 f.file(n);
         },
         {"a"},
         "logo.gif",
         "",
         {"a.jpg: Moved", "aB.jpg: Moved", "logo.gif: Moved"},
         true,
         {{"Foto", {"a.jpg", "aB.jpg", "logo.gif"}}, {"Foto-Old", {"logo.gif", "old.jpg"}}},
         {"Copy small from: @/Foto/a.jpg", "Copy logo from: @/Foto/logo.gif",
          "Summary: 2 pictures moved, 0 already in FotoNew, 0 named pictures not found, 0 names skipped, 2 "
          "files "
          "left for Foto-Old"},
         {"Found as", "Not found"}},
        {"other letter case: every file keeps its own name",
         [](const Folder& f) {
             for (const char* n : {"Foto/kolo.jpg", "Foto/KOLOB.JPG", "Foto/logo.gif"})
                 f.file(n);
         },
         {"Kolo"},
         "Logo.GIF",
         "",
         {"Kolo.jpg: Moved as kolo.jpg", "KoloB.jpg: Moved as KOLOB.JPG", "Logo.GIF: Moved as logo.gif"},
         true,
         {{"Foto", {"KOLOB.JPG", "kolo.jpg", "logo.gif"}}, {"Foto-Old", {"logo.gif"}}},
         {"Copy small from: @/Foto/Kolo.jpg", "Found as: kolo.jpg", "Found as: KOLOB.JPG",
          "Copy logo from: @/Foto/logo.gif"}},
        {"decomposed names on disk, composed in the database",
         [](const Folder& f) {
             f.file("Foto/r\u030Cepa.jpg");
             f.file("Foto/R\u030CEPAB.JPG");
         },
         {"\u0159epa"},
         "",
         "",
         {"\u0159epa.jpg: Moved as r\u030Cepa.jpg", "\u0159epaB.jpg: Moved as R\u030CEPAB.JPG"},
         true,
         {{"Foto", {"R\u030CEPAB.JPG", "r\u030Cepa.jpg"}}, {"Foto-Old", {}}},
         {"Found as: r\u030Cepa.jpg"}},
        {"several files alike: none is guessed",
         [](const Folder& f) {
             for (const char* n : {"Foto/A.jpg", "Foto/A.JPG", "Foto/aB.jpg", "Foto/L.gif", "Foto/l.GIF"})
                 f.file(n);
         },
         {"a"},
         "l.gif",
         "",
         {"a.jpg: Ambiguous", "aB.jpg: Moved", "l.gif: Ambiguous"},
         true,
         {{"Foto", {"aB.jpg"}}, {"Foto-Old", {"A.JPG", "A.jpg", "L.gif", "l.GIF"}}},
         {"Not moved: several files in Foto match a.jpg without regard to letter case",
          "Not copied: several files in Foto match l.gif without regard to letter case", "2 names skipped"}},
        {"a name asked twice, the second time in other case",
         [](const Folder& f) {
             f.file("Foto/a.jpg");
             f.file("Foto/aB.jpg");
         },
         {"a", "A"},
         "",
         "",
         {"a.jpg: Moved", "aB.jpg: Moved", "A.jpg: Already", "AB.jpg: Already"},
         true,
         {{"Foto", {"a.jpg", "aB.jpg"}}},
         {"2 pictures moved, 2 already in FotoNew"}},
        {"after an interrupted run the exact name in FotoNew beats other case in Foto",
         [](const Folder& f) {
             f.file("FotoNew/a.jpg");
             f.file("Foto/A.jpg");
             f.file("Foto/aB.jpg");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Already", "aB.jpg: Moved"},
         true,
         {{"Foto", {"a.jpg", "aB.jpg"}}, {"Foto-Old", {"A.jpg"}}},
         {"1 picture moved, 1 already in FotoNew"}},
        {"FotoNew already holds the name: the file in Foto stays for Foto-Old",
         [](const Folder& f) {
             f.file("FotoNew/a.jpg", "earlier");
             f.file("Foto/a.jpg");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Already", "aB.jpg: NotFound"},
         true,
         {{"Foto", {"a.jpg"}}, {"Foto-Old", {"a.jpg"}}},
         {"Already in FotoNew, left in Foto: @/Foto/a.jpg", "Not found: @/Foto/aB.jpg"}},
        {"what a leftover FotoNew holds and no record names goes back, for Foto-Old",
         [](const Folder& f) {
             for (const char* n :
                  {"FotoNew/a.jpg", "FotoNew/stray.jpg", "FotoNew/Thumbs.db", "FotoNew/sub/inner.jpg",
                   "FotoNew/logo.gif", "Foto/aB.jpg", "Foto/x.jpg", "Foto/logo.gif"})
                 f.file(n);
         },
         {"a"},
         "logo.gif",
         "",
         {"a.jpg: Already", "aB.jpg: Moved", "logo.gif: Moved"},
         true,
         {{"Foto", {"a.jpg", "aB.jpg", "logo.gif"}},
          {"Foto-Old", {"Thumbs.db", "logo.gif", "stray.jpg", "sub", "x.jpg"}}},
         {"5 files will stay for Foto-Old (3 of them from FotoNew, where no record names them)",
          "No record names it, so it went back from FotoNew: @/Foto/stray.jpg",
          "No record names it, so it went back from FotoNew: @/Foto/sub",
          "Summary: 1 picture moved, 1 already in FotoNew, 0 named pictures not found, 0 names skipped, 5 "
          "files "
          "left for Foto-Old"},
         {"back from FotoNew: @/Foto/a.jpg", "back from FotoNew: @/Foto/logo.gif"}},
        {"a leftover that cannot go back because Foto holds its name: nothing is swapped",
         [](const Folder& f) {
             f.file("FotoNew/x.jpg", "in FotoNew");
             f.file("Foto/x.jpg", "in Foto");
             f.file("Foto/a.jpg");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Moved", "aB.jpg: NotFound"},
         false,
         {{"Foto", {"x.jpg"}}, {"FotoNew", {"a.jpg", "x.jpg"}}},
         {"Could not move @/FotoNew/x.jpg back to Foto, which holds an entry of that name"}},
        {"a named picture that is a link moves as the link",
         [](const Folder& f) {
             f.file("elsewhere.jpg");
             f.link("Foto/a.jpg", "../elsewhere.jpg");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Moved", "aB.jpg: NotFound"},
         true,
         {{"Foto", {"a.jpg"}}},
         {},
         {"leads nowhere"}},
        {"a named link to a picture no record names: the log says it leads nowhere now",
         [](const Folder& f) {
             f.file("Foto/real1.jpg");
             f.link("Foto/L1.jpg", "real1.jpg");
         },
         {"L1"},
         "",
         "",
         {"L1.jpg: Moved", "L1B.jpg: NotFound"},
         true,
         {{"Foto", {"L1.jpg"}}, {"Foto-Old", {"real1.jpg"}}},
         {"The link @/Foto/L1.jpg leads nowhere now (it points to real1.jpg)"}},
        {"a logo linked out of the folder is refused, and nothing is swapped",
         [](const Folder& f) {
             f.file("secret.txt", "secret");
             f.file("Foto/a.jpg");
             f.link("Foto/logo.gif", "../secret.txt");
         },
         {"a"},
         "logo.gif",
         "",
         {"a.jpg: Moved", "aB.jpg: NotFound", "logo.gif: Failed"},
         false,
         {{"Foto", {"logo.gif"}}, {"FotoNew", {"a.jpg"}}},
         {"Could not copy: open(@/Foto/logo.gif): a link to \"../secret.txt\", which is outside @/Foto"}},
        {"an absolute link is refused even into the picture directory",
         [](const Folder& f) {
             f.file("Foto/real.gif");
             f.link("Foto/logo.gif", f.root + "/Foto/real.gif");
         },
         {},
         "logo.gif",
         "",
         {"logo.gif: Failed"},
         false,
         {{"FotoNew", {}}},
         {"which is outside @/Foto"}},
        {"a logo linked within the picture directory is copied",
         [](const Folder& f) {
             f.file("Foto/sub/real.gif", "the logo");
             f.link("Foto/logo.gif", "sub/real.gif");
         },
         {},
         "logo.gif",
         "",
         {"logo.gif: Moved"},
         true,
         {{"Foto", {"logo.gif"}}, {"Foto-Old", {"logo.gif", "sub"}}},
         {"Copy logo from: @/Foto/logo.gif"}},
        {"a directory with a picture's name is not moved",
         [](const Folder& f) {
             f.dir("Foto/a.jpg");
             f.file("Foto/aB.jpg");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Failed", "aB.jpg: Moved"},
         false,
         {{"Foto", {"a.jpg"}}, {"FotoNew", {"aB.jpg"}}},
         {"Could not move: move(@/Foto/a.jpg, @/FotoNew/a.jpg): Is a directory"}},
        {"fixed names in other letter case: the picture directory keeps its spelling",
         [](const Folder& f) {
             f.file("foto/a.jpg");
             f.file("foto/x.jpg");
             f.file("fotonew/aB.jpg");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Moved", "aB.jpg: Already"},
         true,
         {{"foto", {"a.jpg", "aB.jpg"}}, {"Foto-Old", {"x.jpg"}}, {"Foto", {}}, {"fotonew", {}}},
         {"Using @/foto as Foto (the same name in other letter case).",
          "Using @/fotonew as FotoNew (the same name in other letter case).",
          "Copy small from: @/foto/a.jpg"}},
        {"names the file system cannot hold are simply missing",
         [](const Folder& f) { f.file("Foto/a.jpg"); },
         {std::string(300, 'x')},
         std::string(260, 'y'),
         "",
         {QString(300, 'x') + ".jpg: NotFound", QString(300, 'x') + "B.jpg: NotFound",
          QString(260, 'y') + ": NotFound"},
         true,
         {{"Foto", {}}, {"Foto-Old", {"a.jpg"}}},
         {"3 named pictures not found"}},
        {"a file named by the first 255 bytes of a longer name is not that picture",
         [](const Folder& f) { f.file("Foto/" + std::string(255, 'x')); },
         {std::string(300, 'x')},
         "",
         "",
         {QString(300, 'x') + ".jpg: NotFound", QString(300, 'x') + "B.jpg: NotFound"},
         true,
         {{"Foto", {}}, {"Foto-Old", {std::string(255, 'x')}}},
         {"2 named pictures not found", "Not found: @/Foto/" + QString(300, 'x') + ".jpg"}},
        {"names longer than a path can be are missing",
         [](const Folder& f) { f.file("Foto/a.jpg"); },
         {std::string(4096, 'x')},
         std::string(70000, 'y'),
         "",
         {QString(4096, 'x') + ".jpg: NotFound", QString(4096, 'x') + "B.jpg: NotFound",
          QString(70000, 'y') + ": NotFound"},
         true,
         {{"Foto", {}}, {"Foto-Old", {"a.jpg"}}},
         {"3 named pictures not found"}},
        {"names that are not plain file names are skipped",
         [](const Folder& f) {
             f.file("Foto/sub/a.jpg");
             f.file("a.jpg");
         },
         {"sub/a", "../a", ".."},
         "../a.jpg",
         "",
         {"../a.jpg: Skipped"},
         true,
         {{"Foto", {}}, {"Foto-Old", {"sub"}}},
         {"Skipped a picture name that is not a plain file name: \"sub/a\"", "4 names skipped"}},
        {"names of the tool's own prefix are pictures and leftovers like any other",
         [](const Folder& f) {
             for (const char* n : {"Foto/.nimbrel-copy-a.jpg", "Foto/.nimbrel-copy-aB.jpg", "Foto/old.jpg",
                                   "FotoNew/.nimbrel-copy-k3x9", "FotoNew/.nimbrel-probe-12-Case",
                                   "FotoNew/.nimbrel-probe-12-dir/f"})
                 f.file(n);
         },
         {".nimbrel-copy-a"},
         "",
         "",
         {".nimbrel-copy-a.jpg: Moved", ".nimbrel-copy-aB.jpg: Moved"},
         true,
         {{"Foto", {".nimbrel-copy-a.jpg", ".nimbrel-copy-aB.jpg"}},
          {"Foto-Old", {".nimbrel-copy-k3x9", ".nimbrel-probe-12-Case", ".nimbrel-probe-12-dir", "old.jpg"}}},
         {"2 pictures moved", "back from FotoNew: @/Foto/.nimbrel-copy-k3x9"}},
        {"a swap marker put into a folder where no swap is under way moves nothing",
         [](const Folder& f) {
             for (const char* n : {"Foto/a.jpg", "Foto/aB.jpg", "Foto/old.jpg"})
                 f.file(n);
             f.dir(".nimbrel-swap-1");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Moved", "aB.jpg: Moved"},
         true,
         {{"Foto", {"a.jpg", "aB.jpg"}}, {"Foto-Old", {"old.jpg"}}},
         {"Ignored @/.nimbrel-swap-1: such an entry marks a swap"},
         {"Start finishes the swap"}},
        {"the second swap marker likewise",
         [](const Folder& f) {
             for (const char* n : {"Foto/a.jpg", "Foto/aB.jpg", "Foto/old.jpg"})
                 f.file(n);
             f.dir(".nimbrel-swap-2");
         },
         {"a"},
         "",
         "",
         {"a.jpg: Moved", "aB.jpg: Moved"},
         true,
         {{"Foto", {"a.jpg", "aB.jpg"}}, {"Foto-Old", {"old.jpg"}}},
         {"Ignored @/.nimbrel-swap-2"},
         {"Start finishes the swap", "only the swap is left"}},
    };
}

QStringList substituted(QStringList lines, const std::string& root) {
    for (QString& line : lines)
        line.replace(QLatin1Char('@'), QString::fromStdString(root));
    return lines;
}

std::vector<std::string> sortedNames(const std::string& dir) {
    return fixture::names(dir);
}

// Every entry below `root` with its content ("" for a directory), to tell that nothing moved.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        tree[entry.path().string()] =
            entry.is_directory() ? std::string() : fixture::readFile(entry.path().string()).value_or("?");
    return tree;
}

// A step of the preview or of the run: the preview only counts, and has no lines to say which picture.
cleanup::Step move(cleanup::Preview& preview, const std::string& name, Picture) {
    return preview.movePicture(name);
}
cleanup::Step move(cleanup::Run& run, const std::string& name, Picture which) {
    return run.movePicture(name, which);
}
cleanup::Step copy(cleanup::Preview& preview, const std::string& name, Picture) {
    return preview.copyUserPicture(name);
}
cleanup::Step copy(cleanup::Run& run, const std::string& name, Picture which) {
    return run.copyUserPicture(name, which);
}

// The steps of a preview or a run over the case's records and user pictures.
template <class Walk> QStringList walk(Walk& run, const UnitCase& c) {
    QStringList steps;
    for (const std::string& picture : c.records) {
        if (!run.acceptName(picture))
            continue;
        for (const auto& [suffix, which] :
             {std::pair{".jpg", Picture::Small}, std::pair{"B.jpg", Picture::Big}})
            steps << describe(picture + suffix, move(run, picture + suffix, which));
    }
    for (const auto& [name, which] : {std::pair{c.logo, Picture::Logo}, std::pair{c.area, Picture::Area}}) {
        const cleanup::Step step = copy(run, name, which);
        if (step.result != Result::None && step.result != Result::Skipped)
            steps << describe(name, step);
        else if (step.result == Result::Skipped)
            steps << QString::fromStdString(name) + ": Skipped";
    }
    return steps;
}

// A folder whose log lines are kept in `lines`.
struct LoggedRun {
    explicit LoggedRun(const std::string& root)
        : site(root + "/",
               [this](std::string_view m) { lines << QString::fromUtf8(m.data(), qsizetype(m.size())); }) {}
    QStringList lines;
    cleanup::Inspection site;
};

} // namespace

class CleanupUnitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TmpfsMount::isolate(); }
    void run_data();
    void run();
    void picturesOnAnotherFileSystem();
    void listingRenewedWhenFotoChanges();
    void controlCharactersAreShownAsCodes();
    void theRunTakesWhatThePreviewFoundUntilFotoChanges_data();
    void theRunTakesWhatThePreviewFoundUntilFotoChanges();
    void listingOnAThreadOfItsOwn();
    void unreadablePictureDirectory();
    void aPictureGoneSinceTheListing();
    void refusals_data();
    void refusals();
    void secondInstanceIsKeptOff();
    void lockHeldByAnotherProgramIsNamed();
    void databaseChangeIsSeen();
    void previewNamesTheFirstMissingOnly();
    void swapMarkersAreNoProofOfASwap_data();
    void swapMarkersAreNoProofOfASwap();
};

void CleanupUnitTest::run_data() {
    QTest::addColumn<int>("index");
    const auto all = cases();
    for (std::size_t i = 0; i < all.size(); ++i)
        QTest::newRow(all[i].name) << int(i);
}

void CleanupUnitTest::run() {
    QFETCH(int, index);
    const UnitCase c = cases()[std::size_t(index)];
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    c.setup(folder);
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QStringList& log = logged.lines;
    QVERIFY(site.lockFolder());
    QVERIFY(site.findFolder());
    QVERIFY(site.reportFolder());
    QVERIFY(site.listPictures());

    cleanup::Preview previewing(site);
    const QStringList previewSteps = walk(previewing, c);
    const cleanup::Summary preview = previewing.end();

    cleanup::Run run(site);
    run.begin();
    const QStringList steps = walk(run, c);
    QCOMPARE(steps, c.steps);
    bool swapped = false;
    try {
        run.finish();
        run.swapDirectories();
        swapped = true;
    } catch (const cleanup::Error& error) {
        log << QStringLiteral("error: ") + QString::fromUtf8(error.what());
    }
    QCOMPARE(swapped, c.swapped);
    for (const auto& [dir, names] : c.after)
        QCOMPARE(sortedNames(folder.root + "/" + dir), names);

    const QString all = log.join('\n');
    for (const QString& line : substituted(c.lines, folder.root))
        QVERIFY2(all.contains(line), qPrintable("missing \"" + line + "\" in:\n" + all));
    for (const QString& line : substituted(c.absent, folder.root))
        QVERIFY2(!all.contains(line), qPrintable("unexpected \"" + line + "\" in:\n" + all));
    if (c.swapped) {
        const cleanup::Summary& done = run.summary();
        QCOMPARE(preview.moved, done.moved);
        QCOMPARE(preview.alreadyMoved, done.alreadyMoved);
        QCOMPARE(preview.notFound, done.notFound);
        QCOMPARE(preview.skipped, done.skipped);
        QCOMPARE(preview.leftOver, done.leftOver);
        QCOMPARE(previewSteps, steps);
    }
}

void CleanupUnitTest::picturesOnAnotherFileSystem() {
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.dir("Foto");
    TmpfsMount mount(folder.root + "/Foto", "1m");
    if (!mount.mounted())
        QSKIP(mount.error().c_str());
    folder.file("Foto/a.jpg");
    folder.file("Foto/aB.jpg");
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    QCOMPARE(resultName(run.movePicture("a.jpg", Picture::Small).result), "Moved");
    QCOMPARE(resultName(run.movePicture("aB.jpg", Picture::Big).result), "Moved");
    run.finish();
    QCOMPARE(fixture::names(folder.root + "/FotoNew"), (std::vector<std::string>{"a.jpg", "aB.jpg"}));
    QCOMPARE(fixture::readFile(folder.root + "/FotoNew/a.jpg"),
             std::optional<std::string>("picture:Foto/a.jpg"));
    QCOMPARE(fixture::names(folder.root + "/Foto"), std::vector<std::string>{});
}

void CleanupUnitTest::listingRenewedWhenFotoChanges() {
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.file("Foto/a.jpg");
    // Left by an earlier run, asked for by no record.
    folder.file("FotoNew/stray.jpg");
    // Long ago, so that any change after the listing shows whatever the file system's clock granularity.
    QVERIFY(fixture::setMtime(folder.root + "/Foto", 1000000000));
    QVERIFY(fixture::setMtime(folder.root + "/FotoNew", 1000000000));
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QStringList& log = logged.lines;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    // Arrived after the start-up listing, in other letter case.
    folder.file("Foto/B.JPG");
    cleanup::Run run(site);
    run.begin();
    QVERIFY(log.contains(QStringLiteral("Foto changed since the tool started: it was listed again.")));
    const cleanup::Step step = run.movePicture("b.jpg", Picture::Small);
    QCOMPARE(describe("b.jpg", step), QStringLiteral("b.jpg: Moved as B.JPG"));
    // And one that arrives during the run, under the name asked for.
    folder.file("Foto/c.jpg");
    QCOMPARE(describe("c.jpg", run.movePicture("c.jpg", Picture::Small)), QStringLiteral("c.jpg: Moved"));
    QCOMPARE(describe("a.jpg", run.movePicture("a.jpg", Picture::Small)), QStringLiteral("a.jpg: Moved"));
    QVERIFY(log.contains(QStringLiteral("Foto changed during the run: it was listed again.")));
    // FotoNew was listed again too: what the run moved there stays, what no record asked for goes back.
    run.finish();
    QCOMPARE(fixture::names(folder.root + "/FotoNew"), (std::vector<std::string>{"B.JPG", "a.jpg", "c.jpg"}));
    QCOMPARE(fixture::names(folder.root + "/Foto"), (std::vector<std::string>{"stray.jpg"}));
}

void CleanupUnitTest::controlCharactersAreShownAsCodes() {
    // Every place in names shorter and longer than the eight bytes checked at a time, every kind of byte.
    const struct {
        unsigned char byte;
        const char* shown; // nullptr: shown as it is
    } bytes[] = {{0x00, "\\x00"}, {0x01, "\\x01"}, {0x0a, "\\x0a"}, {0x1b, "\\x1b"},
                 {0x1f, "\\x1f"}, {0x7f, "\\x7f"}, {0x20, nullptr}, {0x7e, nullptr},
                 {0x80, nullptr}, {0x9f, nullptr}, {0xa0, nullptr}, {0xff, nullptr}};
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& b : bytes) {
                std::string name(length, 'a');
                name[at] = char(b.byte);
                const std::string want = b.shown ? name.substr(0, at) + b.shown + name.substr(at + 1) : name;
                QVERIFY2(cleanup::printable(name) == want,
                         qPrintable(
                             QStringLiteral("byte 0x%1 at %2 of %3").arg(b.byte, 0, 16).arg(at).arg(length)));
            }
        }
    }
    // And in the run's lines about a picture.
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.file("Foto/a.jpg");
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    run.movePicture("line\nbreak.jpg", Picture::Small);
    const QString prefix = QString::fromStdString(folder.root) + QStringLiteral("/Foto/");
    QVERIFY2(logged.lines.contains(QStringLiteral("Copy small from: ") + prefix +
                                   QStringLiteral("line\\x0abreak.jpg")),
             qPrintable(logged.lines.join('\n')));
    QVERIFY2(
        logged.lines.contains(QStringLiteral("Not found: ") + prefix + QStringLiteral("line\\x0abreak.jpg")),
        qPrintable(logged.lines.join('\n')));
}

void CleanupUnitTest::theRunTakesWhatThePreviewFoundUntilFotoChanges_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("as previewed") << false
                                  << QStringList{"a.jpg: Moved", "b.jpg: Moved", "a.jpg: Already",
                                                 "c.jpg: Moved", "x.jpg: NotFound"};
    // b.jpg became B.JPG and x.jpg came after the preview: the entries the preview found are not the ones
    // there now, and every name is looked up in the new listing.
    QTest::newRow("Foto changed since") << true
                                        << QStringList{"a.jpg: Moved", "b.jpg: Moved as B.JPG",
                                                       "a.jpg: Already", "c.jpg: Moved", "x.jpg: Moved"};
}

void CleanupUnitTest::theRunTakesWhatThePreviewFoundUntilFotoChanges() {
    QFETCH(bool, changed);
    QFETCH(QStringList, steps);
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        folder.file(std::string("Foto/") + name);
    QVERIFY(fixture::setMtime(folder.root + "/Foto", 1000000000));
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    // The same file twice, as two records may name it.
    const std::vector<std::string> names{"a.jpg", "b.jpg", "a.jpg", "c.jpg", "x.jpg"};
    cleanup::Preview preview(site);
    for (const std::string& name : names)
        preview.movePicture(name);
    preview.end();
    if (changed) {
        QVERIFY(QFile::rename(QString::fromStdString(folder.root + "/Foto/b.jpg"),
                              QString::fromStdString(folder.root + "/Foto/B.JPG")));
        folder.file("Foto/x.jpg");
    }
    cleanup::Run run(site);
    run.begin();
    QCOMPARE(
        logged.lines.contains(QStringLiteral("Foto changed since the tool started: it was listed again.")),
        changed);
    QStringList seen;
    for (const std::string& name : names)
        seen << describe(name, run.movePicture(name, Picture::Small));
    QCOMPARE(seen, steps);
    run.finish();
    QCOMPARE(fixture::names(folder.root + "/Foto"), (std::vector<std::string>{"d.jpg"}));
}

void CleanupUnitTest::listingOnAThreadOfItsOwn() {
    // The start-up listing made while the caller reads the database: the preview it gives is the one a
    // listing made in turn gives, a run may begin without taking it, and a Run may end while it lists.
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    constexpr int kRecords = 3000;
    for (int i = 0; i < kRecords; ++i)
        folder.file("Foto/p" + std::to_string(i) + (i % 3 == 0 ? ".JPG" : ".jpg"));
    folder.file("Foto/left.jpg");
    folder.file("FotoNew/p1.jpg", "moved by an earlier run");
    folder.file("FotoNew/stray.jpg");
    // The records name p0 ... p(kRecords), the last one missing.
    auto walkRecords = [](auto& run) {
        for (int i = 0; i <= kRecords; ++i)
            move(run, "p" + std::to_string(i) + ".jpg", Picture::Small);
    };
    auto preview = [&](bool onItsOwnThread, QStringList& lines) {
        LoggedRun logged(folder.root);
        if (!logged.site.findFolder())
            return cleanup::Summary{};
        if (onItsOwnThread)
            logged.site.startListing();
        if (!logged.site.listPictures())
            return cleanup::Summary{};
        cleanup::Preview previewing(logged.site);
        walkRecords(previewing);
        const cleanup::Summary summary = previewing.end();
        lines = logged.lines;
        return summary;
    };
    QStringList inTurn, onItsThread;
    const cleanup::Summary expected = preview(false, inTurn);
    const cleanup::Summary got = preview(true, onItsThread);
    QCOMPARE(onItsThread, inTurn);
    QCOMPARE(got.moved, kRecords - 1);
    QCOMPARE(got.movedOtherSpelling, kRecords / 3);
    QCOMPARE(got.alreadyMoved, 1);
    QCOMPARE(got.notFound, 1);
    QCOMPARE(got.leftOver, 3); // left.jpg, the p1.jpg FotoNew holds already, stray.jpg back from FotoNew
    QCOMPARE(expected.leftOver, got.leftOver);

    {
        // Given up while it lists: the listing ends before the directories it reads are closed.
        LoggedRun logged(folder.root);
        QVERIFY(logged.site.findFolder());
        logged.site.startListing();
    }

    // Start pressed with the listing never taken: the run lists for itself and moves every picture.
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QVERIFY(site.findFolder());
    site.startListing();
    cleanup::Run run(site);
    run.begin();
    walkRecords(run);
    run.finish();
    QCOMPARE(run.summary().moved, kRecords - 1);
    QCOMPARE(run.summary().notFound, 1);
    QCOMPARE(fixture::names(folder.root + "/FotoNew").size(), std::size_t(kRecords));
}

void CleanupUnitTest::unreadablePictureDirectory() {
    // A picture directory that cannot be read is a failure with its reason, never an empty one: at start-up
    // nothing is listed, and at the end of a run the directories are not swapped.
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.file("Foto/a.jpg");
    folder.file("Foto/left.jpg");
    const std::string foto = folder.root + "/Foto";
    QVERIFY(AsNobody::handOver(folder.root));
    AsNobody nobody;
    if (!nobody.active())
        QSKIP("permission bits cannot be made to count here");
    {
        LoggedRun logged(folder.root);
        QVERIFY(logged.site.findFolder());
        QVERIFY(::chmod(foto.c_str(), 0300) == 0);
        logged.site.startListing();
        QVERIFY(!logged.site.listPictures());
        QVERIFY(::chmod(foto.c_str(), 0700) == 0);
        QCOMPARE(logged.lines.size(), 1);
        QCOMPARE(logged.lines[0], QString::fromStdString("Could not list " + foto + ": opendir(" + foto +
                                                         "): Permission denied"));
    }
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    QCOMPARE(resultName(run.movePicture("a.jpg", Picture::Small).result), "Moved");
    QVERIFY(::chmod(foto.c_str(), 0300) == 0);
    QString refusal;
    try {
        run.finish();
        run.swapDirectories();
    } catch (const cleanup::Error& error) {
        refusal = QString::fromUtf8(error.what());
    }
    QVERIFY(::chmod(foto.c_str(), 0700) == 0);
    QVERIFY2(refusal.startsWith(QStringLiteral("Foto could not be read to its end (")), qPrintable(refusal));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(folder.root + "/Foto-Old")));
    QCOMPARE(fixture::names(foto), (std::vector<std::string>{"left.jpg"}));
    QCOMPARE(fixture::names(folder.root + "/FotoNew"), (std::vector<std::string>{"a.jpg"}));
}

void CleanupUnitTest::aPictureGoneSinceTheListing() {
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.file("Foto/a.jpg");
    folder.file("Foto/b.jpg");
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QStringList& log = logged.lines;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    QVERIFY(::unlink((folder.root + "/Foto/a.jpg").c_str()) == 0);
    QCOMPARE(resultName(run.movePicture("a.jpg", Picture::Small).result), "NotFound");
    QVERIFY(log.contains(QString::fromStdString("Not found: " + folder.root + "/Foto/a.jpg")));
    QCOMPARE(resultName(run.movePicture("b.jpg", Picture::Small).result), "Moved");
    QCOMPARE(run.finish().notFound, 1);
}

void CleanupUnitTest::refusals_data() {
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QString>("error"); // what begin() throws, '@' the folder
    QTest::newRow("Foto-Old present") << QStringList{"Foto", "Foto-Old"} << "Foto-Old already exists";
    QTest::newRow("foto-old present, other case")
        << QStringList{"Foto", "foto-old"} << "Foto-Old already exists";
    QTest::newRow("two picture directories alike")
        << QStringList{"foto", "FOTO"} << "Several entries in @/ match Foto without regard to letter case (";
    QTest::newRow("FotoNew cannot be made")
        << QStringList{"Foto"} << "Unable to create directory @/FotoNew/ (mkdir(";
}

void CleanupUnitTest::refusals() {
    QFETCH(QStringList, dirs);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    for (const QString& dir : dirs)
        folder.dir(dir.toStdString());
    folder.file(dirs.first().toStdString() + "/a.jpg");
    if (error.startsWith("Unable"))
        folder.file("FotoNew", "a file in the way");
    cleanup::Inspection site(folder.root + "/", [](std::string_view) {});
    QVERIFY(site.findFolder());
    site.listPictures();
    QString thrown;
    try {
        cleanup::Run(site).begin();
    } catch (const cleanup::Error& e) {
        thrown = QString::fromUtf8(e.what());
    }
    error.replace('@', QString::fromStdString(folder.root));
    QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
    QCOMPARE(fixture::names(folder.root + "/" + dirs.first().toStdString()),
             std::vector<std::string>{"a.jpg"});
}

void CleanupUnitTest::secondInstanceIsKeptOff() {
    QTemporaryDir tmp;
    const std::string base = tmp.path().toStdString() + "/";
    QStringList log;
    cleanup::Inspection first(base, [](std::string_view) {});
    cleanup::Inspection second(
        base, [&log](std::string_view m) { log << QString::fromUtf8(m.data(), qsizetype(m.size())); });
    QVERIFY(first.lockFolder());
    QVERIFY(!second.lockFolder());
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0], QStringLiteral("Another Nimbrel is working on this folder"));
    QVERIFY2(log[1].startsWith(QStringLiteral("It is process %1 (").arg(::getpid())), qPrintable(log[1]));
}

void CleanupUnitTest::lockHeldByAnotherProgramIsNamed() {
    // Anyone who may read the folder can lock it: the line names who does, rather than blaming a Nimbrel.
    if (::geteuid() != 0)
        QSKIP("needs root to run the holder as nobody");
    QTemporaryDir tmp;
    QVERIFY(::chmod(tmp.path().toLocal8Bit().constData(), 0755) == 0);
    QProcess holder;
    holder.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                  QStringLiteral("--clear-groups"), QStringLiteral("flock"), QStringLiteral("-x"), tmp.path(),
                  QStringLiteral("sleep"), QStringLiteral("60")});
    if (!holder.waitForStarted(10000))
        QSKIP("setpriv or flock cannot be started here");
    const std::string base = tmp.path().toStdString() + "/";
    QStringList log;
    bool locked = false;
    for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
        log.clear();
        cleanup::Inspection site(
            base, [&log](std::string_view m) { log << QString::fromUtf8(m.data(), qsizetype(m.size())); });
        locked = !site.lockFolder();
        if (!locked)
            QTest::qWait(50);
    }
    const qint64 pid = holder.processId();
    holder.kill();
    holder.waitForFinished(10000);
    QVERIFY2(locked, "the holder never took the lock");
    QCOMPARE(log,
             QStringList{QStringLiteral("Another program holds this folder's lock: process %1 (flock), user "
                                        "nobody. Start stays disabled until it lets go of it (the README "
                                        "says how to find and end it).")
                             .arg(pid)});
}

void CleanupUnitTest::databaseChangeIsSeen() {
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.file("Vardun.dll", "first");
    cleanup::Inspection site(folder.root + "/", [](std::string_view) {});
    QVERIFY(site.findFolder());
    site.rememberDatabase();
    QVERIFY(!site.databaseChanged());
    folder.file("Vardun.dll", "second, longer");
    QVERIFY(site.databaseChanged());
    site.rememberDatabase();
    QVERIFY(::rename((folder.root + "/Vardun.dll").c_str(), (folder.root + "/Old.dll").c_str()) == 0);
    QVERIFY(site.databaseChanged());
}

void CleanupUnitTest::previewNamesTheFirstMissingOnly() {
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    folder.dir("Foto");
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QStringList& log = logged.lines;
    QVERIFY(site.findFolder());
    QVERIFY(site.listPictures());
    cleanup::Preview preview(site);
    const int names = cleanup::Preview::kMissingLines + 7;
    for (int i = 0; i < names; ++i)
        preview.movePicture("p" + std::to_string(i) + ".jpg");
    QCOMPARE(preview.end().notFound, names);
    QCOMPARE(log.size(), cleanup::Preview::kMissingLines + 2);
    QVERIFY(log.first().startsWith(QStringLiteral("Preview: 0 pictures to move")));
    QCOMPARE(log[1], QString::fromStdString("Missing: " + folder.root + "/Foto/p0.jpg"));
    QCOMPARE(log.last(), QStringLiteral("... and 7 more missing"));
}

void CleanupUnitTest::swapMarkersAreNoProofOfASwap_data() {
    // A folder as a swap made one entry at a time would leave it when cut off, but on a file system that
    // swaps by two renames, where no such swap is ever made: anyone who may write to the folder could have
    // put the marker there, so it is reported and ignored, and Start refuses as Foto-Old is in the way.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("marker");
    QTest::newRow("as if cut off while Foto was emptied into Foto-Old")
        << QStringList{"Foto/x.jpg",         "Foto/sub/y.jpg", "Foto-Old/z.jpg",
                       "Foto-Old/sub/w.jpg", "FotoNew/a.jpg",  "FotoNew/logo.gif"}
        << ".nimbrel-swap-1";
    QTest::newRow("as if cut off while Foto was filled from FotoNew")
        << QStringList{"Foto/a.jpg",     "Foto-Old/x.jpg",     "Foto-Old/sub/y.jpg",
                       "Foto-Old/z.jpg", "Foto-Old/sub/w.jpg", "FotoNew/logo.gif"}
        << ".nimbrel-swap-2";
    QTest::newRow("as if FotoNew was already removed")
        << QStringList{"Foto/a.jpg",         "Foto/logo.gif",  "Foto-Old/x.jpg",
                       "Foto-Old/sub/y.jpg", "Foto-Old/z.jpg", "Foto-Old/sub/w.jpg"}
        << ".nimbrel-swap-2";
}

void CleanupUnitTest::swapMarkersAreNoProofOfASwap() {
    QFETCH(QStringList, files);
    QFETCH(QString, marker);
    QTemporaryDir tmp;
    const Folder folder{tmp.path().toStdString()};
    for (const QString& file : files)
        folder.file(file.toStdString(), "content of " + QFileInfo(file).fileName().toStdString());
    folder.dir(marker.toStdString());
    const auto before = treeOf(folder.root);
    LoggedRun logged(folder.root);
    cleanup::Inspection& site = logged.site;
    QStringList& log = logged.lines;
    QVERIFY(site.findFolder());
    site.reportFolder();
    QVERIFY(!site.resumingSwap());
    QVERIFY(log.join('\n').contains(QStringLiteral("Ignored ") + QString::fromStdString(folder.root) + "/" +
                                    marker));
    QVERIFY(!log.join('\n').contains(QStringLiteral("Start finishes the swap")));
    QVERIFY(log.join('\n').contains(QStringLiteral("Foto-Old exists")));
    QVERIFY(site.listPictures());
    QVERIFY_THROWS_EXCEPTION(cleanup::Error, cleanup::Run(site).begin());
    QCOMPARE(treeOf(folder.root), before);
}

QTEST_GUILESS_MAIN(CleanupUnitTest)
#include "cleanupUnitTest.moc"
