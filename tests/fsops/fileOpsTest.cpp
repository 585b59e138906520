// The file operations on real files: after every move, copy, directory rename and createPath, what is where,
// with what content, and what the outcome says. Moves and directory renames run through each way the layer
// can take (the direct call and each fallback), so every way is held to the same promises. One source for
// Linux and Windows (under Wine there, on small folders). What only a POSIX system can make runs on Linux
// alone: symbolic links (Wine makes none), directories made read-only for nobody, a tmpfs that fills up,
// permission bits and owners, and the reasons' POSIX wording.
#include "fsops/fileOps.h"
#include "fsops/fileSystemProbe.h"
#include "pathForms.h"
#include "support/doctestStrings.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <filesystem>

#include <windows.h>
#else
#include "support/asNobody.h"
#include "support/tmpfsMount.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

using fsops::Outcome;
using fsops::Status;
using Operation = Outcome (*)(const std::string&, const std::string&);

namespace {

constexpr long long kSourceTime = 1000000000; // 2001-09-09, far from "now"

// Status names for failure messages; "?" covers a value outside the enum.
const char* statusName(Status status) {
    switch (status) {
    case Status::Done:
        return "Done";
    case Status::SourceMissing:
        return "SourceMissing";
    case Status::TargetExists:
        return "TargetExists";
    case Status::SameFile:
        return "SameFile";
    case Status::Failed:
        return "Failed";
    }
    return "?";
}

// For failure messages: the status that came back and why.
std::string describe(const Outcome& outcome) {
    return std::string(statusName(outcome.status)) + " (" + outcome.reason + ")";
}

#ifndef _WIN32
constexpr uid_t kOtherOwner = 4321; // an id no account has: neither root nor nobody

// Fills every {root} in an expected reason, e.g. "mkdir({root}/a)" with root /tmp/x gives
// "mkdir(/tmp/x/a)". 6 is the length of "{root}", and each search resumes after the text just
// inserted.
std::string replaceRoot(std::string text, const std::string& root) {
    for (std::string::size_type at = text.find("{root}"); at != std::string::npos;
         at = text.find("{root}", at + root.size()))
        text.replace(at, 6, root);
    return text;
}

// Puts a directory back to a mode its owner can clean up, whatever the test did in between.
struct ModeRestore {
    std::string path;
    // Runs even when a REQUIRE throws out of the test, so a directory left at 0555 never blocks
    // the temporary directory's removal.
    ~ModeRestore() { ::chmod(path.c_str(), 0755); }
};

// Runs `operation` with `dir` read-only, as nobody when the tests run as root. False, with the reason as a
// message, when the machine cannot make the directory read-only for the code under test (the case skips).
bool runWithReadOnly(const std::string& root, const std::string& dir,
                     const std::function<void()>& operation) {
    // The tree is handed over and made read-only while the test still has the rights. restore is
    // declared before nobody, so it is destroyed after it.
    REQUIRE(AsNobody::handOver(root));
    ModeRestore restore{dir};
    REQUIRE(::chmod(dir.c_str(), 0555) == 0);
    AsNobody nobody;
    if (!nobody.active()) {
        MESSAGE("skipped: running as root without CAP_SETUID: a read-only directory cannot be made to count");
        return false;
    }
    // A file system that ignores permission bits would let the operation succeed, which the case
    // would count against the code.
    if (!AsNobody::refusesWrites(dir)) {
        MESSAGE("skipped: permission bits are not enforced here, so a read-only directory cannot be set up");
        return false;
    }
    operation();
    return true;
}

// A relative target resolves against the link's own directory, not the working directory.
bool makeLink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}
#endif

// A directory on a file system of its own, for moves and copies across file systems: on Linux a tmpfs of
// `size` mounted on `dir` (so it also fills up); on Windows a fresh folder on the second volume named by
// NIMBREL_SECOND_VOLUME (scripts/windows maps one under Wine), `dir`'s last name inside it. dir() is where
// to work; error() says why there is none.
class OtherFileSystem {
public:
    // On Windows the folder takes dir's last name: for C:/t/FotoNew it is FotoNew. A dir with no
    // separator is taken whole, since npos + 1 is 0.
    OtherFileSystem(const std::string& dir, const std::string& size) {
#ifdef _WIN32
        (void)size;
        const char* volume = std::getenv("NIMBREL_SECOND_VOLUME");
        if (volume == nullptr || *volume == '\0') {
            m_error = "NIMBREL_SECOND_VOLUME names no second volume";
            return;
        }
        m_folder = std::make_unique<fixture::TempDir>(volume);
        m_dir = m_folder->path() + "/" + dir.substr(dir.find_last_of("/\\") + 1);
        if (m_folder->path().empty() || !fixture::makeDir(m_dir))
            m_error = "no folder could be made on " + std::string(volume);
#else
        // A function-local static runs TmpfsMount::isolate() once per process, before the first
        // mount.
        static const bool isolated = (TmpfsMount::isolate(), true);
        (void)isolated;
        // The tmpfs is mounted over dir itself, so dir() is the same path but now lies on another
        // file system.
        m_mount = std::make_unique<TmpfsMount>(dir, size);
        m_dir = dir;
        if (!m_mount->mounted())
            m_error = m_mount->error();
#endif
    }
    // Ready exactly when no error was recorded.
    bool ready() const {
        return m_error.empty();
    }
    const std::string& error() const {
        return m_error;
    }
    const std::string& dir() const {
        return m_dir;
    }

private:
    std::string m_dir;
    std::string m_error;
#ifdef _WIN32
    std::unique_ptr<fixture::TempDir> m_folder;
#else
    std::unique_ptr<TmpfsMount> m_mount;
#endif
};

} // namespace

