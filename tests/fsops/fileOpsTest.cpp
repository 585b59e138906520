// The file operations on real files: after every move, copy, directory rename and createPath, what is where,
// with what content, and what the outcome says. Moves and directory renames run through each way the layer
// can take (the direct call and each fallback), so every way is held to the same promises.
#include "fsops/fileOps.h"
#include "asNobody.h"
#include "fixture.h"
#include "fsops/fileSystemProbe.h"
#include "pathForms.h"
#include "tmpfsMount.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(fsops::Status)

using fsops::Outcome;
using fsops::Status;
using Operation = Outcome (*)(const std::string&, const std::string&);

namespace {

constexpr long long kSourceTime = 1000000000; // 2001-09-09, far from "now"
constexpr uid_t kOtherOwner = 4321;           // an id no account has: neither root nor nobody

// Puts a directory back to a mode its owner can clean up, whatever the test did in between.
struct ModeRestore {
    std::string path;
    ~ModeRestore() { ::chmod(path.c_str(), 0755); }
};

// Runs `op` with `dir` read-only, as nobody when the tests run as root. Skips (returns false after QSKIP)
// when the environment cannot make the directory read-only for the code under test.
#define RUN_WITH_READ_ONLY(root, dir, statement)                                                             \
    do {                                                                                                     \
        QVERIFY(AsNobody::handOver(root));                                                                   \
        ModeRestore restore{dir};                                                                            \
        QVERIFY(::chmod((dir).c_str(), 0555) == 0);                                                          \
        AsNobody nobody;                                                                                     \
        if (!nobody.active())                                                                                \
            QSKIP("running as root without CAP_SETUID: a read-only directory cannot be made to count");      \
        if (!AsNobody::refusesWrites(dir))                                                                   \
            QSKIP("permission bits are not enforced here, so a read-only directory cannot be set up");       \
        statement;                                                                                           \
    } while (false)

std::string replaceRoot(QString text, const std::string& root) {
    return text.replace("{root}", QString::fromStdString(root)).toStdString();
}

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

// For QVERIFY2 messages: the status that came back and why.
QByteArray describe(const Outcome& outcome) {
    return QByteArray(statusName(outcome.status)) + " (" + QByteArray::fromStdString(outcome.reason) + ")";
}

} // namespace

class FileOpsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TmpfsMount::isolate(); }

    void existence_data();
    void existence();
    void createPath_data();
    void createPath();
    void move_data();
    void move();
    void copy_data();
    void copy();
    void renameDirectory_data();
    void renameDirectory();
    void reasons_data();
    void reasons();
    void copiesLeaveNamesOfTheirPrefixAlone();
    void countEntries_data();
    void countEntries();
    void moveTree_data();
    void moveTree();
    void probeLeavesNothingBehind();
};

void FileOpsTest::existence_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("entry");

    QTest::newRow("regular file") << "file" << true << false << true;
    QTest::newRow("directory") << "dir" << false << true << true;
    QTest::newRow("link to a file") << "linkToFile" << true << false << true;
    QTest::newRow("link to a directory") << "linkToDir" << false << true << true;
    QTest::newRow("dangling link") << "dangling" << false << false << true;
    QTest::newRow("missing") << "missing" << false << false << false;
    QTest::newRow("directory with a trailing slash") << "dir/" << false << true << true;
    QTest::newRow("file with a trailing slash") << "file/" << false << false << true;
    QTest::newRow("below a file") << "file/x" << false << false << false;
}

void FileOpsTest::existence() {
    QFETCH(QString, name);
    QFETCH(bool, file);
    QFETCH(bool, directory);
    QFETCH(bool, entry);

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    QVERIFY(fixture::writeFile(root + "/file", "x"));
    QVERIFY(fixture::makeDir(root + "/dir"));
    QVERIFY(::symlink("file", (root + "/linkToFile").c_str()) == 0);
    QVERIFY(::symlink("dir", (root + "/linkToDir").c_str()) == 0);
    QVERIFY(::symlink("nothing", (root + "/dangling").c_str()) == 0);

    const std::string path = root + "/" + name.toStdString();
    QCOMPARE(fsops::fileExists(path), file);
    QCOMPARE(fsops::directoryExists(path), directory);
    QCOMPARE(paths::entryExists(path), entry);
}

