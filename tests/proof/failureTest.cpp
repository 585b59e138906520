// The file system failing under the run, made real even for root: read-only mounts, the immutable attribute,
// a full disk, names taken by what cannot be replaced. Each run must lose nothing, say what went wrong (an
// error box, the system's reason in the log, no success panel), and a new start once the cause is mended
// must finish the job.
#include "support/immutableFlag.h"
#include "support/listCompare.h"
#include "support/scratchMount.h"
#include "support/siteCensus.h"
#include "support/testSite.h"

#include <QFrame>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const std::vector<std::string> kNamed{"a", "b", "c"};
const char* const kFiles[] = {"a.jpg",  "aB.jpg",  "b.jpg",    "bB.jpg",  "c.jpg",
                              "cB.jpg", "old.jpg", "oldB.jpg", "area.jpg"};
constexpr std::size_t kLogoBytes = 2u << 20;

// A fault in place until it is mended, at the latest when the object ends.
class Fault {
public:
    ~Fault() { mend(); }
    void mend() {
        m_mount.reset();
        m_flag.reset();
        if (m_mend)
            std::exchange(m_mend, {})();
    }

    std::unique_ptr<ScratchMount> m_mount; // removed by mend()
    std::unique_ptr<ImmutableFlag> m_flag; // cleared by mend()
    std::function<void()> m_mend;
    std::unique_ptr<ScratchMount> m_disk; // what the folder lives on; kept until the end
    QString skip;                         // why the fault cannot be made here
};

void layOut(TestSite& t) {
    QDir().mkpath(t.path("Foto"));
    QDir().mkpath(t.path("Tools"));
    t.standard({"a", "b", "c"}, {"logo.gif", "area.jpg"});
    for (const char* name : kFiles)
        t.file(std::string("Foto/") + name);
    t.site().writeFile("Foto/logo.gif", std::string(kLogoBytes, 'L'));
}

// A fault that root could simply ignore proves nothing: `path` must refuse a new entry (a directory) or
// writing (a file) now.
QString refusesChanges(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return QStringLiteral("%1 is missing").arg(QString::fromStdString(path));
    if (S_ISDIR(st.st_mode)) {
        const std::string probe = path + "/.probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return {};
        ::close(fd);
        ::unlink(probe.c_str());
    } else {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0)
            return {};
        ::close(fd);
    }
    return QStringLiteral("%1 still accepts changes (running as uid %2)")
        .arg(QString::fromStdString(path))
        .arg(::geteuid());
}

using Injector = std::function<void(TestSite&, Fault&)>;

Injector readOnlyMount(const char* dir) {
    return [dir](TestSite& t, Fault& f) {
        const std::string path = t.path(dir).toStdString();
        QDir().mkpath(t.path(dir));
        f.m_mount = std::make_unique<ScratchMount>(ScratchMount::Kind::ReadOnlyBind, path);
        if (!f.m_mount->mounted())
            f.skip = QString::fromStdString(f.m_mount->error());
        else
            f.skip = refusesChanges(path);
    };
}

Injector immutable(const char* entry) {
    return [entry](TestSite& t, Fault& f) {
        const std::string path = t.path(entry).toStdString();
        if (!QFileInfo::exists(t.path(entry)))
            QDir().mkpath(t.path(entry));
        f.m_flag = std::make_unique<ImmutableFlag>(path);
        if (!f.m_flag->set())
            f.skip = QString::fromStdString(f.m_flag->error());
        else
            f.skip = refusesChanges(path);
    };
}

Injector permissionBits(const char* dir) {
    return [dir](TestSite& t, Fault& f) {
        const QString path = t.path(dir);
        QDir().mkpath(path);
        ::chmod(path.toLocal8Bit().constData(), 0555);
        f.m_mend = [path] { ::chmod(path.toLocal8Bit().constData(), 0755); };
        f.skip = refusesChanges(path.toStdString());
    };
}

// The whole folder on a tmpfs just big enough for what it holds, so that the logo's copy cannot fit; mended
// by making the tmpfs larger.
void diskFull(TestSite& t, Fault& f) {
    const std::string root = t.root().toStdString();
    f.m_disk = std::make_unique<ScratchMount>(ScratchMount::Kind::Tmpfs, root, "64m");
    if (!f.m_disk->mounted()) {
        f.skip = QString::fromStdString(f.m_disk->error());
        return;
    }
    layOut(t);
    struct statvfs fs;
    ::statvfs(root.c_str(), &fs);
    const unsigned long long used = (fs.f_blocks - fs.f_bfree) * fs.f_frsize;
    if (!f.m_disk->resize(std::to_string(used + kLogoBytes / 2))) {
        f.skip = QString::fromStdString(f.m_disk->error());
        return;
    }
    ScratchMount* mount = f.m_disk.get();
    f.m_mend = [mount, used] { mount->resize(std::to_string(used + 16 * kLogoBytes)); };
}