TEST_CASE("fileExists, directoryExists and entryExists tell the kinds of entry apart") {
    const struct {
        const char* name;
        const char* path;
        bool file;
        bool directory;
        bool entry;
    } cases[] = {
        {"regular file", "file", true, false, true},
        {"directory", "dir", false, true, true},
#ifndef _WIN32
        {"link to a file", "linkToFile", true, false, true},
        {"link to a directory", "linkToDir", false, true, true},
        {"dangling link", "dangling", false, false, true},
#endif
        {"missing", "missing", false, false, false},
        {"directory with a trailing slash", "dir/", false, true, true},
        {"file with a trailing slash", "file/", false, false, true},
        {"below a file", "file/x", false, false, false},
    };
    for (const auto& c : cases) {
        // doctest runs the test case once per subcase, so each run enters one case with a fresh
        // temporary tree.
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            const std::string root = tmp.path();
            REQUIRE(fixture::writeFile(root + "/file", "x"));
            REQUIRE(fixture::makeDir(root + "/dir"));
#ifndef _WIN32
            REQUIRE(makeLink("file", root + "/linkToFile"));
            REQUIRE(makeLink("dir", root + "/linkToDir"));
            REQUIRE(makeLink("nothing", root + "/dangling"));
#endif
            // A trailing slash on a file makes it neither file nor directory, yet entryExists
            // still sees an entry; a name below a file has none.
            const std::string path = root + "/" + c.path;
            CHECK(fsops::fileExists(path) == c.file);
            CHECK(fsops::directoryExists(path) == c.directory);
            CHECK(paths::entryExists(path) == c.entry);
        }
    }
}

TEST_CASE("createPath makes every missing level and refuses what is in the way") {
    const struct {
        const char* name;
        const char* path; // below the temporary directory unless relative or empty
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        bool relative;
        bool readOnlyRoot;
        Status expected;
        const char* reason; // the POSIX layer's wording
    } cases[] = {
        {"one level", "FotoNew", {}, {}, false, false, Status::Done, ""},
        {"nested", "a/b/c", {}, {}, false, false, Status::Done, ""},
        {"existing, contents kept",
         "FotoNew",
         {"FotoNew"},
         {"FotoNew/car12.jpg"},
         false,
         false,
         Status::Done,
         ""},
        {"ending in a slash", "FotoNew/", {}, {}, false, false, Status::Done, ""},
        {"repeated slashes", "a//b", {}, {}, false, false, Status::Done, ""},
        {"relative to the working directory", "FotoNew/", {}, {}, true, false, Status::Done, ""},
        {"file in the way",
         "FotoNew",
         {},
         {"FotoNew"},
         false,
         false,
         Status::Failed,
         "mkdir({root}/FotoNew): File exists"},
        {"file in the way of a parent",
         "a/b",
         {},
         {"a"},
         false,
         false,
         Status::Failed,
         "mkdir({root}/a): File exists"},
        {"empty path", "", {}, {}, false, false, Status::Failed, "Unable to create directory"},
#ifndef _WIN32
        {"parent read-only",
         "a/b",
         {},
         {},
         false,
         true,
         Status::Failed,
         "mkdir({root}/a): Permission denied"},
#endif
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            const std::string root = tmp.path();
            const std::string path = c.path;
            for (const std::string& dir : c.dirs)
                REQUIRE(fixture::makeDir(root + "/" + dir));
            for (const std::string& file : c.files)
                REQUIRE(fixture::writeFile(root + "/" + file, file));

            // An empty path stays empty, so the empty-path case gets no root put in front.
            const std::string given = path.empty() || c.relative ? path : root + "/" + path;
            const std::string previousCurrent = fixture::currentDirectory();
            // The relative case moves the working directory to root and back afterwards, so the
            // checks below can use root plus path for both forms.
            if (c.relative)
                REQUIRE(fixture::setCurrentDirectory(root));
            Outcome outcome;
#ifndef _WIN32
            // The read-only case runs createPath with root made read-only; continue skips the
            // checks when that cannot be set up.
            if (c.readOnlyRoot) {
                if (!runWithReadOnly(root, root, [&] { outcome = paths::createPath(given); }))
                    continue;
            } else
#endif
            {
                // On POSIX this block is the else branch; on Windows, with no if before it, it
                // always runs.
                outcome = paths::createPath(given);
            }
            if (c.relative)
                REQUIRE(fixture::setCurrentDirectory(previousCurrent));

            CHECK_MESSAGE(outcome.status == c.expected, describe(outcome));
#ifdef _WIN32
            // Windows words its errors itself: a failure has a reason, a success none.
            CHECK(outcome.reason.empty() == (c.expected == Status::Done));
#else
            // Outside Windows the reason must match exactly, e.g. "mkdir(/tmp/x/FotoNew): File
            // exists".
            CHECK(outcome.reason == replaceRoot(c.reason, root));
#endif
            if (c.expected == Status::Done)
                CHECK(fsops::directoryExists(root + "/" + path));
            // Files already there keep their content, which is their own relative name.
            for (const std::string& file : c.files)
                CHECK(fixture::readFile(root + "/" + file) == std::optional(file));
            // A refused createPath must leave root as empty as it found it.
            if (c.readOnlyRoot)
                CHECK(fixture::names(root) == std::vector<std::string>{});
        }
    }
}

