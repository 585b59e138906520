// The README's commands for undoing a run, run exactly as they stand on a finished site: afterwards the
// picture directory is what it was before the run, entry for entry and byte for byte.
#include "support/listCompare.h"
#include "support/testSite.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Every entry below `dir`: relative name, then its kind and its content or link target.
QStringList snapshot(const QString& dir) {
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString entry = path.mid(dir.size() + 1) + QLatin1String(" | ");
        if (info.isSymLink()) {
            entry += QLatin1String("link to ") + info.symLinkTarget();
        } else if (info.isDir()) {
            entry += QLatin1String("directory");
        } else {
            QFile file(path);
            entry += file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toHex())
                                                    : QStringLiteral("unreadable");
        }
        entries << entry;
    }
    entries.sort();
    return entries;
}

// The shell block under the README's "Undoing a run" heading.
QString undoCommands() {
    QFile readme(QStringLiteral(NIMBREL_README_PATH));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const QRegularExpression block(QStringLiteral("## Undoing a run\\n.*?```sh\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    return block.match(text).captured(1);
}

} // namespace

class UndoTest : public QObject {
    Q_OBJECT
private slots:
    void readmeCommandsPutTheFolderBack();
};

void UndoTest::readmeCommandsPutTheFolderBack() {
    QString commands = undoCommands();
    QVERIFY2(commands.startsWith(QStringLiteral("cd /srv/site\n")), qPrintable(commands));
    QVERIFY2(!commands.contains(QLatin1Char('*')), "no glob: a million names do not fit a command line");

    TestSite t;
    t.standard({"a", "b", "-dash", "with space", "missing"}, {"logo.gif", "area.jpg"});
    for (const char* name : {"Foto/a.jpg", "Foto/aB.jpg", "Foto/b.jpg", "Foto/bB.jpg", "Foto/-dash.jpg",
                             "Foto/-dashB.jpg", "Foto/with space.jpg", "Foto/old.jpg", "Foto/.hidden",
                             "Foto/logo.gif", "Foto/area.jpg", "Foto/sub/inner.jpg"})
        t.file(name);
    QVERIFY(QFile::link(QStringLiteral("a.jpg"), t.path("Foto/linked.jpg")));
    const QStringList before = snapshot(t.path("Foto"));

    TfMain& w = t.open();
    t.pressStart();
    QVERIFY(!w.panGood->isHidden());
    t.closeWindow();
    QVERIFY(snapshot(t.path("Foto")) != before);

    commands.replace(QStringLiteral("/srv/site"), t.root());
    QProcess shell;
    shell.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), commands});
    QVERIFY(shell.waitForFinished(60000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QCOMPARE(snapshot(t.path("Foto")), before);
    QVERIFY(!QFileInfo::exists(t.path("Foto-Old")));
}

QTEST_MAIN(UndoTest)
#include "undoTest.moc"
