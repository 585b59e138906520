// The clean-up unit on real directories, without a window or a database: for each folder, what every step
// says, which lines it asks for, where each file ends up, and that the preview made beforehand gives the
// same figures as the run. One source for Linux and Windows (under Wine there, on small folders). What only
// a POSIX system can make runs on Linux alone: symbolic links (Wine makes none), two names in one directory
// that differ only in letter case (a Windows directory holds one of them), a tmpfs, a directory unreadable
// for nobody, and a lock taken by another user's program.
#include "cleanup/cleanupRun.h"
#include "cleanup/dataFolder.h"
#include "cleanup/nameRules.h"
#include "support/doctestStrings.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include "support/asNobody.h"
#include "support/childProcess.h"
#include "support/tmpfsMount.h"

#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using cleanup::Picture;
using Result = cleanup::Step::Result;
using Lines = std::vector<std::string>;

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
    case Result::Refused:
        return "Refused";
    case Result::None:
        return "None";
    }
    return "?";
}

// "name: Result" or "name: Result as actual" for each step of a run.
std::string describe(const std::string& asked, const cleanup::Step& step) {
    std::string text = asked + ": " + resultName(step.result);
    if (!step.actualName.empty())
        text += " as " + step.actualName;
    return text;
}

std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

bool has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const Lines& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += (all.empty() ? "" : "\n") + line;
    return all;
}

// A data folder in a fresh temporary directory; entries are named with '/' on both platforms.
struct Folder {
    fixture::TempDir tmp;
    std::string root = tmp.path();
    void file(const std::string& relative, const std::string& content = {}) const {
        const std::string path = root + "/" + relative;
        REQUIRE(fixture::makePath(path.substr(0, path.find_last_of('/'))));
        REQUIRE(fixture::writeFile(path, content.empty() ? "picture:" + relative : content));
    }
    void dir(const std::string& relative) const { REQUIRE(fixture::makePath(root + "/" + relative)); }
#ifndef _WIN32
    void link(const std::string& relative, const std::string& target) const {
        const std::string path = root + "/" + relative;
        REQUIRE(fixture::makePath(path.substr(0, path.find_last_of('/'))));
        REQUIRE(::symlink(target.c_str(), path.c_str()) == 0);
    }
#endif
    // The folder as the clean-up is given it.
    std::string base() const {
        return root + cleanup::kPathSeparator;
    }
};

// A line as the log words it: '@' is the folder, and the '/' in a path after it the platform's separator.
std::string inFolder(const std::string& line, const std::string& root) {
    std::string out;
    bool inPath = false;
    for (const char c : line) {
        if (c == '@') {
            out += root;
            inPath = true;
        } else if (inPath && c == '/') {
            out += cleanup::kPathSeparator;
        } else {
            if (c == ' ' || c == ',' || c == ')' || c == '"')
                inPath = false;
            out += c;
        }
    }
    return out;
}

struct UnitCase {
    const char* name;
    std::function<void(const Folder&)> setup;
    std::vector<std::string> records; // fFoto values
    std::string logo;
    std::string area;
    Lines steps;  // what each step said, in order (records' small and big, then logo and area)
    bool swapped; // the run ends with the directories swapped; otherwise finish() throws
    std::map<std::string, std::vector<std::string>> after; // directory -> its names afterwards
    Lines lines;                                           // must be in the log ('@' is the folder)
    Lines absent = {};                                     // must not be
};

std::vector<UnitCase> cases(){return {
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
#ifndef _WIN32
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
#endif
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
     {"2 pictures moved, 2 already in FotoNew", "Named by an earlier record too: @/Foto/A.jpg",
      "Named by an earlier record too: @/Foto/AB.jpg"}},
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
     {"1 picture moved, 1 already in FotoNew"},
     {"Named by an earlier record"}},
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
#ifndef _WIN32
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
    {"a logo linked out of the folder is refused, and the swap goes on",
     [](const Folder& f) {
         f.file("secret.txt", "secret");
         f.file("Foto/a.jpg");
         f.link("Foto/logo.gif", "../secret.txt");
     },
     {"a"},
     "logo.gif",
     "",
     {"a.jpg: Moved", "aB.jpg: NotFound", "logo.gif: Refused"},
     true,
     {{"Foto", {"a.jpg"}}, {"Foto-Old", {"logo.gif"}}},
     {"Cannot copy: open(@/Foto/logo.gif): a link to \"../secret.txt\", which is outside @/Foto",
      "Not copied: open(@/Foto/logo.gif): a link to \"../secret.txt\", which is outside @/Foto"},
     {"Could not copy", "Copy logo from"}},
    {"an absolute link is refused even into the picture directory",
     [](const Folder& f) {
         f.file("Foto/real.gif");
         f.link("Foto/logo.gif", f.root + "/Foto/real.gif");
     },
     {},
     "logo.gif",
     "",
     {"logo.gif: Refused"},
     true,
     {{"Foto", {}}, {"Foto-Old", {"logo.gif", "real.gif"}}},
     {"Not copied: open(@/Foto/logo.gif): a link to", "which is outside @/Foto"}},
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
#endif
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
     {"Preview: 1 picture to move, 0 named pictures missing, 1 file will stay for Foto-Old, "
      "1 picture cannot be moved (a directory has the name)",
      "Could not move: move(@/Foto/a.jpg, @/FotoNew/a.jpg): Is a directory"}},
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
#ifdef _WIN32
     // Foto and fotonew are the same names there: the folder holds foto, spelled so, and Foto-Old.
     {{"foto", {"a.jpg", "aB.jpg"}}, {"Foto-Old", {"x.jpg"}}, {"", {"Foto-Old", "foto"}}},
