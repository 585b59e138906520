// The Debian package built with CPack from this build, as an administrator gets it: its name and control
// fields (dependencies from dpkg-shlibdeps), its contents as dpkg-deb lists them, nimbrel-deploy run from the
// extracted package, and lintian's verdict (no error) when lintian is installed.
#include "deployFixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads one control field from the package; any failure gives an empty string, which then fails
// the comparison it is used in. trimmed drops the trailing newline that dpkg-deb prints.
QString field(const QString& deb, const QString& name) {
    const CommandRun run = runCommand("dpkg-deb", {"--field", deb, name});
    return run.finished && run.exitCode == 0 ? QString::fromUtf8(run.out).trimmed() : QString();
}

} // namespace

// All slots work on the single .deb that initTestCase builds into m_tmp.
class PackageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nameAndFields();
    void contents();
    void deployFromTheExtractedPackage();
    void lintianFindsNoError();

private:
    QTemporaryDir m_tmp;
    QString m_deb;
};

void PackageTest::initTestCase() {
    QVERIFY(m_tmp.isValid());
    const CommandRun cpack =
        runCommand(NIMBREL_CPACK, {"--config", NIMBREL_BUILD_DIR "/CPackConfig.cmake", "-B", m_tmp.path()});
    QVERIFY2(cpack.finished && cpack.exitCode == 0, cpack.describe());
    const QStringList debs = QDir(m_tmp.path()).entryList({"*.deb"}, QDir::Files);
    // Exactly one package must come out, or it would be unclear which one the slots should check.
    QCOMPARE(debs.size(), 1);
    m_deb = m_tmp.path() + "/" + debs.first();
    qInfo("%s: %lld bytes, installed size %s KiB", qPrintable(debs.first()), QFileInfo(m_deb).size(),
          qPrintable(field(m_deb, "Installed-Size")));
}

void PackageTest::nameAndFields() {
    // The version is the project's with the Debian revision the changelog's latest entry gives.
    const QRegularExpression head("^nimbrel \\(([^)]+)\\) ");
    const auto match = head.match(QString::fromUtf8(readFile(NIMBREL_SOURCE_DIR "/packaging/changelog")));
    QVERIFY(match.hasMatch());
    const QString version = match.captured(1);
    QVERIFY2(version.startsWith(NIMBREL_VERSION "-"), qPrintable(version));
    const CommandRun arch = runCommand("dpkg", {"--print-architecture"});
    const QString architecture = QString::fromUtf8(arch.out).trimmed();
    // The file name must follow name_version_architecture.deb, with the architecture that dpkg
    // reports on this host; if dpkg fails, the architecture is empty and this comparison fails.
    QCOMPARE(QFileInfo(m_deb).fileName(), QString("nimbrel_%1_%2.deb").arg(version, architecture));

    QCOMPARE(field(m_deb, "Package"), QString("nimbrel"));
    QCOMPARE(field(m_deb, "Version"), version);
    QCOMPARE(field(m_deb, "Architecture"), architecture);
    QCOMPARE(field(m_deb, "Section"), QString("web"));
    QCOMPARE(field(m_deb, "Priority"), QString("optional"));
    // A name, one space, then an address in angle brackets with a single @ and no blanks.
    QVERIFY2(field(m_deb, "Maintainer").contains(QRegularExpression("^.+ <[^ @]+@[^ @]+>$")),
             qPrintable(field(m_deb, "Maintainer")));
    const QString description = field(m_deb, "Description");
    // trimmed removed the final newline, so three newlines mean a synopsis line plus at least
    // three continuation lines.
    QVERIFY2(description.count('\n') >= 3, qPrintable(description)); // a synopsis and a long description
    // Found by dpkg-shlibdeps in the programs, not written by hand.
    const QString depends = field(m_deb, "Depends");
    // The space after each name means it must stand whole, followed by its version constraint, and
    // not as the start of a longer package name.
    for (const char* library : {"libc6 ", "libqt6core6 ", "libqt6gui6 ", "libqt6widgets6 ", "libstdc++6 "})
        QVERIFY2(depends.contains(library), qPrintable(depends));
    // The database layer reads Jet files itself: mdbtools is for the tests alone.
    QVERIFY2(!depends.contains("libmdb"), qPrintable(depends));
}

void PackageTest::contents() {
    const CommandRun list = runCommand("dpkg-deb", {"--contents", m_deb});
    QVERIFY2(list.finished && list.exitCode == 0, list.describe());
    QStringList found;
    // Each line reads like tar -tv output: mode, owner/group, size, date, time and path, so the
    // path is the last column.
    for (const QString& line : QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(' ', Qt::SkipEmptyParts);
        QVERIFY2(columns.size() >= 6, qPrintable(line));
        QCOMPARE(columns[1], QString("root/root"));
        // Directory entries are left out, just as the install test skips them.
        if (!columns[0].startsWith('d'))
            found << columns[0] + " " + columns.last();
    }
    QStringList expected;
    for (const InstalledFile& file : kInstalledFiles)
        expected << QString(file.mode == 0755 ? "-rwxr-xr-x ./usr/%1" : "-rw-r--r-- ./usr/%1").arg(file.path);
    // Both lists are sorted because dpkg-deb need not list entries in kInstalledFiles's order.
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void PackageTest::deployFromTheExtractedPackage() {
    const QString root = m_tmp.path() + "/extracted";
    const CommandRun extract = runCommand("dpkg-deb", {"--extract", m_deb, root});
    QVERIFY2(extract.finished && extract.exitCode == 0, extract.describe());
    // The extracted usr tree serves as the prefix, so the same deploy check as for cmake --install
    // applies.
    checkDeployFrom(root + "/usr");
}

void PackageTest::lintianFindsNoError() {
    const CommandRun version = runCommand("lintian", {"--version"});
    if (!version.finished || version.exitCode != 0)
        QSKIP("lintian is not installed (scripts/setup --package installs it)");
    // --allow-root lets lintian run under a root test run; --display-info adds the I: tags to the
    // printed report.
    const CommandRun lintian = runCommand("lintian", {"--allow-root", "--display-info", m_deb});
    for (const QByteArray& line : lintian.out.split('\n'))
        if (!line.isEmpty())
            qInfo("%s", line.constData());
    QVERIFY2(lintian.finished && lintian.exitCode == 0, lintian.describe());
    // Error tags begin a line with "E: ", so both the first line and every line after a newline
    // are checked.
    QVERIFY2(!lintian.out.contains("\nE: ") && !lintian.out.startsWith("E: "), lintian.out.constData());
}

QTEST_GUILESS_MAIN(PackageTest)
#include "packageTest.moc"