namespace {

// Big is 256 KiB, more than the 64k tmpfs used across file systems can hold.
enum class Source { File, Big, Missing, Directory };
enum class Target { Absent, File, DirectoryMissing };
// The directory made read-only while the operation runs.
enum class Locked { None, SourceDir, TargetDir };

struct MoveCase {
    const char* name;
    Source source;
    Target target;
    Locked locked;
    bool crossDevice; // the target directory is on a file system of its own (a small one on Linux)
    Status expected;
};

// Each case runs under every way in kMoveWays. The read-only and full-target cases need POSIX, so
// they are left out on Windows.
const MoveCase kMoveCases[] = {
    {"done", Source::File, Target::Absent, Locked::None, false, Status::Done},
    {"source missing", Source::Missing, Target::Absent, Locked::None, false, Status::SourceMissing},
    {"target exists", Source::File, Target::File, Locked::None, false, Status::TargetExists},
    {"target directory missing", Source::File, Target::DirectoryMissing, Locked::None, false, Status::Failed},
    {"source is a directory", Source::Directory, Target::Absent, Locked::None, false, Status::Failed},
#ifndef _WIN32
    {"source directory read-only", Source::File, Target::Absent, Locked::SourceDir, false, Status::Failed},
    {"target directory read-only", Source::File, Target::Absent, Locked::TargetDir, false, Status::Failed},
#endif
    {"across file systems", Source::File, Target::Absent, Locked::None, true, Status::Done},
    {"across file systems, target exists", Source::File, Target::File, Locked::None, true,
     Status::TargetExists},
#ifndef _WIN32
    {"across file systems, source directory read-only", Source::File, Target::Absent, Locked::SourceDir, true,
     Status::Failed},
    {"across file systems, target full", Source::Big, Target::Absent, Locked::None, true, Status::Failed},
#endif
};

struct Way {
    const char* name;
    Operation operation;
};

// The direct call first, then each fallback a move may take.
const Way kMoveWays[] = {
    {"renameat2", paths::moveFileNoReplace},
    {"link", paths::moveByLink},
    {"copy", paths::moveByCopy},
};

// Sets up one case in a fresh tree and runs one way on it. On Done the file must have arrived
// whole and the source be gone; otherwise both sides must be as they were.
void checkMove(const Way& way, const MoveCase& c) {
    fixture::TempDir tmp;
    const std::string root = tmp.path();
    const std::string srcDir = root + "/Foto";
    std::string dstDir = root + "/FotoNew";
    REQUIRE(fixture::makeDir(srcDir));
    REQUIRE(fixture::makeDir(dstDir));
    std::unique_ptr<OtherFileSystem> other;
    if (c.crossDevice) {
        // On Linux a 64k tmpfs over FotoNew, on Windows a folder on a second volume; without one
        // the case is reported and skipped.
        other = std::make_unique<OtherFileSystem>(dstDir, "64k");
        if (!other->ready()) {
            MESSAGE("skipped: " << other->error());
            return;
        }
        dstDir = other->dir();
    }

    const std::string from = srcDir + "/car12.jpg";
    // Missing is never created, so the target's directory does not exist.
    const std::string to = (c.target == Target::DirectoryMissing ? root + "/Missing" : dstDir) + "/car12.jpg";
    // 3000 bytes fit the 64k tmpfs, Big's 262144 do not. The old target's 500 bytes use another
    // pattern so any overwrite would show.
    const std::string content = fixture::pattern(c.source == Source::Big ? 256 * 1024 : 3000, 1);
    const std::string older = fixture::pattern(500, 2);
    if (c.source == Source::File || c.source == Source::Big) {
        REQUIRE(fixture::writeFile(from, content, 0640));
        // A fixed old time that the moved file must keep, whichever way moved it.
        REQUIRE(fixture::setMtime(from, kSourceTime));
#ifndef _WIN32
        // As root, an owner other than the one running: a copied move must hand the file back to it.
        if (::geteuid() == 0)
            REQUIRE(::chown(from.c_str(), kOtherOwner, kOtherOwner) == 0);
#endif
    }
#ifndef _WIN32
    // Read after the chown, so as root it is kOtherOwner.
    const long long owner = fixture::ownerOf(from);
#endif
    if (c.source == Source::Directory) {
        REQUIRE(fixture::makeDir(from));
        REQUIRE(fixture::writeFile(from + "/inner.jpg", content));
    }
    // The existing target is 0600 with other content, so a failed move shows it untouched.
    if (c.target == Target::File)
        REQUIRE(fixture::writeFile(to, older, 0600));

    Outcome outcome;
#ifndef _WIN32
    // The locked cases run the operation as nobody with the chosen directory read-only; return
    // leaves the case skipped.
    if (c.locked != Locked::None) {
        if (!runWithReadOnly(root, c.locked == Locked::SourceDir ? srcDir : dstDir,
                             [&] { outcome = way.operation(from, to); }))
            return;
    } else
#endif
    {
        outcome = way.operation(from, to);
    }

    CHECK_MESSAGE(outcome.status == c.expected, describe(outcome));
    // A success carries no reason, and every failure carries one.
    CHECK(outcome.reason.empty() == (c.expected == Status::Done));
    if (c.expected == Status::Done) {
        CHECK(!paths::entryExists(from));
        CHECK(fixture::readFile(to) == std::optional(content));
        // Content, time, mode and owner all arrive, including on a move by copy across file
        // systems.
        CHECK(fixture::mtimeOf(to) == kSourceTime);
#ifndef _WIN32
        CHECK(fixture::modeOf(to) == 0640);
        CHECK(fixture::ownerOf(to) == owner);
#endif
    } else {
        // Nothing moved: the source is as it was, the target is as it was.
        if (c.source == Source::File || c.source == Source::Big)
            CHECK(fixture::readFile(from) == std::optional(content));
        if (c.source == Source::Missing)
            CHECK(!paths::entryExists(from));
        if (c.source == Source::Directory)
            CHECK(fixture::names(from) == std::vector<std::string>{"inner.jpg"});
        if (c.target == Target::File)
            CHECK(fixture::readFile(to) == std::optional(older));
        if (c.target == Target::Absent)
            CHECK(!paths::entryExists(to));
        if (c.target == Target::DirectoryMissing)
            CHECK(!paths::entryExists(root + "/Missing"));
    }
    // No temporary of the layer may stay behind in either directory, whether the move succeeded or
    // failed.
    CHECK(fixture::temporaries(srcDir) == std::vector<std::string>{});
    CHECK(fixture::temporaries(dstDir) == std::vector<std::string>{});
}

} // namespace