#else
     {{"foto", {"a.jpg", "aB.jpg"}}, {"Foto-Old", {"x.jpg"}}, {"Foto", {}}, {"fotonew", {}}},
#endif
     {"Using @/foto as Foto (the same name in other letter case).",
      "Using @/fotonew as FotoNew (the same name in other letter case).", "Copy small from: @/foto/a.jpg"}},
    {"names the file system cannot hold are simply missing",
     [](const Folder& f) { f.file("Foto/a.jpg"); },
     {std::string(300, 'x')},
     std::string(260, 'y'),
     "",
     {std::string(300, 'x') + ".jpg: NotFound", std::string(300, 'x') + "B.jpg: NotFound",
      std::string(260, 'y') + ": NotFound"},
     true,
     {{"Foto", {}}, {"Foto-Old", {"a.jpg"}}},
     {"3 named pictures not found"}},
    {"a file named by the first 255 bytes of a longer name is not that picture",
     [](const Folder& f) { f.file("Foto/" + std::string(255, 'x')); },
     {std::string(300, 'x')},
     "",
     "",
     {std::string(300, 'x') + ".jpg: NotFound", std::string(300, 'x') + "B.jpg: NotFound"},
     true,
     {{"Foto", {}}, {"Foto-Old", {std::string(255, 'x')}}},
     {"2 named pictures not found", "Not found: @/Foto/" + std::string(300, 'x') + ".jpg"}},
    {"names longer than a path can be are missing",
     [](const Folder& f) { f.file("Foto/a.jpg"); },
     {std::string(4096, 'x')},
     std::string(70000, 'y'),
     "",
     {std::string(4096, 'x') + ".jpg: NotFound", std::string(4096, 'x') + "B.jpg: NotFound",
      std::string(70000, 'y') + ": NotFound"},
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
} // namespace

std::vector<std::string> sortedNames(const std::string& dir) {
    return fixture::names(dir);
}

// Every entry below `root` with its content ("" for a directory), to tell that nothing moved.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pathOf(root))) {
        const std::string path = utf8Of(entry.path());
        tree[path] = entry.is_directory() ? std::string() : fixture::readFile(path).value_or("?");
    }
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
template <class Walk> Lines walk(Walk& run, const UnitCase& c) {
    Lines steps;
    for (const std::string& picture : c.records) {
        if (!run.acceptName(picture))
            continue;
        for (const auto& [suffix, which] :
             {std::pair{".jpg", Picture::Small}, std::pair{"B.jpg", Picture::Big}})
            steps.push_back(describe(picture + suffix, move(run, picture + suffix, which)));
    }
    for (const auto& [name, which] : {std::pair{c.logo, Picture::Logo}, std::pair{c.area, Picture::Area}}) {
        const cleanup::Step step = copy(run, name, which);
        if (step.result != Result::None && step.result != Result::Skipped)
            steps.push_back(describe(name, step));
        else if (step.result == Result::Skipped)
            steps.push_back(name + ": Skipped");
    }
    return steps;
}

// A folder whose log lines are kept in `lines`.
struct LoggedRun {
    explicit LoggedRun(const Folder& folder)
        : site(folder.base(), [this](std::string_view m) { lines.emplace_back(m); }) {}
    Lines lines;
    cleanup::Inspection site;
};

} // namespace