void directoryAtLogoTarget(TestSite& t, Fault& f) {
    const QString path = t.path("FotoNew/logo.gif");
    QDir().mkpath(path);
    f.m_mend = [path] { QDir(path).removeRecursively(); };
}

Injector fotoOldPresent(std::function<void(const QString&)> make) {
    return [make](TestSite& t, Fault& f) {
        make(t.path("Foto-Old"));
        // Moved out of the folder, as the error box asks.
        const QString aside = t.root() + QStringLiteral("-Foto-Old-aside");
        f.m_mend = [old = t.path("Foto-Old"), aside] {
            QVERIFY(::rename(old.toLocal8Bit(), aside.toLocal8Bit()) == 0);
        };
    };
}

struct FailureCase {
    const char* name;
    Injector inject;
    QString boxHas; // in the one error box
    QString logHas; // in the log (empty: nothing particular)
};

const QString kNotSwapped = QStringLiteral("so the directories were not swapped");

std::vector<FailureCase> failureCases() {
    return {
        {"picture directory read-only (read-only bind mount)", readOnlyMount("Foto"), kNotSwapped,
         "Read-only file system"},
        {"picture directory immutable", immutable("Foto"), kNotSwapped, "Operation not permitted"},
        {"picture directory without write permission", permissionBits("Foto"), kNotSwapped,
         "Permission denied"},
        {"FotoNew left by an earlier run, read-only (read-only bind mount)", readOnlyMount("FotoNew"),
         kNotSwapped, "Read-only file system"},
        {"FotoNew left by an earlier run, immutable", immutable("FotoNew"), kNotSwapped,
         "Operation not permitted"},
        {"one picture immutable", immutable("Foto/b.jpg"), kNotSwapped, "Operation not permitted"},
        {"the data folder read-only: FotoNew cannot be made", readOnlyMount(""), "Read-only file system", {}},
        {"the logo's target name taken by a directory", directoryAtLogoTarget, kNotSwapped, "Is a directory"},
        {"no space left for the logo's copy", diskFull, kNotSwapped, "No space left on device"},
        {"Foto-Old present as an empty directory",
         fotoOldPresent([](const QString& p) { QDir().mkpath(p); }),
         "Foto-Old already exists",
         {}},
        {"Foto-Old present as a file",
         fotoOldPresent([](const QString& p) {
             QFile file(p);
             QVERIFY(file.open(QIODevice::WriteOnly));
         }),
         "Foto-Old already exists",
         {}},
    };
}

} // namespace

class FailureTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failingRunLosesNothingAndSaysSo_data();
    void failingRunLosesNothingAndSaysSo();
};

void FailureTest::initTestCase() {
    ScratchMount::isolate();
}

void FailureTest::failingRunLosesNothingAndSaysSo_data() {
    QTest::addColumn<int>("index");
    const auto cases = failureCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

void FailureTest::failingRunLosesNothingAndSaysSo() {
    QFETCH(int, index);
    const FailureCase c = failureCases()[std::size_t(index)];
    TestSite t;
    layOut(t);
    Fault fault;
    c.inject(t, fault);
    if (!fault.skip.isEmpty())
        QSKIP(qPrintable(QStringLiteral("this machine cannot make the fault: ") + fault.skip));
    const bool hadOld = QFileInfo(t.path("Foto-Old")).isSymLink() || QFileInfo::exists(t.path("Foto-Old"));
    const SiteCensus census(t.root().toStdString(), kNamed, "logo.gif", "area.jpg");

    TfMain* w = &t.open();
    QVERIFY2(t.boxes.empty(), qPrintable(t.boxes.empty() ? QString() : t.boxes[0].text));
    t.pressStart();
    const QString log = t.log().join(QLatin1Char('\n'));
    QCOMPARE(t.boxes.size(), std::size_t(1));
    QVERIFY2(t.boxes[0].text.contains(c.boxHas), qPrintable(t.boxes[0].text));
    QVERIFY2(log.contains(c.logHas), qPrintable(log));
    QVERIFY(w->panGood->isHidden());
    QVERIFY2(QFileInfo(t.path("Foto")).isDir(), "the picture directory was renamed although the run failed");
    if (!hadOld)
        QVERIFY2(!QFileInfo::exists(t.path("Foto-Old")), "Foto-Old was made although the run failed");
    const QStringList lost = census.nothingLost();
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1Char('\n'))));

    fault.mend();
    t.closeWindow();
    t.boxes.clear();
    w = &t.open();
    t.pressStart();
    QVERIFY2(t.boxes.empty(), qPrintable(t.boxes.empty() ? QString() : t.boxes[0].text));
    QVERIFY(!w->panGood->isHidden());
    const QStringList problems = census.finished();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

QTEST_MAIN(FailureTest)
#include "failureTest.moc"