TEST_CASE("a move, by each way, never replaces and leaves the file whole in one place") {
    for (const Way& way : kMoveWays)
        for (const MoveCase& c : kMoveCases)
            SUBCASE((std::string(way.name) + ": " + c.name).c_str()) {
                checkMove(way, c);
            }
}

namespace {

// Large is several megabytes; Big is 256 KiB, which a 64k tmpfs cannot hold.
enum class CopySource { File, Empty, Large, Big, Missing, Directory };
// SamePath passes the source path as the target; LinkToSource is a symbolic link to the source.
enum class CopyTarget { Absent, File, HardLink, SamePath, LinkToSource, Directory, DirectoryMissing };

struct CopyCase {
    const char* name;
    CopySource source;
    CopyTarget target;
    int sourceMode;
    bool readOnlyTargetDir;
    bool fullTargetDir; // the target directory is a tmpfs too small for the source
    Status expected;
};

// SameFile is expected whenever the target is the source itself, reached by the same path, a hard
// link or a symbolic link.
const CopyCase kCopyCases[] = {
    {"new target", CopySource::File, CopyTarget::Absent, 0640, false, false, Status::Done},
    {"replaces the target", CopySource::File, CopyTarget::File, 0640, false, false, Status::Done},
#ifndef _WIN32
    {"keeps executable bits", CopySource::File, CopyTarget::File, 0755, false, false, Status::Done},
#endif
    {"empty source", CopySource::Empty, CopyTarget::File, 0644, false, false, Status::Done},
    {"several megabytes", CopySource::Large, CopyTarget::Absent, 0644, false, false, Status::Done},
    {"same file through a hard link", CopySource::File, CopyTarget::HardLink, 0644, false, false,
     Status::SameFile},
    {"same path", CopySource::File, CopyTarget::SamePath, 0644, false, false, Status::SameFile},
#ifndef _WIN32
    {"target is a link to the source", CopySource::File, CopyTarget::LinkToSource, 0644, false, false,
     Status::SameFile},
#endif
    {"source missing", CopySource::Missing, CopyTarget::File, 0644, false, false, Status::SourceMissing},
    {"source is a directory", CopySource::Directory, CopyTarget::File, 0755, false, false, Status::Failed},
    {"target is a directory", CopySource::File, CopyTarget::Directory, 0644, false, false, Status::Failed},
    {"target directory missing", CopySource::File, CopyTarget::DirectoryMissing, 0644, false, false,
     Status::Failed},
#ifndef _WIN32
    {"target directory read-only", CopySource::File, CopyTarget::File, 0644, true, false, Status::Failed},
    {"target file system full", CopySource::Big, CopyTarget::File, 0644, false, true, Status::Failed},
#endif
};

// 6 * 1024 * 1024 + 123 gives 6291579 bytes, not a whole number of mebibytes. File and the kinds
// never written take 5000.
std::size_t sizeOf(CopySource source) {
    switch (source) {
    case CopySource::Empty:
        return 0;
    case CopySource::Large:
        return 6 * 1024 * 1024 + 123;
    case CopySource::Big:
        return 256 * 1024;
    default:
        return 5000;
    }
}

// Windows takes wide paths: going through u8string makes std::filesystem read the bytes as UTF-8.
bool makeHardLink(const std::string& existing, const std::string& link) {
#ifdef _WIN32
    return CreateHardLinkW(std::filesystem::path(std::u8string(link.begin(), link.end())).c_str(),
                           std::filesystem::path(std::u8string(existing.begin(), existing.end())).c_str(),
                           nullptr) != 0;
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

// Sets up one copy case in a fresh tree, runs copyFileReplace and checks source, target and
// temporaries against the expected status.
void checkCopy(const CopyCase& c) {
    fixture::TempDir tmp;
    const std::string root = tmp.path();
    const std::string srcDir = root + "/Foto";
    const std::string dstDir = root + "/FotoNew";
    REQUIRE(fixture::makeDir(srcDir));
    REQUIRE(fixture::makeDir(dstDir));
    std::unique_ptr<OtherFileSystem> full;
    if (c.fullTargetDir) {
        // The 64k tmpfs is mounted over FotoNew, so the old 8192-byte target fits but a 256 KiB
        // source does not.
        full = std::make_unique<OtherFileSystem>(dstDir, "64k");
        if (!full->ready()) {
            MESSAGE("skipped: " << full->error());
            return;
        }
    }

    const std::string from = srcDir + "/logo.png";
    std::string to = dstDir + "/logo.png";
    const std::string content = fixture::pattern(sizeOf(c.source), 3);
    const std::string older = fixture::pattern(8192, 4);
    if (c.source == CopySource::Directory) {
        REQUIRE(fixture::makeDir(from));
    } else if (c.source != CopySource::Missing) {
        REQUIRE(fixture::writeFile(from, content, c.sourceMode));
        REQUIRE(fixture::setMtime(from, kSourceTime));
    }
    switch (c.target) {
    case CopyTarget::Absent:
        break;
    case CopyTarget::File:
        REQUIRE(fixture::writeFile(to, older, 0600));
        break;
    case CopyTarget::HardLink:
        // Made before the copy, so source and target are one file with two names.
        REQUIRE(makeHardLink(from, to));
        break;
    case CopyTarget::SamePath:
        // Source and target are the very same path.
        to = from;
        break;
    case CopyTarget::LinkToSource:
#ifndef _WIN32
        // Relative from FotoNew, so the link resolves to the source; Windows has no such case in
        // its table.
        REQUIRE(makeLink("../Foto/logo.png", to));
#endif
        break;
    case CopyTarget::Directory:
        REQUIRE(fixture::makeDir(to));
        REQUIRE(fixture::writeFile(to + "/inner.png", older));
        break;
    case CopyTarget::DirectoryMissing:
        // A directory never made.
        to = root + "/Missing/logo.png";
        break;
    }

    Outcome outcome;
#ifndef _WIN32
    if (c.readOnlyTargetDir) {
        if (!runWithReadOnly(root, dstDir, [&] { outcome = paths::copyFileReplace(from, to); }))
            return;
    } else
#endif
    {
        outcome = paths::copyFileReplace(from, to);
    }

    CHECK_MESSAGE(outcome.status == c.expected, describe(outcome));
    // The full target must fail for lack of space, not for some other reason.
    if (c.fullTargetDir)
        CHECK_MESSAGE(outcome.reason.find("No space left on device") != std::string::npos, outcome.reason);
    // The source is never touched, least of all truncated by copying it onto itself.
    if (c.source == CopySource::Directory)
        CHECK(fsops::directoryExists(from));
    else if (c.source != CopySource::Missing)
        CHECK(fixture::readFile(from) == std::optional(content));
    // A success brings content, time and mode to the target.
    if (c.expected == Status::Done) {
        CHECK(fixture::readFile(to) == std::optional(content));
        CHECK(fixture::mtimeOf(to) == kSourceTime);
#ifndef _WIN32
        CHECK(fixture::modeOf(to) == c.sourceMode);
#endif
    } else if (c.expected == Status::SameFile) {
        // SameFile leaves the one file as it was, not truncated.
        CHECK(fixture::readFile(to) == std::optional(content));
    } else {
        // A failed replace keeps the old target whole, mode 0600 included.
        if (c.target == CopyTarget::File) {
            CHECK(fixture::readFile(to) == std::optional(older));
#ifndef _WIN32
            CHECK(fixture::modeOf(to) == 0600);
#endif
        }
        if (c.target == CopyTarget::Directory)
            CHECK(fixture::names(to) == std::vector<std::string>{"inner.png"});
        if (c.target == CopyTarget::Absent || c.target == CopyTarget::DirectoryMissing)
            CHECK(!paths::entryExists(to));
    }
    CHECK(fixture::temporaries(srcDir) == std::vector<std::string>{});
    CHECK(fixture::temporaries(dstDir) == std::vector<std::string>{});
}

} // namespace

TEST_CASE("a copy replaces the target whole, never copies a file onto itself and keeps the source") {
    for (const CopyCase& c : kCopyCases)
        SUBCASE(c.name) {
            checkCopy(c);
        }
}

namespace {

// LinkToDirectory is a symbolic link named Foto that points at Pictures.
enum class DirSource { Directory, LinkToDirectory, Missing, File };
enum class DirTarget { Absent, EmptyDirectory, FullDirectory, File, DanglingLink, InsideSource };

struct RenameCase {
    const char* name;
    DirSource source;
    DirTarget target;
    bool trailingSlashes;
    bool readOnlyParent;
    Status expected;
};

// A dangling link counts as an existing target. A target inside the source must fail and never
// appear.
const RenameCase kRenameCases[] = {
    {"done", DirSource::Directory, DirTarget::Absent, false, false, Status::Done},
    {"done, paths ending in slashes", DirSource::Directory, DirTarget::Absent, true, false, Status::Done},
#ifndef _WIN32
    {"source is a link to a directory", DirSource::LinkToDirectory, DirTarget::Absent, false, false,
     Status::Done},
    {"source is a link to a directory, paths ending in slashes", DirSource::LinkToDirectory,
     DirTarget::Absent, true, false, Status::Done},
#endif
    {"target exists as an empty directory", DirSource::Directory, DirTarget::EmptyDirectory, false, false,
     Status::TargetExists},
    {"target exists as a directory with files", DirSource::Directory, DirTarget::FullDirectory, false, false,
     Status::TargetExists},
    {"target exists as a file", DirSource::Directory, DirTarget::File, false, false, Status::TargetExists},
    {"target exists as a file, paths ending in slashes", DirSource::Directory, DirTarget::File, true, false,
     Status::TargetExists},
#ifndef _WIN32
    {"target is a dangling link", DirSource::Directory, DirTarget::DanglingLink, false, false,
     Status::TargetExists},
#endif
    {"source missing", DirSource::Missing, DirTarget::Absent, false, false, Status::SourceMissing},
    {"source missing, target exists", DirSource::Missing, DirTarget::EmptyDirectory, false, false,
     Status::SourceMissing},
    {"source is a file", DirSource::File, DirTarget::Absent, false, false, Status::Failed},
    {"into its own subdirectory", DirSource::Directory, DirTarget::InsideSource, false, false,
     Status::Failed},
#ifndef _WIN32
    {"parent read-only", DirSource::Directory, DirTarget::Absent, false, true, Status::Failed},
#endif
};

// The rename call and the checked fallback.
const Way kRenameWays[] = {
    {"renameat2", paths::renameDirectoryNoReplace},
    {"checked", paths::renameDirectoryChecked},
};

// Sets up one rename case and runs one way on it. On Done the pictures arrive under the new name;
// otherwise source and target keep their state.
void checkRename(const Way& way, const RenameCase& c) {
    fixture::TempDir tmp;
    const std::string root = tmp.path();
    const std::string source = root + "/Foto";
    std::string target = root + "/Foto-Old";
    const std::vector<std::string> pictures{"a.jpg", "b.jpg"};
    if (c.source == DirSource::Directory) {
        REQUIRE(fixture::makeDir(source));
        for (const std::string& name : pictures)
            REQUIRE(fixture::writeFile(source + "/" + name, name));
    }
#ifndef _WIN32
    if (c.source == DirSource::LinkToDirectory) {
        REQUIRE(fixture::makeDir(root + "/Pictures"));
        for (const std::string& name : pictures)
            REQUIRE(fixture::writeFile(root + "/Pictures/" + name, name));
        REQUIRE(makeLink("Pictures", source));
    }
#endif
    if (c.source == DirSource::File)
        REQUIRE(fixture::writeFile(source, "not a directory"));
    switch (c.target) {
    case DirTarget::Absent:
        break;
    case DirTarget::EmptyDirectory:
        REQUIRE(fixture::makeDir(target));
        break;
    case DirTarget::FullDirectory:
        REQUIRE(fixture::makeDir(target));
        REQUIRE(fixture::writeFile(target + "/keep.jpg", "keep"));
        break;
    case DirTarget::File:
        REQUIRE(fixture::writeFile(target, "a file"));
        break;
    case DirTarget::DanglingLink:
#ifndef _WIN32
        REQUIRE(makeLink("nowhere", target));
#endif
        break;
    case DirTarget::InsideSource:
        // Foto/sub, a place inside the source that the rename can never produce.
        target = source + "/sub";
        break;
    }

    // Appended to both paths when the case asks for it.
    const std::string slash = c.trailingSlashes ? "/" : "";
    Outcome outcome;
#ifndef _WIN32
    if (c.readOnlyParent) {
        // root, the parent of both names, is made read-only.
        if (!runWithReadOnly(root, root, [&] { outcome = way.operation(source + slash, target + slash); }))
            return;
    } else
#endif
    {
        outcome = way.operation(source + slash, target + slash);
    }

    CHECK_MESSAGE(outcome.status == c.expected, describe(outcome));
    if (c.expected == Status::Done) {
        CHECK(!paths::entryExists(source));
        // The pictures arrive under the directory's new name, in the same listing order.
        CHECK(fixture::names(target) == pictures);
        CHECK(fixture::readFile(target + "/a.jpg") == std::optional<std::string>("a.jpg"));
#ifndef _WIN32
        // A linked picture directory: the link takes the new name, what it points to stays put.
        if (c.source == DirSource::LinkToDirectory) {
            struct stat st;
            CHECK((::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)));
            CHECK(fixture::names(root + "/Pictures") == pictures);
        }
#endif
        return;
    }
    // On failure nothing moves: the source keeps its pictures or its file, and the target keeps
    // its own state.
    if (c.source == DirSource::Directory)
        CHECK(fixture::names(source) == pictures);
    if (c.source == DirSource::File)
        CHECK(fixture::readFile(source) == std::optional<std::string>("not a directory"));
    if (c.source == DirSource::Missing)
        CHECK(!paths::entryExists(source));
    switch (c.target) {
    case DirTarget::Absent:
    case DirTarget::InsideSource:
        CHECK(!paths::entryExists(target));
        break;
    case DirTarget::EmptyDirectory:
        CHECK(fsops::directoryExists(target));
        CHECK(fixture::names(target) == std::vector<std::string>{});
        break;
    case DirTarget::FullDirectory:
        CHECK(fixture::names(target) == std::vector<std::string>{"keep.jpg"});
        break;
    case DirTarget::File:
        CHECK(fixture::readFile(target) == std::optional<std::string>("a file"));
        break;
    case DirTarget::DanglingLink:
        // The dangling link is still there: an entry, but no file behind it.
        CHECK((paths::entryExists(target) && !fsops::fileExists(target)));
        break;
    }
}

} // namespace