TEST_CASE("a run over each folder: every step, the log, where each file ends up, the preview alike") {
    for (const UnitCase& c : cases()) {
        SUBCASE(c.name) {
            const Folder folder;
            c.setup(folder);
            LoggedRun logged(folder);
            cleanup::Inspection& site = logged.site;
            Lines& log = logged.lines;
            REQUIRE(site.lockFolder());
            REQUIRE(site.findFolder());
            REQUIRE(site.reportFolder());
            REQUIRE(site.listPictures());

            cleanup::Preview previewing(site);
            const Lines previewSteps = walk(previewing, c);
            const cleanup::Summary preview = previewing.end();

            cleanup::Run run(site);
            run.begin();
            const Lines steps = walk(run, c);
            CHECK(steps == c.steps);
            bool swapped = false;
            try {
                run.finish();
                run.swapDirectories();
                swapped = true;
            } catch (const cleanup::Error& error) {
                log.push_back(std::string("error: ") + error.what());
            }
            CHECK(swapped == c.swapped);
            for (const auto& [dir, names] : c.after)
                CHECK_MESSAGE(sortedNames(folder.root + "/" + dir) == names, dir);

            const std::string all = joined(log);
            for (const std::string& line : c.lines)
                CHECK_MESSAGE(all.find(inFolder(line, folder.root)) != std::string::npos,
                              "missing \"" << inFolder(line, folder.root) << "\" in:\n"
                                           << all);
            for (const std::string& line : c.absent)
                CHECK_MESSAGE(all.find(inFolder(line, folder.root)) == std::string::npos,
                              "unexpected \"" << inFolder(line, folder.root) << "\" in:\n"
                                              << all);
            if (c.swapped) {
                const cleanup::Summary& done = run.summary();
                CHECK(preview.moved == done.moved);
                CHECK(preview.alreadyMoved == done.alreadyMoved);
                CHECK(preview.notFound == done.notFound);
                CHECK(preview.skipped == done.skipped);
                CHECK(preview.leftOver == done.leftOver);
                CHECK(previewSteps == steps);
            }
        }
    }
}

#ifndef _WIN32
TEST_CASE("pictures on another file system are moved whole") {
    const Folder folder;
    folder.dir("Foto");
    TmpfsMount::isolate();
    TmpfsMount mount(folder.root + "/Foto", "1m");
    if (!mount.mounted()) {
        MESSAGE("skipped: " << mount.error());
        return;
    }
    folder.file("Foto/a.jpg");
    folder.file("Foto/aB.jpg");
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    REQUIRE(site.findFolder());
    REQUIRE(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    CHECK(std::string(resultName(run.movePicture("a.jpg", Picture::Small).result)) == "Moved");
    CHECK(std::string(resultName(run.movePicture("aB.jpg", Picture::Big).result)) == "Moved");
    run.finish();
    CHECK(fixture::names(folder.root + "/FotoNew") == std::vector<std::string>{"a.jpg", "aB.jpg"});
    CHECK(fixture::readFile(folder.root + "/FotoNew/a.jpg") ==
          std::optional<std::string>("picture:Foto/a.jpg"));
    CHECK(fixture::names(folder.root + "/Foto") == std::vector<std::string>{});
}
#endif

TEST_CASE("the listing is renewed when Foto changes, before and during the run") {
    const Folder folder;
    folder.file("Foto/a.jpg");
    // Left by an earlier run, asked for by no record.
    folder.file("FotoNew/stray.jpg");
    // Long ago, so that any change after the listing shows whatever the file system's clock granularity.
    REQUIRE(fixture::setMtime(folder.root + "/Foto", 1000000000));
    REQUIRE(fixture::setMtime(folder.root + "/FotoNew", 1000000000));
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    Lines& log = logged.lines;
    REQUIRE(site.findFolder());
    REQUIRE(site.listPictures());
    // Arrived after the start-up listing, in other letter case.
    folder.file("Foto/B.JPG");
    cleanup::Run run(site);
    run.begin();
    CHECK(has(log, "Foto changed since the tool started: it was listed again."));
    const cleanup::Step step = run.movePicture("b.jpg", Picture::Small);
    CHECK(describe("b.jpg", step) == "b.jpg: Moved as B.JPG");
    // And one that arrives during the run, under the name asked for.
    folder.file("Foto/c.jpg");
    CHECK(describe("c.jpg", run.movePicture("c.jpg", Picture::Small)) == "c.jpg: Moved");
    CHECK(describe("a.jpg", run.movePicture("a.jpg", Picture::Small)) == "a.jpg: Moved");
    CHECK(has(log, "Foto changed during the run: it was listed again."));
    // FotoNew was listed again too: what the run moved there stays, what no record asked for goes back.
    run.finish();
    CHECK(fixture::names(folder.root + "/FotoNew") == std::vector<std::string>{"B.JPG", "a.jpg", "c.jpg"});
    CHECK(fixture::names(folder.root + "/Foto") == std::vector<std::string>{"stray.jpg"});
}

TEST_CASE("control characters in names are shown as codes") {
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
                if (cleanup::printable(name) != want)
                    FAIL_CHECK("byte " << unsigned(b.byte) << " at " << at << " of " << length);
            }
        }
    }
    // And in the run's lines about a picture.
    const Folder folder;
    folder.file("Foto/a.jpg");
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    REQUIRE(site.findFolder());
    REQUIRE(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    run.movePicture("line\nbreak.jpg", Picture::Small);
    const std::string prefix = inFolder("@/Foto/", folder.root);
    CHECK_MESSAGE(has(logged.lines, "Copy small from: " + prefix + "line\\x0abreak.jpg"),
                  joined(logged.lines));
    CHECK_MESSAGE(has(logged.lines, "Not found: " + prefix + "line\\x0abreak.jpg"), joined(logged.lines));
}