void FileOpsTest::createPath_data() {
    QTest::addColumn<QString>("path"); // below the temporary directory unless relative or empty
    QTest::addColumn<QStringList>("dirs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("readOnlyRoot");
    QTest::addColumn<Status>("expected");
    QTest::addColumn<QString>("reason");

    const QStringList none;
    QTest::newRow("one level") << "FotoNew" << none << none << false << false << Status::Done << "";
    QTest::newRow("nested") << "a/b/c" << none << none << false << false << Status::Done << "";
    QTest::newRow("existing, contents kept")
        << "FotoNew" << QStringList{"FotoNew"} << QStringList{"FotoNew/car12.jpg"} << false << false
        << Status::Done << "";
    QTest::newRow("ending in a slash") << "FotoNew/" << none << none << false << false << Status::Done << "";
    QTest::newRow("repeated slashes") << "a//b" << none << none << false << false << Status::Done << "";
    QTest::newRow("relative to the working directory")
        << "FotoNew/" << none << none << true << false << Status::Done << "";
    QTest::newRow("file in the way") << "FotoNew" << none << QStringList{"FotoNew"} << false << false
                                     << Status::Failed << "mkdir({root}/FotoNew): File exists";
    QTest::newRow("file in the way of a parent") << "a/b" << none << QStringList{"a"} << false << false
                                                 << Status::Failed << "mkdir({root}/a): File exists";
    QTest::newRow("empty path") << "" << none << none << false << false << Status::Failed
                                << "Unable to create directory";
    QTest::newRow("parent read-only")
        << "a/b" << none << none << false << true << Status::Failed << "mkdir({root}/a): Permission denied";
}

void FileOpsTest::createPath() {
    QFETCH(QString, path);
    QFETCH(QStringList, dirs);
    QFETCH(QStringList, files);
    QFETCH(bool, relative);
    QFETCH(bool, readOnlyRoot);
    QFETCH(Status, expected);
    QFETCH(QString, reason);

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    for (const QString& dir : dirs)
        QVERIFY(fixture::makeDir(root + "/" + dir.toStdString()));
    for (const QString& file : files)
        QVERIFY(fixture::writeFile(root + "/" + file.toStdString(), file.toStdString()));

    const std::string given =
        path.isEmpty() || relative ? path.toStdString() : root + "/" + path.toStdString();
    const QString previousCurrent = QDir::currentPath();
    if (relative)
        QVERIFY(QDir::setCurrent(tmp.path()));
    Outcome outcome;
    if (readOnlyRoot)
        RUN_WITH_READ_ONLY(root, root, outcome = paths::createPath(given));
    else
        outcome = paths::createPath(given);
    if (relative)
        QVERIFY(QDir::setCurrent(previousCurrent));

    QVERIFY2(outcome.status == expected, describe(outcome));
    QCOMPARE(outcome.reason, replaceRoot(reason, root));
    if (expected == Status::Done)
        QVERIFY(fsops::directoryExists(root + "/" + path.toStdString()));
    for (const QString& file : files)
        QCOMPARE(fixture::readFile(root + "/" + file.toStdString()), std::optional(file.toStdString()));
    if (readOnlyRoot)
        QCOMPARE(fixture::names(root), std::vector<std::string>{});
}

namespace {

enum class Source { File, Big, Missing, Directory };
enum class Target { Absent, File, DirectoryMissing };
enum class Locked { None, SourceDir, TargetDir };

struct MoveCase {
    const char* name;
    Source source;
    Target target;
    Locked locked;
    bool crossDevice; // the target directory is on a small tmpfs of its own
    Status expected;
};

const MoveCase kMoveCases[] = {
    {"done", Source::File, Target::Absent, Locked::None, false, Status::Done},
    {"source missing", Source::Missing, Target::Absent, Locked::None, false, Status::SourceMissing},
    {"target exists", Source::File, Target::File, Locked::None, false, Status::TargetExists},
    {"target directory missing", Source::File, Target::DirectoryMissing, Locked::None, false, Status::Failed},
    {"source is a directory", Source::Directory, Target::Absent, Locked::None, false, Status::Failed},
    {"source directory read-only", Source::File, Target::Absent, Locked::SourceDir, false, Status::Failed},
    {"target directory read-only", Source::File, Target::Absent, Locked::TargetDir, false, Status::Failed},
    {"across file systems", Source::File, Target::Absent, Locked::None, true, Status::Done},
    {"across file systems, target exists", Source::File, Target::File, Locked::None, true,
     Status::TargetExists},
    {"across file systems, source directory read-only", Source::File, Target::Absent, Locked::SourceDir, true,
     Status::Failed},
    {"across file systems, target full", Source::Big, Target::Absent, Locked::None, true, Status::Failed},
};

struct Way {
    const char* name;
    Operation operation;
};

const Way kMoveWays[] = {
    {"renameat2", paths::moveFileNoReplace},
    {"link", paths::moveByLink},
    {"copy", paths::moveByCopy},
};

} // namespace

void FileOpsTest::move_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("index");
    for (int way = 0; way < int(std::size(kMoveWays)); ++way)
        for (int index = 0; index < int(std::size(kMoveCases)); ++index)
            QTest::addRow("%s: %s", kMoveWays[way].name, kMoveCases[index].name) << way << index;
}

