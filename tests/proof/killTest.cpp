// Kill and restart: the tool is ended with SIGKILL at moments spread over a whole run and at the moments a
// timer can hardly hit (during the logo copy, between the two renames, right after them), started again and
// left to finish; no picture may be lost, duplicated, changed or left behind. scripts/killtest runs the same
// rounds by the hundred.
#include "killSite.h"
#include "support/listCompare.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class KillTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killAndRestart_data();
    void killAndRestart();

private:
    QTemporaryDir m_work;
    std::unique_ptr<KillSite> m_site;
    double m_fullRun = 0;
};

void KillTest::initTestCase() {
    QVERIFY(m_work.isValid());
    KillSite::Options options;
    options.records = 2000;
    m_site = std::make_unique<KillSite>(m_work.path().toStdString(), NIMBREL_AUTORUN_PATH,
                                        NIMBREL_KILLPOINT_PATH, options);
    m_fullRun = m_site->measureFullRun();
    qInfo("an uninterrupted run of %d picture files takes %.3f s", m_site->pictureFiles(), m_fullRun);
}

void KillTest::killAndRestart_data() {
    QTest::addColumn<double>("delay");
    QTest::addColumn<QString>("hook");
    // A new seed every run, printed, so that a round that failed can be repeated with NIMBREL_KILL_SEED.
    const quint32 seed = qEnvironmentVariableIsSet("NIMBREL_KILL_SEED")
                             ? quint32(qEnvironmentVariableIntValue("NIMBREL_KILL_SEED"))
                             : QRandomGenerator::system()->generate();
    qInfo("kill delays from seed %u", seed);
    QRandomGenerator random(seed);
    const char* thirds[] = {"first third", "second third", "last third"};
    for (int i = 0; i < 3; ++i) {
        const double delay = m_fullRun * (i + random.generateDouble()) / 3;
        QTest::addRow("after %.3f s, in the run's %s", delay, thirds[i]) << delay << QString();
    }
    QTest::newRow("logo copied to its temporary file, not yet in place") << 0.0 << "copy-flushed:1";
    QTest::newRow("between the two renames") << 0.0 << "rename-dir:2";
    QTest::newRow("right after both renames") << 0.0 << "rename-dir-done:2";
}

void KillTest::killAndRestart() {
    QFETCH(double, delay);
    QFETCH(QString, hook);
    const KillOutcome outcome = m_site->round({QTest::currentDataTag(), delay, hook.toStdString()});
    qInfo("killed: %s (%s); second start: %s", outcome.killed ? "yes" : "no", outcome.phase.c_str(),
          outcome.secondEnd.c_str());
    QVERIFY2(outcome.held(), qPrintable(outcome.problems.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY2(outcome.untruths.isEmpty(), qPrintable(outcome.untruths.join(QLatin1Char('\n'))));
    if (!hook.isEmpty())
        QVERIFY2(outcome.killed, qPrintable(QStringLiteral("the kill at %1 never came: %2")
                                                .arg(hook, QString::fromStdString(outcome.firstEnd))));
}

QTEST_GUILESS_MAIN(KillTest)
#include "killTest.moc"