TEST_CASE("the run takes what the preview found until Foto changes") {
    const struct {
        const char* name;
        bool changed;
        Lines steps;
    } cases[] = {
        {"as previewed",
         false,
         {"a.jpg: Moved", "b.jpg: Moved", "a.jpg: Already", "c.jpg: Moved", "x.jpg: NotFound"}},
        // b.jpg became B.JPG and x.jpg came after the preview: the entries the preview found are not the
        // ones there now, and every name is looked up in the new listing.
        {"Foto changed since",
         true,
         {"a.jpg: Moved", "b.jpg: Moved as B.JPG", "a.jpg: Already", "c.jpg: Moved", "x.jpg: Moved"}},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            const Folder folder;
            for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
                folder.file(std::string("Foto/") + name);
            REQUIRE(fixture::setMtime(folder.root + "/Foto", 1000000000));
            LoggedRun logged(folder);
            cleanup::Inspection& site = logged.site;
            REQUIRE(site.findFolder());
            REQUIRE(site.listPictures());
            // The same file twice, as two records may name it.
            const std::vector<std::string> names{"a.jpg", "b.jpg", "a.jpg", "c.jpg", "x.jpg"};
            cleanup::Preview preview(site);
            for (const std::string& name : names)
                preview.movePicture(name);
            preview.end();
            if (c.changed) {
                const std::filesystem::path foto = pathOf(folder.root) / "Foto";
#ifdef _WIN32
                // Wine keeps the old name when a rename changes only letter case: through another name.
                std::filesystem::rename(foto / "b.jpg", foto / "b.tmp");
                std::filesystem::rename(foto / "b.tmp", foto / "B.JPG");
#else
                std::filesystem::rename(foto / "b.jpg", foto / "B.JPG");
#endif
                folder.file("Foto/x.jpg");
            }
            cleanup::Run run(site);
            run.begin();
            CHECK(has(logged.lines, "Foto changed since the tool started: it was listed again.") ==
                  c.changed);
            Lines seen;
            for (const std::string& name : names)
                seen.push_back(describe(name, run.movePicture(name, Picture::Small)));
            CHECK(seen == c.steps);
            run.finish();
            CHECK(fixture::names(folder.root + "/Foto") == std::vector<std::string>{"d.jpg"});
        }
    }
}