void FileOpsTest::move() {
    QFETCH(int, way);
    QFETCH(int, index);
    const MoveCase& c = kMoveCases[index];

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string srcDir = root + "/Foto";
    const std::string dstDir = root + "/FotoNew";
    QVERIFY(fixture::makeDir(srcDir));
    QVERIFY(fixture::makeDir(dstDir));
    std::optional<TmpfsMount> mount;
    if (c.crossDevice) {
        mount.emplace(dstDir, "64k");
        if (!mount->mounted())
            QSKIP(mount->error().c_str());
    }

    const std::string from = srcDir + "/car12.jpg";
    const std::string to = (c.target == Target::DirectoryMissing ? root + "/Missing" : dstDir) + "/car12.jpg";
    const std::string content = fixture::pattern(c.source == Source::Big ? 256 * 1024 : 3000, 1);
    const std::string older = fixture::pattern(500, 2);
    if (c.source == Source::File || c.source == Source::Big) {
        QVERIFY(fixture::writeFile(from, content, 0640));
        QVERIFY(fixture::setMtime(from, kSourceTime));
        // As root, an owner other than the one running: a copied move must hand the file back to it.
        if (::geteuid() == 0)
            QVERIFY(::chown(from.c_str(), kOtherOwner, kOtherOwner) == 0);
    }
    const long long owner = fixture::ownerOf(from);
    if (c.source == Source::Directory) {
        QVERIFY(fixture::makeDir(from));
        QVERIFY(fixture::writeFile(from + "/inner.jpg", content));
    }
    if (c.target == Target::File)
        QVERIFY(fixture::writeFile(to, older, 0600));

    const Operation operation = kMoveWays[way].operation;
    Outcome outcome;
    if (c.locked == Locked::None)
        outcome = operation(from, to);
    else
        RUN_WITH_READ_ONLY(root, c.locked == Locked::SourceDir ? srcDir : dstDir,
                           outcome = operation(from, to));

    QVERIFY2(outcome.status == c.expected, describe(outcome));
    QCOMPARE(outcome.reason.empty(), c.expected == Status::Done);
    if (c.expected == Status::Done) {
        QVERIFY(!paths::entryExists(from));
        QCOMPARE(fixture::readFile(to), std::optional(content));
        QCOMPARE(fixture::modeOf(to), 0640);
        QCOMPARE(fixture::mtimeOf(to), kSourceTime);
        QCOMPARE(fixture::ownerOf(to), owner);
    } else {
        // Nothing moved: the source is as it was, the target is as it was.
        if (c.source == Source::File || c.source == Source::Big)
            QCOMPARE(fixture::readFile(from), std::optional(content));
        if (c.source == Source::Missing)
            QVERIFY(!paths::entryExists(from));
        if (c.source == Source::Directory)
            QCOMPARE(fixture::names(from), std::vector<std::string>{"inner.jpg"});
        if (c.target == Target::File)
            QCOMPARE(fixture::readFile(to), std::optional(older));
        if (c.target == Target::Absent)
            QVERIFY(!paths::entryExists(to));
        if (c.target == Target::DirectoryMissing)
            QVERIFY(!paths::entryExists(root + "/Missing"));
    }
    QCOMPARE(fixture::temporaries(srcDir), std::vector<std::string>{});
    QCOMPARE(fixture::temporaries(dstDir), std::vector<std::string>{});
}

