// cmake --install --strip into a temporary prefix, as the README tells an administrator: exactly the
// programs, the documents and the man page, stripped and without RPATH, and a nimbrel-deploy that finds the
// tool installed beside it.
#include "deployFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs the private slots in the order declared here, after initTestCase; every slot checks
// the one install that initTestCase made under m_prefix.
class InstallTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installsExactlyThis();
    void programs_data();
    void programs();
    void documents();
    void deployFindsTheInstalledTool();

private:
    // Owns the directory that holds the prefix, so the installed tree goes away with the test
    // object.
    QTemporaryDir m_tmp;
    QString m_prefix;
};

void InstallTest::initTestCase() {
    QVERIFY(m_tmp.isValid());
    m_prefix = m_tmp.path() + "/prefix";
    // The install runs once for all slots; if it fails, initTestCase fails and Qt Test runs none
    // of the other slots.
    const CommandRun install =
        runCommand(NIMBREL_CMAKE, {"--install", NIMBREL_BUILD_DIR, "--prefix", m_prefix, "--strip"});
    QVERIFY2(install.finished && install.exitCode == 0, install.describe());
}

void InstallTest::installsExactlyThis() {
    QStringList expected;
    for (const InstalledFile& file : kInstalledFiles)
        expected << QString("%1 %2").arg(file.path).arg(file.mode, 4, 8, QLatin1Char('0'));
    QStringList found;
    // Neither list is sorted before QCOMPARE, so kInstalledFiles must list the paths in the order
    // that snapshot yields them.
    for (const auto& [path, entry] : snapshot(m_prefix)) {
        // Directories are skipped: only files, with their modes, must match.
        if (entry.type == 'd')
            continue;
        found << QString("%1 %2").arg(path).arg(entry.mode, 4, 8, QLatin1Char('0'));
    }
    QCOMPARE(found, expected);
}

void InstallTest::programs_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("the tool") << "lib/nimbrel/Nimbrel";
    QTest::newRow("nimbrel-deploy") << "bin/nimbrel-deploy";
}

void InstallTest::programs() {
    QFETCH(QString, path);
    const CommandRun sections = runCommand("readelf", {"--section-headers", "--wide", m_prefix + "/" + path});
    QVERIFY2(sections.finished && sections.exitCode == 0, sections.describe());
    // Any .symtab or .debug_ section header left in the readelf output counts as not stripped.
    QVERIFY2(!sections.out.contains(".symtab") && !sections.out.contains(".debug_"), "not stripped");
    const CommandRun dynamic = runCommand("readelf", {"--dynamic", m_prefix + "/" + path});
    QVERIFY2(dynamic.finished && dynamic.exitCode == 0, dynamic.describe());
    // Neither kind of search path may be in the dynamic section; on failure the whole dynamic
    // listing is shown.
    QVERIFY2(!dynamic.out.contains("RPATH") && !dynamic.out.contains("RUNPATH"), dynamic.out.constData());
}

void InstallTest::documents() {
    const QString doc = m_prefix + "/share/doc/nimbrel/";
    QCOMPARE(readFile(doc + "README.md"), readFile(NIMBREL_SOURCE_DIR "/README.md"));
    QCOMPARE(readFile(doc + "copyright"), readFile(NIMBREL_SOURCE_DIR "/packaging/copyright"));
    // The changelog is installed gzipped under Debian's name; gzip -dc writes it to stdout so it
    // can be compared with the source file.
    const CommandRun changelog = runCommand("gzip", {"-dc", doc + "changelog.Debian.gz"});
    QVERIFY2(changelog.finished && changelog.exitCode == 0, changelog.describe());
    QCOMPARE(changelog.out, readFile(NIMBREL_SOURCE_DIR "/packaging/changelog"));
    const CommandRun man = runCommand("gzip", {"-dc", m_prefix + "/share/man/man1/nimbrel-deploy.1.gz"});
    QVERIFY2(man.finished && man.exitCode == 0, man.describe());
    // The header must carry the title, section 1, an empty date and a source field naming the
    // build's version; only the first 80 bytes are shown on failure.
    QVERIFY2(man.out.startsWith(".TH NIMBREL-DEPLOY 1 \"\" \"nimbrel " NIMBREL_VERSION "\""),
             man.out.left(80));
}

void InstallTest::deployFindsTheInstalledTool() {
    checkDeployFrom(m_prefix);
}

QTEST_GUILESS_MAIN(InstallTest)
#include "installTest.moc"