TEST_CASE("a listing on a thread of its own gives what a listing in turn gives") {
    // The start-up listing made while the caller reads the database: the preview it gives is the one a
    // listing made in turn gives, a run may begin without taking it, and a Run may end while it lists.
    // Under Wine every new name is looked for in the whole directory first, so the folder is smaller there.
#ifdef _WIN32
    constexpr int kRecords = 600;
#else
    constexpr int kRecords = 3000;
#endif
    const Folder folder;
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
    auto preview = [&](bool onItsOwnThread, Lines& lines) {
        LoggedRun logged(folder);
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
    Lines inTurn, onItsThread;
    const cleanup::Summary expected = preview(false, inTurn);
    const cleanup::Summary got = preview(true, onItsThread);
    CHECK(onItsThread == inTurn);
    CHECK(got.moved == kRecords - 1);
    CHECK(got.movedOtherSpelling == kRecords / 3);
    CHECK(got.alreadyMoved == 1);
    CHECK(got.notFound == 1);
    CHECK(got.leftOver == 3); // left.jpg, the p1.jpg FotoNew holds already, stray.jpg back from FotoNew
    CHECK(expected.leftOver == got.leftOver);

    {
        // Given up while it lists: the listing ends before the directories it reads are closed.
        LoggedRun logged(folder);
        REQUIRE(logged.site.findFolder());
        logged.site.startListing();
    }

    // Start pressed with the listing never taken: the run lists for itself and moves every picture.
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    REQUIRE(site.findFolder());
    site.startListing();
    cleanup::Run run(site);
    run.begin();
    walkRecords(run);
    run.finish();
    CHECK(run.summary().moved == kRecords - 1);
    CHECK(run.summary().notFound == 1);
    CHECK(fixture::names(folder.root + "/FotoNew").size() == std::size_t(kRecords));
}

#ifndef _WIN32
TEST_CASE("an unreadable picture directory is a failure with its reason, never an empty one") {
    // At start-up nothing is listed, and at the end of a run the directories are not swapped.
    const Folder folder;
    folder.file("Foto/a.jpg");
    folder.file("Foto/left.jpg");
    const std::string foto = folder.root + "/Foto";
    REQUIRE(AsNobody::handOver(folder.root));
    AsNobody nobody;
    if (!nobody.active()) {
        MESSAGE("skipped: permission bits cannot be made to count here");
        return;
    }
    {
        LoggedRun logged(folder);
        REQUIRE(logged.site.findFolder());
        REQUIRE(::chmod(foto.c_str(), 0300) == 0);
        logged.site.startListing();
        CHECK(!logged.site.listPictures());
        REQUIRE(::chmod(foto.c_str(), 0700) == 0);
        CHECK(logged.lines == Lines{"Could not list " + foto + ": opendir(" + foto + "): Permission denied"});
    }
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    REQUIRE(site.findFolder());
    REQUIRE(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    CHECK(std::string(resultName(run.movePicture("a.jpg", Picture::Small).result)) == "Moved");
    REQUIRE(::chmod(foto.c_str(), 0300) == 0);
    std::string refusal;
    try {
        run.finish();
        run.swapDirectories();
    } catch (const cleanup::Error& error) {
        refusal = error.what();
    }
    REQUIRE(::chmod(foto.c_str(), 0700) == 0);
    CHECK_MESSAGE(refusal.rfind("Foto could not be read to its end (", 0) == 0, refusal);
    CHECK(!std::filesystem::exists(folder.root + "/Foto-Old"));
    CHECK(fixture::names(foto) == std::vector<std::string>{"left.jpg"});
    CHECK(fixture::names(folder.root + "/FotoNew") == std::vector<std::string>{"a.jpg"});
}
#endif

#ifndef _WIN32
TEST_CASE("a picture directory put in the place of Foto or FotoNew during the run is not swapped in") {
    // Whoever may write the data folder can rename the directory the run works in away and put a directory
    // of their own, or a link to one outside, under its name before the swap.
    const struct {
        const char* name;
        const char* replaced;
        bool byLink;
        std::vector<std::string> awayHolds; // what the directory renamed away holds at the end
    } cases[] = {
        {"Foto by another directory", "Foto", false, {"left.jpg"}},
        {"Foto by a link outside", "Foto", true, {"left.jpg"}},
        {"FotoNew by another directory", "FotoNew", false, {"a.jpg"}},
        {"FotoNew by a link outside", "FotoNew", true, {"a.jpg"}},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            const Folder folder;
            const Folder outside;
            folder.file("Foto/a.jpg");
            folder.file("Foto/left.jpg");
            outside.file("theirs.jpg");
            LoggedRun logged(folder);
            cleanup::Inspection& site = logged.site;
            REQUIRE(site.findFolder());
            REQUIRE(site.reportFolder());
            REQUIRE(site.listPictures());
            cleanup::Run run(site);
            run.begin();
            CHECK(std::string(resultName(run.movePicture("a.jpg", Picture::Small).result)) == "Moved");

            const std::string replaced = folder.root + "/" + c.replaced;
            std::filesystem::rename(replaced, replaced + ".away");
            if (c.byLink)
                folder.link(c.replaced, outside.root);
            else
                folder.dir(c.replaced);
            std::string refusal;
            try {
                run.finish();
                run.swapDirectories();
            } catch (const cleanup::Error& error) {
                refusal = error.what();
            }
            CHECK_MESSAGE(
                refusal.rfind(std::string(c.replaced) + " (" + replaced + ") was replaced while the tool ran",
                              0) == 0,
                refusal);
            CHECK(!std::filesystem::exists(folder.root + "/Foto-Old"));
            CHECK(fixture::names(replaced + ".away") == c.awayHolds);
            CHECK(fixture::names(outside.root) == std::vector<std::string>{"theirs.jpg"});
        }
    }
}
#endif

TEST_CASE("a logo the copy refuses: the preview says so with the run's reason, and the swap goes on"){
    // Whatever stands under the logo's name in Foto, the preview's step and the run's agree, the preview's
    // "Cannot copy:" line gives the reason the run's "Not copied:" line gives, and the entry itself stays
    // for Foto-Old, untouched. `reason` empty: it is a file to copy.
    const struct {const char * name;
std::function<void(const Folder&)> setup;
std::string reason; // '@' the folder
bool asNobody = false;
}
cases[] = {
    {"a file", [](const Folder& f) { f.file("Foto/logo.gif", "the logo"); }, ""},
    {"a directory", [](const Folder& f) { f.file("Foto/logo.gif/inner.gif"); },
#ifdef _WIN32
     "CreateFile(@/Foto/logo.gif): Is a directory"},
#else
     "open(@/Foto/logo.gif): Is a directory"},
    {"a link within Foto",
     [](const Folder& f) {
         f.file("Foto/sub/real.gif", "the logo");
         f.link("Foto/logo.gif", "sub/real.gif");
     },
     ""},
    {"a link leading out of Foto",
     [](const Folder& f) {
         f.file("secret.gif", "secret");
         f.link("Foto/logo.gif", "../secret.gif");
     },
     "open(@/Foto/logo.gif): a link to \"../secret.gif\", which is outside @/Foto"},
    {"a link to a directory in Foto",
     [](const Folder& f) {
         f.dir("Foto/sub");
         f.link("Foto/logo.gif", "sub");
     },
     "open(@/Foto/logo.gif): Is a directory"},
    {"a loop of links",
     [](const Folder& f) {
         f.link("Foto/logo.gif", "loop.gif");
         f.link("Foto/loop.gif", "logo.gif");
     },
     "open(@/Foto/logo.gif): Too many levels of symbolic links"},
    {"a FIFO",
     [](const Folder& f) {
         f.dir("Foto");
         REQUIRE(::mkfifo((f.root + "/Foto/logo.gif").c_str(), 0644) == 0);
     },
     "open(@/Foto/logo.gif): Not a regular file"},
    {"a socket",
     [](const Folder& f) {
         f.dir("Foto");
         REQUIRE(::mknod((f.root + "/Foto/logo.gif").c_str(), S_IFSOCK | 0644, 0) == 0);
     },
     "open(@/Foto/logo.gif): No such device or address"},
    {"a file the operator may not read",
     [](const Folder& f) {
         f.file("Foto/logo.gif", "the logo");
         REQUIRE(::chmod((f.root + "/Foto/logo.gif").c_str(), 0) == 0);
     },
     "open(@/Foto/logo.gif): Permission denied", true},
#endif
};
for (const auto& c : cases) {
    SUBCASE(c.name) {
        const Folder folder;
        c.setup(folder);
        folder.file("Foto/a.jpg");
#ifndef _WIN32
        std::optional<AsNobody> nobody;
        if (c.asNobody) {
            REQUIRE(AsNobody::handOver(folder.root));
            nobody.emplace();
            if (!nobody->active()) {
                MESSAGE("skipped: permission bits cannot be made to count here");
                return;
            }
        }
#endif
        LoggedRun logged(folder);
        cleanup::Inspection& site = logged.site;
        REQUIRE(site.findFolder());
        REQUIRE(site.listPictures());
        cleanup::Preview preview(site);
        const cleanup::Step previewed = preview.copyUserPicture("logo.gif");
        const cleanup::Summary previewSummary = preview.end();
        const Lines previewLines = logged.lines;

        cleanup::Run run(site);
        run.begin();
        REQUIRE(run.movePicture("a.jpg", Picture::Small).result == Result::Moved);
        const cleanup::Step copied = run.copyUserPicture("logo.gif", Picture::Logo);
        run.finish();
        run.swapDirectories();
        const std::string all = joined(logged.lines);

        CHECK(std::string(resultName(previewed.result)) == resultName(copied.result));
        CHECK(previewed.reason == copied.reason);
        CHECK(previewSummary.skipped == run.summary().skipped);
        CHECK(previewSummary.copied == run.summary().copied);
        const std::string reason = inFolder(c.reason, folder.root);
        if (c.reason.empty()) {
            CHECK(copied.result == Result::Moved);
            CHECK(fixture::readFile(folder.root + "/Foto/logo.gif") ==
                  std::optional<std::string>("the logo"));
            CHECK(all.find("Copy logo from: ") != std::string::npos);
        } else {
            CHECK(copied.result == Result::Refused);
            CHECK(copied.reason == reason);
            CHECK_MESSAGE(has(previewLines, "Cannot copy: " + reason), joined(previewLines));
            CHECK_MESSAGE(has(logged.lines, "Not copied: " + reason), all);
            CHECK(all.find("Copy logo from: ") == std::string::npos);
            CHECK(run.summary().skipped == 1);
            CHECK(fixture::names(folder.root + "/Foto") == std::vector<std::string>{"a.jpg"});
            CHECK(has(fixture::names(folder.root + "/Foto-Old"), "logo.gif"));
        }
    }
}
}