namespace {

enum class CopySource { File, Empty, Large, Big, Missing, Directory };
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

const CopyCase kCopyCases[] = {
    {"new target", CopySource::File, CopyTarget::Absent, 0640, false, false, Status::Done},
    {"replaces the target", CopySource::File, CopyTarget::File, 0640, false, false, Status::Done},
    {"keeps executable bits", CopySource::File, CopyTarget::File, 0755, false, false, Status::Done},
    {"empty source", CopySource::Empty, CopyTarget::File, 0644, false, false, Status::Done},
    {"several megabytes", CopySource::Large, CopyTarget::Absent, 0644, false, false, Status::Done},
    {"same file through a hard link", CopySource::File, CopyTarget::HardLink, 0644, false, false,
     Status::SameFile},
    {"same path", CopySource::File, CopyTarget::SamePath, 0644, false, false, Status::SameFile},
    {"target is a link to the source", CopySource::File, CopyTarget::LinkToSource, 0644, false, false,
     Status::SameFile},
    {"source missing", CopySource::Missing, CopyTarget::File, 0644, false, false, Status::SourceMissing},
    {"source is a directory", CopySource::Directory, CopyTarget::File, 0755, false, false, Status::Failed},
    {"target is a directory", CopySource::File, CopyTarget::Directory, 0644, false, false, Status::Failed},
    {"target directory missing", CopySource::File, CopyTarget::DirectoryMissing, 0644, false, false,
     Status::Failed},
    {"target directory read-only", CopySource::File, CopyTarget::File, 0644, true, false, Status::Failed},
    {"target file system full", CopySource::Big, CopyTarget::File, 0644, false, true, Status::Failed},
};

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

} // namespace

void FileOpsTest::copy_data() {
    QTest::addColumn<int>("index");
    for (int index = 0; index < int(std::size(kCopyCases)); ++index)
        QTest::newRow(kCopyCases[index].name) << index;
}

void FileOpsTest::copy() {
    QFETCH(int, index);
    const CopyCase& c = kCopyCases[index];

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string srcDir = root + "/Foto";
    const std::string dstDir = root + "/FotoNew";
    QVERIFY(fixture::makeDir(srcDir));
    QVERIFY(fixture::makeDir(dstDir));
    std::optional<TmpfsMount> mount;
    if (c.fullTargetDir) {
        mount.emplace(dstDir, "64k");
        if (!mount->mounted())
            QSKIP(mount->error().c_str());
    }

    const std::string from = srcDir + "/logo.png";
    std::string to = dstDir + "/logo.png";
    const std::string content = fixture::pattern(sizeOf(c.source), 3);
    const std::string older = fixture::pattern(8192, 4);
    if (c.source == CopySource::Directory) {
        QVERIFY(fixture::makeDir(from));
    } else if (c.source != CopySource::Missing) {
        QVERIFY(fixture::writeFile(from, content, static_cast<mode_t>(c.sourceMode)));
        QVERIFY(fixture::setMtime(from, kSourceTime));
    }
    switch (c.target) {
    case CopyTarget::Absent:
        break;
    case CopyTarget::File:
        QVERIFY(fixture::writeFile(to, older, 0600));
        break;
    case CopyTarget::HardLink:
        QVERIFY(::link(from.c_str(), to.c_str()) == 0);
        break;
    case CopyTarget::SamePath:
        to = from;
        break;
    case CopyTarget::LinkToSource:
        QVERIFY(::symlink("../Foto/logo.png", to.c_str()) == 0);
        break;
    case CopyTarget::Directory:
        QVERIFY(fixture::makeDir(to));
        QVERIFY(fixture::writeFile(to + "/inner.png", older));
        break;
    case CopyTarget::DirectoryMissing:
        to = root + "/Missing/logo.png";
        break;
    }

    Outcome outcome;
    if (c.readOnlyTargetDir)
        RUN_WITH_READ_ONLY(root, dstDir, outcome = paths::copyFileReplace(from, to));
    else
        outcome = paths::copyFileReplace(from, to);

    QVERIFY2(outcome.status == c.expected, describe(outcome));
    if (c.fullTargetDir)
        QVERIFY2(outcome.reason.find("No space left on device") != std::string::npos, outcome.reason.c_str());
    // The source is never touched, least of all truncated by copying it onto itself.
    if (c.source == CopySource::Directory)
        QVERIFY(fsops::directoryExists(from));
    else if (c.source != CopySource::Missing)
        QCOMPARE(fixture::readFile(from), std::optional(content));
    if (c.expected == Status::Done) {
        QCOMPARE(fixture::readFile(to), std::optional(content));
        QCOMPARE(fixture::modeOf(to), c.sourceMode);
        QCOMPARE(fixture::mtimeOf(to), kSourceTime);
    } else if (c.expected == Status::SameFile) {
        QCOMPARE(fixture::readFile(to), std::optional(content));
    } else {
        if (c.target == CopyTarget::File) {
            QCOMPARE(fixture::readFile(to), std::optional(older));
            QCOMPARE(fixture::modeOf(to), 0600);
        }
        if (c.target == CopyTarget::Directory)
            QCOMPARE(fixture::names(to), std::vector<std::string>{"inner.png"});
        if (c.target == CopyTarget::Absent || c.target == CopyTarget::DirectoryMissing)
            QVERIFY(!paths::entryExists(to));
    }
    QCOMPARE(fixture::temporaries(srcDir), std::vector<std::string>{});
    QCOMPARE(fixture::temporaries(dstDir), std::vector<std::string>{});
}