TEST_CASE("a directory rename, by each way, never replaces an entry and keeps what the directory holds") {
    for (const Way& way : kRenameWays)
        for (const RenameCase& c : kRenameCases)
            SUBCASE((std::string(way.name) + ": " + c.name).c_str()) {
                checkRename(way, c);
            }
}

#ifndef _WIN32
// The wording is the POSIX layer's (the call, its paths and strerror); Windows words its errors itself.
TEST_CASE("a failure's reason names the call, its paths and the system's error") {
    // Each case runs one failing call and compares its whole reason once {root} is filled in.
    const struct {
        const char* name;
        std::function<Outcome(const std::string& root)> run;
        const char* expected;
    } cases[] = {
        {"move into a missing directory",
         [](const std::string& root) {
             return paths::moveFileNoReplace(root + "/a.jpg", root + "/No/a.jpg");
         },
         "rename({root}/a.jpg, {root}/No/a.jpg): No such file or directory"},
        {"move onto an existing file",
         [](const std::string& root) { return paths::moveFileNoReplace(root + "/a.jpg", root + "/b.jpg"); },
         "rename({root}/a.jpg, {root}/b.jpg): File exists"},
        {"move by link onto an existing file",
         [](const std::string& root) { return paths::moveByLink(root + "/a.jpg", root + "/b.jpg"); },
         "link({root}/a.jpg, {root}/b.jpg): File exists"},
        {"move by copy into a missing directory",
         [](const std::string& root) { return paths::moveByCopy(root + "/a.jpg", root + "/No/a.jpg"); },
         "copy({root}/a.jpg, {root}/No/a.jpg): No such file or directory"},
        {"copy from a missing file",
         [](const std::string& root) { return paths::copyFileReplace(root + "/none.jpg", root + "/b.jpg"); },
         "open({root}/none.jpg): No such file or directory"},
        {"rename a directory onto a file",
         [](const std::string& root) {
             return paths::renameDirectoryNoReplace(root + "/Foto", root + "/b.jpg");
         },
         "rename({root}/Foto, {root}/b.jpg): File exists"},
        {"flush a missing directory",
         [](const std::string& root) { return paths::syncDirectory(root + "/No"); },
         "open({root}/No): No such file or directory"},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            const std::string root = tmp.path();
            REQUIRE(fixture::writeFile(root + "/a.jpg", "a"));
            REQUIRE(fixture::writeFile(root + "/b.jpg", "b"));
            REQUIRE(fixture::makeDir(root + "/Foto"));
            // a.jpg, b.jpg and Foto exist in every case, so each call fails at the step its reason
            // names.
            CHECK(c.run(root).reason == replaceRoot(c.expected, root));
        }
    }
}
#endif