TEST_CASE("a picture gone since the listing is not found, and the run goes on") {
    const Folder folder;
    folder.file("Foto/a.jpg");
    folder.file("Foto/b.jpg");
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    REQUIRE(site.findFolder());
    REQUIRE(site.listPictures());
    cleanup::Run run(site);
    run.begin();
    REQUIRE(std::filesystem::remove(pathOf(folder.root) / "Foto" / "a.jpg"));
    CHECK(std::string(resultName(run.movePicture("a.jpg", Picture::Small).result)) == "NotFound");
    CHECK(has(logged.lines, "Not found: " + inFolder("@/Foto/a.jpg", folder.root)));
    CHECK(std::string(resultName(run.movePicture("b.jpg", Picture::Small).result)) == "Moved");
    CHECK(run.finish().notFound == 1);
}

TEST_CASE("a run refuses to begin where the folder is not as it must be, and moves nothing") {
    const struct {
        const char* name;
        std::vector<std::string> dirs;
        std::string error; // what begin() throws, '@' the folder
    } cases[] = {
        {"Foto-Old present", {"Foto", "Foto-Old"}, "Foto-Old already exists"},
        {"foto-old present, other case", {"Foto", "foto-old"}, "Foto-Old already exists"},
#ifndef _WIN32
        {"two picture directories alike",
         {"foto", "FOTO"},
         "Several entries in @/ match Foto without regard to letter case ("},
        {"FotoNew cannot be made", {"Foto"}, "Unable to create directory @/FotoNew/ (mkdir("},
#else
        {"FotoNew cannot be made", {"Foto"}, "Unable to create directory @/FotoNew/ (CreateDirectory("},
#endif
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            const Folder folder;
            for (const std::string& dir : c.dirs)
                folder.dir(dir);
            folder.file(c.dirs.front() + "/a.jpg");
            if (c.error.rfind("Unable", 0) == 0)
                folder.file("FotoNew", "a file in the way");
            cleanup::Inspection site(folder.base(), [](std::string_view) {});
            REQUIRE(site.findFolder());
            site.listPictures();
            std::string thrown;
            try {
                cleanup::Run(site).begin();
            } catch (const cleanup::Error& e) {
                thrown = e.what();
            }
            CHECK_MESSAGE(thrown.rfind(inFolder(c.error, folder.root), 0) == 0, thrown);
            CHECK(fixture::names(folder.root + "/" + c.dirs.front()) == std::vector<std::string>{"a.jpg"});
        }
    }
}