namespace {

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

const RenameCase kRenameCases[] = {
    {"done", DirSource::Directory, DirTarget::Absent, false, false, Status::Done},
    {"done, paths ending in slashes", DirSource::Directory, DirTarget::Absent, true, false, Status::Done},
    {"source is a link to a directory", DirSource::LinkToDirectory, DirTarget::Absent, false, false,
     Status::Done},
    {"source is a link to a directory, paths ending in slashes", DirSource::LinkToDirectory,
     DirTarget::Absent, true, false, Status::Done},
    {"target exists as an empty directory", DirSource::Directory, DirTarget::EmptyDirectory, false, false,
     Status::TargetExists},
    {"target exists as a directory with files", DirSource::Directory, DirTarget::FullDirectory, false, false,
     Status::TargetExists},
    {"target exists as a file", DirSource::Directory, DirTarget::File, false, false, Status::TargetExists},
    {"target exists as a file, paths ending in slashes", DirSource::Directory, DirTarget::File, true, false,
     Status::TargetExists},
    {"target is a dangling link", DirSource::Directory, DirTarget::DanglingLink, false, false,
     Status::TargetExists},
    {"source missing", DirSource::Missing, DirTarget::Absent, false, false, Status::SourceMissing},
    {"source missing, target exists", DirSource::Missing, DirTarget::EmptyDirectory, false, false,
     Status::SourceMissing},
    {"source is a file", DirSource::File, DirTarget::Absent, false, false, Status::Failed},
    {"into its own subdirectory", DirSource::Directory, DirTarget::InsideSource, false, false,
     Status::Failed},
    {"parent read-only", DirSource::Directory, DirTarget::Absent, false, true, Status::Failed},
};

const Way kRenameWays[] = {
    {"renameat2", paths::renameDirectoryNoReplace},
    {"checked", paths::renameDirectoryChecked},
};

} // namespace

void FileOpsTest::renameDirectory_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("index");
    for (int way = 0; way < int(std::size(kRenameWays)); ++way)
        for (int index = 0; index < int(std::size(kRenameCases)); ++index)
            QTest::addRow("%s: %s", kRenameWays[way].name, kRenameCases[index].name) << way << index;
}