TEST_CASE("copies leave names of their prefix alone") {
    // Entries whose names look like a copy's temporaries, left by a run that was cut off or put there by
    // anyone: a copy and a move by copy neither remove, replace nor follow them, and leave nothing of theirs.
    fixture::TempDir tmp;
    const std::string root = tmp.path();
    const std::string dir = root + "/FotoNew";
    // Entries starting with kTempPrefix are made here by hand, to look like the layer's own copy
    // temporaries.
    const std::string prefix = fsops::kTempPrefix;
    REQUIRE(fixture::makeDir(dir));
    REQUIRE(fixture::makeDir(root + "/Foto"));
    REQUIRE(fixture::writeFile(root + "/Foto/logo.gif", "logo"));
    REQUIRE(fixture::writeFile(root + "/Foto/car1.jpg", "car"));
    REQUIRE(fixture::writeFile(root + "/elsewhere.jpg", "kept"));
    REQUIRE(fixture::writeFile(dir + "/" + prefix + "a1b2c3", "half a copy"));
    REQUIRE(fixture::writeFile(dir + "/" + prefix + "a", "a picture of that name"));
#ifndef _WIN32
    // A link of the prefix pointing outside the directory: following it would write into
    // elsewhere.jpg.
    REQUIRE(makeLink("../elsewhere.jpg", dir + "/" + prefix + "link"));
#endif
    // The listing before the copies; the two copied names must be its only additions.
    const std::vector<std::string> before = fixture::names(dir);

    CHECK(paths::copyFileReplace(root + "/Foto/logo.gif", dir + "/logo.gif").ok());
    // The second copy replaces a target that now exists.
    CHECK(paths::copyFileReplace(root + "/Foto/logo.gif", dir + "/logo.gif").ok()); // replacing
    CHECK(paths::moveByCopy(root + "/Foto/car1.jpg", dir + "/car1.jpg").ok());

    std::vector<std::string> expected = before;
    expected.push_back("car1.jpg");
    expected.push_back("logo.gif");
    // Sorted to match the order fixture::names lists in.
    std::sort(expected.begin(), expected.end());
    CHECK(fixture::names(dir) == expected);
    CHECK(fixture::readFile(dir + "/" + prefix + "a1b2c3") == std::optional<std::string>("half a copy"));
    CHECK(fixture::readFile(dir + "/" + prefix + "a") ==
          std::optional<std::string>("a picture of that name"));
    // The file outside is untouched, so no copy went through the link.
    CHECK(fixture::readFile(root + "/elsewhere.jpg") == std::optional<std::string>("kept"));
    CHECK(fixture::readFile(dir + "/car1.jpg") == std::optional<std::string>("car"));
}

