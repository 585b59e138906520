// The layer's reader against libmdb on every seed of the fuzzer: the files written whole must be read by
// both and read the same; of the damaged copies, whatever the layer reads must be what libmdb reads.
#include "fuzzSeeds.h"
#include "oracle.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class JetOracleTest : public QObject {
    Q_OBJECT

private slots:
    void fuzzSeeds();
};

void JetOracleTest::fuzzSeeds() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFuzzSeeds(dir.path().toStdString());
    const QStringList seeds = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QVERIFY(seeds.size() > 100);

    QStringList differences;
    int whole = 0;
    for (const QString& seed : seeds) {
        const bool sound = !seed.contains('-');
        whole += sound ? 1 : 0;
        const std::string difference = oracle::differences(
            dir.filePath(seed).toStdString(), sound ? oracle::Expect::Sound : oracle::Expect::MaybeDamaged);
        if (!difference.empty())
            differences << QString::fromStdString(difference);
    }
    QVERIFY(whole >= 10);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
}

QTEST_GUILESS_MAIN(JetOracleTest)
#include "jetOracleTest.moc"