void FileOpsTest::renameDirectory() {
    QFETCH(int, way);
    QFETCH(int, index);
    const RenameCase& c = kRenameCases[index];

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string source = root + "/Foto";
    std::string target = root + "/Foto-Old";
    const std::vector<std::string> pictures{"a.jpg", "b.jpg"};
    if (c.source == DirSource::Directory) {
        QVERIFY(fixture::makeDir(source));
        for (const std::string& name : pictures)
            QVERIFY(fixture::writeFile(source + "/" + name, name));
    }
    if (c.source == DirSource::LinkToDirectory) {
        QVERIFY(fixture::makeDir(root + "/Pictures"));
        for (const std::string& name : pictures)
            QVERIFY(fixture::writeFile(root + "/Pictures/" + name, name));
        QVERIFY(::symlink("Pictures", source.c_str()) == 0);
    }
    if (c.source == DirSource::File)
        QVERIFY(fixture::writeFile(source, "not a directory"));
    switch (c.target) {
    case DirTarget::Absent:
        break;
    case DirTarget::EmptyDirectory:
        QVERIFY(fixture::makeDir(target));
        break;
    case DirTarget::FullDirectory:
        QVERIFY(fixture::makeDir(target));
        QVERIFY(fixture::writeFile(target + "/keep.jpg", "keep"));
        break;
    case DirTarget::File:
        QVERIFY(fixture::writeFile(target, "a file"));
        break;
    case DirTarget::DanglingLink:
        QVERIFY(::symlink("nowhere", target.c_str()) == 0);
        break;
    case DirTarget::InsideSource:
        target = source + "/sub";
        break;
    }

    const std::string slash = c.trailingSlashes ? "/" : "";
    const Operation operation = kRenameWays[way].operation;
    Outcome outcome;
    if (c.readOnlyParent)
        RUN_WITH_READ_ONLY(root, root, outcome = operation(source + slash, target + slash));
    else
        outcome = operation(source + slash, target + slash);

    QVERIFY2(outcome.status == c.expected, describe(outcome));
    if (c.expected == Status::Done) {
        QVERIFY(!paths::entryExists(source));
        QCOMPARE(fixture::names(target), pictures);
        QCOMPARE(fixture::readFile(target + "/a.jpg"), std::optional<std::string>("a.jpg"));
        // A linked picture directory: the link takes the new name, what it points to stays put.
        if (c.source == DirSource::LinkToDirectory) {
            QVERIFY(QFileInfo(QString::fromStdString(target)).isSymLink());
            QCOMPARE(fixture::names(root + "/Pictures"), pictures);
        }
        return;
    }
    if (c.source == DirSource::Directory)
        QCOMPARE(fixture::names(source), pictures);
    if (c.source == DirSource::File)
        QCOMPARE(fixture::readFile(source), std::optional<std::string>("not a directory"));
    if (c.source == DirSource::Missing)
        QVERIFY(!paths::entryExists(source));
    switch (c.target) {
    case DirTarget::Absent:
    case DirTarget::InsideSource:
        QVERIFY(!paths::entryExists(target));
        break;
    case DirTarget::EmptyDirectory:
        QVERIFY(fsops::directoryExists(target));
        QCOMPARE(fixture::names(target), std::vector<std::string>{});
        break;
    case DirTarget::FullDirectory:
        QCOMPARE(fixture::names(target), std::vector<std::string>{"keep.jpg"});
        break;
    case DirTarget::File:
        QCOMPARE(fixture::readFile(target), std::optional<std::string>("a file"));
        break;
    case DirTarget::DanglingLink:
        QVERIFY(paths::entryExists(target) && !fsops::fileExists(target));
        break;
    }
}

namespace {

struct ReasonCase {
    const char* name;
    std::function<Outcome(const std::string& root)> run;
    const char* expected;
};

const ReasonCase kReasonCases[] = {
    {"move into a missing directory",
     [](const std::string& root) { return paths::moveFileNoReplace(root + "/a.jpg", root + "/No/a.jpg"); },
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
     [](const std::string& root) { return paths::renameDirectoryNoReplace(root + "/Foto", root + "/b.jpg"); },
     "rename({root}/Foto, {root}/b.jpg): File exists"},
    {"flush a missing directory", [](const std::string& root) { return paths::syncDirectory(root + "/No"); },
     "open({root}/No): No such file or directory"},
};

} // namespace

void FileOpsTest::reasons_data() {
    QTest::addColumn<int>("index");
    for (int index = 0; index < int(std::size(kReasonCases)); ++index)
        QTest::newRow(kReasonCases[index].name) << index;
}