TEST_CASE("countEntries counts every entry, hidden ones too, and -1 for a missing directory") {
    const struct {
        const char* name;
        std::vector<std::string> files;
        bool exists;
        long expected;
    } cases[] = {
        {"empty", {}, true, 0},
        {"hidden ones count", {"a.jpg", ".hidden", "B.JPG"}, true, 3},
        {"missing directory", {}, false, -1},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            const std::string dir = tmp.path() + "/Foto";
            if (c.exists)
                REQUIRE(fixture::makeDir(dir));
            for (const std::string& file : c.files)
                REQUIRE(fixture::writeFile(dir + "/" + file, "x"));
            // -1 tells a missing directory apart from an empty one, which gives 0.
            CHECK(paths::countEntries(dir) == c.expected);
        }
    }
}

namespace {

using Tree = std::vector<std::string>; // "name=content", a trailing '/' for a directory, in listing order

// A name ending in '/' is a directory. Any other entry splits at its first '=' into name and
// content, e.g. "e/a=1" makes file e/a holding "1". A directory must come before the entries
// inside it.
void layOut(const std::string& dir, const Tree& entries) {
    for (const std::string& entry : entries) {
        if (entry.back() == '/') {
            REQUIRE(fixture::makeDir(dir + "/" + entry.substr(0, entry.size() - 1)));
        } else {
            const std::string::size_type equals = entry.find('=');
            REQUIRE(fixture::writeFile(dir + "/" + entry.substr(0, equals), entry.substr(equals + 1)));
        }
    }
}

// Walks depth first, each directory followed by its contents with the path so far as prefix; a
// file that cannot be read shows as "?". The result is comparable to a Tree only because
// fixture::names lists in a fixed order.
Tree describeTree(const std::string& dir, const std::string& prefix = {}) {
    Tree entries;
    for (const std::string& name : fixture::names(dir)) {
        const std::string path = dir + "/" + name;
        if (fsops::directoryExists(path)) {
            entries.push_back(prefix + name + "/");
            const Tree below = describeTree(path, prefix + name + "/");
            entries.insert(entries.end(), below.begin(), below.end());
        } else {
            entries.push_back(prefix + name + "=" + fixture::readFile(path).value_or("?"));
        }
    }
    return entries;
}

} // namespace