TEST_CASE("a second instance is kept off the folder") {
    const Folder folder;
    Lines log;
    cleanup::Inspection first(folder.base(), [](std::string_view) {});
    cleanup::Inspection second(folder.base(), [&log](std::string_view m) { log.emplace_back(m); });
    REQUIRE(first.lockFolder());
    CHECK(!second.lockFolder());
#ifdef _WIN32
    // The lock there is a mutex, which does not tell who holds it.
    CHECK(log == Lines{"Another Nimbrel is working on this folder"});
#else
    REQUIRE(log.size() == 2);
    CHECK(log[0] == "Another Nimbrel is working on this folder");
    CHECK_MESSAGE(log[1].rfind("It is process " + std::to_string(::getpid()) + " (", 0) == 0, log[1]);
#endif
}

#ifndef _WIN32
TEST_CASE("a lock held by another program is named") {
    // Anyone who may read the folder can lock it: the line names who does, rather than blaming a Nimbrel.
    if (::geteuid() != 0) {
        MESSAGE("skipped: needs root to run the holder as nobody");
        return;
    }
    const Folder folder;
    const fixture::TempDir output;
    REQUIRE(::chmod(folder.root.c_str(), 0755) == 0);
    ChildProcess holder;
    try {
        holder.start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "flock", "-x",
                      folder.root, "sleep", "60"},
                     {}, output.path() + "/out", output.path() + "/err");
    } catch (const std::exception& e) {
        MESSAGE("skipped: setpriv or flock cannot be started here: " << e.what());
        return;
    }
    Lines log;
    bool locked = false;
    for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
        log.clear();
        cleanup::Inspection site(folder.base(), [&log](std::string_view m) { log.emplace_back(m); });
        locked = !site.lockFolder();
        if (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const pid_t pid = holder.pid();
    holder.kill();
    holder.wait(10);
    REQUIRE_MESSAGE(locked, "the holder never took the lock");
    CHECK(log ==
          Lines{"Another program holds this folder's lock: process " + std::to_string(pid) +
                " (flock), user nobody. Start stays disabled until it lets go of it (the README says how "
                "to find and end it)."});
}
#endif