void FileOpsTest::reasons() {
    QFETCH(int, index);
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    QVERIFY(fixture::writeFile(root + "/a.jpg", "a"));
    QVERIFY(fixture::writeFile(root + "/b.jpg", "b"));
    QVERIFY(fixture::makeDir(root + "/Foto"));

    const Outcome outcome = kReasonCases[index].run(root);
    QCOMPARE(outcome.reason, replaceRoot(kReasonCases[index].expected, root));
}

void FileOpsTest::copiesLeaveNamesOfTheirPrefixAlone() {
    // Entries whose names look like a copy's temporaries, left by a run that was cut off or put there by
    // anyone: a copy and a move by copy neither remove, replace nor follow them, and leave nothing of theirs.
    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string dir = root + "/FotoNew";
    const std::string prefix = fsops::kTempPrefix;
    QVERIFY(fixture::makeDir(dir));
    QVERIFY(fixture::makeDir(root + "/Foto"));
    QVERIFY(fixture::writeFile(root + "/Foto/logo.gif", "logo"));
    QVERIFY(fixture::writeFile(root + "/Foto/car1.jpg", "car"));
    QVERIFY(fixture::writeFile(root + "/elsewhere.jpg", "kept"));
    QVERIFY(fixture::writeFile(dir + "/" + prefix + "a1b2c3", "half a copy"));
    QVERIFY(fixture::writeFile(dir + "/" + prefix + "a", "a picture of that name"));
    QVERIFY(::symlink("../elsewhere.jpg", (dir + "/" + prefix + "link").c_str()) == 0);
    const std::vector<std::string> before = fixture::names(dir);

    QVERIFY(paths::copyFileReplace(root + "/Foto/logo.gif", dir + "/logo.gif").ok());
    QVERIFY(paths::copyFileReplace(root + "/Foto/logo.gif", dir + "/logo.gif").ok()); // replacing
    QVERIFY(paths::moveByCopy(root + "/Foto/car1.jpg", dir + "/car1.jpg").ok());

    std::vector<std::string> expected = before;
    expected.push_back("car1.jpg");
    expected.push_back("logo.gif");
    std::sort(expected.begin(), expected.end());
    QCOMPARE(fixture::names(dir), expected);
    QCOMPARE(fixture::readFile(dir + "/" + prefix + "a1b2c3"), std::optional<std::string>("half a copy"));
    QCOMPARE(fixture::readFile(dir + "/" + prefix + "a"),
             std::optional<std::string>("a picture of that name"));
    QCOMPARE(fixture::readFile(root + "/elsewhere.jpg"), std::optional<std::string>("kept"));
    QCOMPARE(fixture::readFile(dir + "/car1.jpg"), std::optional<std::string>("car"));
}

void FileOpsTest::countEntries_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<long>("expected");

    QTest::newRow("empty") << QStringList{} << true << 0L;
    QTest::newRow("hidden ones count") << QStringList{"a.jpg", ".hidden", "B.JPG"} << true << 3L;
    QTest::newRow("missing directory") << QStringList{} << false << -1L;
}

void FileOpsTest::countEntries() {
    QFETCH(QStringList, files);
    QFETCH(bool, exists);
    QFETCH(long, expected);

    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/Foto";
    if (exists)
        QVERIFY(fixture::makeDir(dir));
    for (const QString& file : files)
        QVERIFY(fixture::writeFile(dir + "/" + file.toStdString(), "x"));
    QCOMPARE(paths::countEntries(dir), expected);
}

void FileOpsTest::moveTree_data() {
    // What is in the source and the target first ("name=content", a trailing '/' for a directory), and what
    // each holds afterwards.
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<QStringList>("target");
    QTest::addColumn<Status>("expected");
    QTest::addColumn<QStringList>("sourceAfter");
    QTest::addColumn<QStringList>("targetAfter");
    QTest::newRow("a file") << QStringList{"e=1"} << QStringList{} << Status::Done << QStringList{}
                            << QStringList{"e=1"};
    QTest::newRow("a directory, entry by entry")
        << QStringList{"e/", "e/a=1", "e/d/", "e/d/b=2"} << QStringList{} << Status::Done << QStringList{}
        << QStringList{"e/", "e/a=1", "e/d/", "e/d/b=2"};
    QTest::newRow("a directory half moved before")
        << QStringList{"e/", "e/a=1"} << QStringList{"e/", "e/b=2"} << Status::Done << QStringList{}
        << QStringList{"e/", "e/a=1", "e/b=2"};
    QTest::newRow("the same file there already")
        << QStringList{"e=1"} << QStringList{"e=1"} << Status::Done << QStringList{} << QStringList{"e=1"};
    QTest::newRow("another file of the name")
        << QStringList{"e=1"} << QStringList{"e=2"} << Status::TargetExists << QStringList{"e=1"}
        << QStringList{"e=2"};
    QTest::newRow("another file of the name inside a directory")
        << QStringList{"e/", "e/b=3"} << QStringList{"e/", "e/b=2"} << Status::TargetExists
        << QStringList{"e/", "e/b=3"} << QStringList{"e/", "e/b=2"};
}