TEST_CASE("moveTree moves entry by entry, finishes a cut-off move and keeps a real clash") {
    // What is in the source and the target first, and what each holds afterwards.
    const struct {
        const char* name;
        Tree source;
        Tree target;
        Status expected;
        Tree sourceAfter;
        Tree targetAfter;
    } cases[] = {
        {"a file", {"e=1"}, {}, Status::Done, {}, {"e=1"}},
        {"a directory, entry by entry",
         {"e/", "e/a=1", "e/d/", "e/d/b=2"},
         {},
         Status::Done,
         {},
         {"e/", "e/a=1", "e/d/", "e/d/b=2"}},
        {"a directory half moved before",
         {"e/", "e/a=1"},
         {"e/", "e/b=2"},
         Status::Done,
         {},
         {"e/", "e/a=1", "e/b=2"}},
        {"the same file there already", {"e=1"}, {"e=1"}, Status::Done, {}, {"e=1"}},
        {"another file of the name", {"e=1"}, {"e=2"}, Status::TargetExists, {"e=1"}, {"e=2"}},
        {"another file of the name inside a directory",
         {"e/", "e/b=3"},
         {"e/", "e/b=2"},
         Status::TargetExists,
         {"e/", "e/b=3"},
         {"e/", "e/b=2"}},
    };
    // A half-moved directory is merged entry by entry, and an identical file already in place
    // counts as moved. A file of the name with other content stops the move and leaves both trees
    // as they were.
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir tmp;
            const std::string from = tmp.path() + "/from";
            const std::string to = tmp.path() + "/to";
            REQUIRE(fixture::makeDir(from));
            REQUIRE(fixture::makeDir(to));
            layOut(from, c.source);
            layOut(to, c.target);
            fsops::Directory fromDir;
            fsops::Directory toDir;
            REQUIRE(fsops::Directory::open(from, fromDir).ok());
            REQUIRE(fsops::Directory::open(to, toDir).ok());
            // Moves the entry named e from the opened from directory into the opened to directory.
            const Outcome outcome = fsops::moveTreeAt(fromDir, "e", toDir);
            CHECK_MESSAGE(outcome.status == c.expected, describe(outcome));
            CHECK(describeTree(from) == c.sourceAfter);
            CHECK(describeTree(to) == c.targetAfter);
        }
    }
}

TEST_CASE("the probe leaves nothing behind and touches no entry of its prefix it did not make") {
    fixture::TempDir tmp;
    const std::string dir = tmp.path();
    REQUIRE(fixture::writeFile(dir + "/keep.jpg", "kept"));
    // What a probe cut off would have left, or anyone could put there.
    REQUIRE(fixture::makeDir(dir + "/" + fsops::kProbePrefix + "1-dir"));
    REQUIRE(fixture::writeFile(dir + "/" + fsops::kProbePrefix + "1-dir/f", ""));
    REQUIRE(fixture::writeFile(dir + "/" + fsops::kProbePrefix + "1-Case", ""));
    fsops::Directory opened;
    REQUIRE(fsops::Directory::open(dir, opened).ok());
    // Listed after opening, for comparison with the listing after the probe.
    const std::vector<std::string> before = fixture::names(dir);

    fsops::FileSystemTraits traits;
    // Both traits start false, so the checks afterwards see values the probe set.
    traits.listsStoredNames = false;
    traits.renameKeepsDirectoryContents = false;
    const fsops::Outcome probed = fsops::probeFileSystem(opened, traits);
    REQUIRE_MESSAGE(probed.ok(), probed.reason);
    CHECK(traits.listsStoredNames);
    CHECK(traits.renameKeepsDirectoryContents);
    // A temporary directory is not a FUSE mount.
    CHECK(!fsops::isFuseMount(opened));
    // Only what it made itself: entries of its prefix made by anyone else are entries like any other.
    CHECK(fixture::names(dir) == before);
    // The pre-existing prefix directory keeps its file.
    CHECK(fixture::names(dir + "/" + fsops::kProbePrefix + "1-dir") == std::vector<std::string>{"f"});
}