TEST_CASE("a change of the database is seen") {
    const Folder folder;
    folder.file("Vardun.dll", "first");
    cleanup::Inspection site(folder.base(), [](std::string_view) {});
    REQUIRE(site.findFolder());
    site.rememberDatabase();
    CHECK(!site.databaseChanged());
    folder.file("Vardun.dll", "second, longer");
    CHECK(site.databaseChanged());
    site.rememberDatabase();
    std::filesystem::rename(pathOf(folder.root) / "Vardun.dll", pathOf(folder.root) / "Old.dll");
    CHECK(site.databaseChanged());
}

TEST_CASE("the preview names the first missing pictures only") {
    const Folder folder;
    folder.dir("Foto");
    LoggedRun logged(folder);
    cleanup::Inspection& site = logged.site;
    Lines& log = logged.lines;
    REQUIRE(site.findFolder());
    REQUIRE(site.listPictures());
    cleanup::Preview preview(site);
    const int names = cleanup::Preview::kMissingLines + 7;
    for (int i = 0; i < names; ++i)
        preview.movePicture("p" + std::to_string(i) + ".jpg");
    CHECK(preview.end().notFound == names);
    REQUIRE(log.size() == std::size_t(cleanup::Preview::kMissingLines + 2));
    CHECK(log.front().rfind("Preview: 0 pictures to move", 0) == 0);
    CHECK(log[1] == "Missing: " + inFolder("@/Foto/p0.jpg", folder.root));
    CHECK(log.back() == "... and 7 more missing");
}

TEST_CASE("swap markers are no proof of a swap") {
    // A folder as a swap made one entry at a time would leave it when cut off, but on a file system that
    // swaps by two renames, where no such swap is ever made: anyone who may write to the folder could have
    // put the marker there, so it is reported and ignored, and Start refuses as Foto-Old is in the way.
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::string marker;
    } cases[] = {
        {"as if cut off while Foto was emptied into Foto-Old",
         {"Foto/x.jpg", "Foto/sub/y.jpg", "Foto-Old/z.jpg", "Foto-Old/sub/w.jpg", "FotoNew/a.jpg",
          "FotoNew/logo.gif"},
         ".nimbrel-swap-1"},
        {"as if cut off while Foto was filled from FotoNew",
         {"Foto/a.jpg", "Foto-Old/x.jpg", "Foto-Old/sub/y.jpg", "Foto-Old/z.jpg", "Foto-Old/sub/w.jpg",
          "FotoNew/logo.gif"},
         ".nimbrel-swap-2"},
        {"as if FotoNew was already removed",
         {"Foto/a.jpg", "Foto/logo.gif", "Foto-Old/x.jpg", "Foto-Old/sub/y.jpg", "Foto-Old/z.jpg",
          "Foto-Old/sub/w.jpg"},
         ".nimbrel-swap-2"},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            const Folder folder;
            for (const std::string& file : c.files)
                folder.file(file, "content of " + file.substr(file.find_last_of('/') + 1));
            folder.dir(c.marker);
            const auto before = treeOf(folder.root);
            LoggedRun logged(folder);
            cleanup::Inspection& site = logged.site;
            REQUIRE(site.findFolder());
            site.reportFolder();
            CHECK(!site.resumingSwap());
            const std::string all = joined(logged.lines);
            CHECK(all.find("Ignored " + inFolder("@/", folder.root) + c.marker) != std::string::npos);
            CHECK(all.find("Start finishes the swap") == std::string::npos);
            CHECK(all.find("Foto-Old exists") != std::string::npos);
            REQUIRE(site.listPictures());
            CHECK_THROWS_AS(cleanup::Run(site).begin(), cleanup::Error);
            CHECK(treeOf(folder.root) == before);
        }
    }
}