namespace {

void layOut(const std::string& dir, const QStringList& entries) {
    for (const QString& entry : entries) {
        if (entry.endsWith('/'))
            QVERIFY(fixture::makeDir(dir + "/" + entry.chopped(1).toStdString()));
        else
            QVERIFY(fixture::writeFile(dir + "/" + entry.section('=', 0, 0).toStdString(),
                                       entry.section('=', 1).toStdString()));
    }
}

QStringList describeTree(const std::string& dir, const std::string& prefix = {}) {
    QStringList entries;
    for (const std::string& name : fixture::names(dir)) {
        const std::string path = dir + "/" + name;
        if (fsops::directoryExists(path)) {
            entries << QString::fromStdString(prefix + name + "/");
            entries << describeTree(path, prefix + name + "/");
        } else {
            entries << QString::fromStdString(prefix + name + "=" + fixture::readFile(path).value_or("?"));
        }
    }
    return entries;
}

} // namespace

void FileOpsTest::moveTree() {
    QFETCH(QStringList, source);
    QFETCH(QStringList, target);
    QFETCH(Status, expected);
    QFETCH(QStringList, sourceAfter);
    QFETCH(QStringList, targetAfter);
    QTemporaryDir tmp;
    const std::string from = tmp.path().toStdString() + "/from";
    const std::string to = tmp.path().toStdString() + "/to";
    QVERIFY(fixture::makeDir(from));
    QVERIFY(fixture::makeDir(to));
    layOut(from, source);
    layOut(to, target);
    fsops::Directory fromDir;
    fsops::Directory toDir;
    QVERIFY(fsops::Directory::open(from, fromDir).ok());
    QVERIFY(fsops::Directory::open(to, toDir).ok());
    const Outcome outcome = fsops::moveTreeAt(fromDir, "e", toDir);
    QVERIFY2(outcome.status == expected, describe(outcome));
    QCOMPARE(describeTree(from), sourceAfter);
    QCOMPARE(describeTree(to), targetAfter);
}

void FileOpsTest::probeLeavesNothingBehind() {
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    QVERIFY(fixture::writeFile(dir + "/keep.jpg", "kept"));
    // What a probe cut off would have left, or anyone could put there.
    QVERIFY(fixture::makeDir(dir + "/" + fsops::kProbePrefix + "1-dir"));
    QVERIFY(fixture::writeFile(dir + "/" + fsops::kProbePrefix + "1-dir/f", ""));
    QVERIFY(fixture::writeFile(dir + "/" + fsops::kProbePrefix + "1-Case", ""));
    fsops::Directory opened;
    QVERIFY(fsops::Directory::open(dir, opened).ok());
    const std::vector<std::string> before = fixture::names(dir);

    fsops::FileSystemTraits traits;
    traits.listsStoredNames = false;
    traits.renameKeepsDirectoryContents = false;
    const fsops::Outcome probed = fsops::probeFileSystem(opened, traits);
    QVERIFY2(probed.ok(), probed.reason.c_str());
    QVERIFY(traits.listsStoredNames);
    QVERIFY(traits.renameKeepsDirectoryContents);
    QVERIFY(!fsops::isFuseMount(opened));
    // Only what it made itself: entries of its prefix made by anyone else are entries like any other.
    QCOMPARE(fixture::names(dir), before);
    QCOMPARE(fixture::names(dir + "/" + fsops::kProbePrefix + "1-dir"), std::vector<std::string>{"f"});
}

QTEST_GUILESS_MAIN(FileOpsTest)
#include "fileOpsTest.moc"
