// The window as the operator first sees it, the log's line format, and closing.
#include "progressBar.h"
#include "testSite.h"

#include <QFrame>
#include <QLabel>
#include <QRegularExpression>

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void partsHaveTheirPlacesAndStates_data();
    void partsHaveTheirPlacesAndStates();
    void windowSettings();
    void addInfoFormat();
    void addInfoUsesTheLocaleSeparator();
    void closing_data();
    void closing();
    void closingIsRefusedWhileARunWorks();
};

void WindowTest::partsHaveTheirPlacesAndStates_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("progress bar") << "edProgres" << QRect(8, 2, 557, 11) << true << false;
    QTest::newRow("log") << "edInfo" << QRect(8, 16, 557, 197) << true << false;
    QTest::newRow("Start") << "btnRun" << QRect(208, 220, 159, 25) << false << false;
    QTest::newRow("success panel") << "panGood" << QRect(140, 60, 293, 105) << true << true;
}

void WindowTest::partsHaveTheirPlacesAndStates() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(bool, enabled);
    QFETCH(bool, hidden);
    TestSite t; // no database: nothing enables Start
    TfMain& w = t.open();
    auto* part = w.findChild<QWidget*>(name);
    QVERIFY2(part, qPrintable(name));
    QCOMPARE(part->geometry(), geometry);
    QCOMPARE(part->isEnabled(), enabled);
    QCOMPARE(part->isHidden(), hidden);
}

void WindowTest::windowSettings() {
    TestSite t;
    TfMain& w = t.open();
    QCOMPARE(w.objectName(), QStringLiteral("fMain"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Vardun - Nimbrel"));
    QCOMPARE(w.size(), QSize(573, 252));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(w.palette().color(QPalette::Window), QColor(255, 215, 174));
    QCOMPARE(w.font().pixelSize(), 11);
    QVERIFY(w.findChild<QObject*>(QStringLiteral("XPManifest1")));

    QCOMPARE(w.btnRun->text(), QStringLiteral("Start"));
    QCOMPARE(w.btnRun->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(w.btnRun->nextInFocusChain() == w.btnRun, false);
    QCOMPARE(w.edInfo->isReadOnly(), true);
    QCOMPARE(w.edInfo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(w.edInfo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QCOMPARE(w.edProgres->minimum(), 0);
    QCOMPARE(w.edProgres->maximum(), 100);
    QCOMPARE(w.edProgres->position(), 0);
    QCOMPARE(w.edProgres->framed(), true);
    QCOMPARE(w.edProgres->contrast(), 64);
    QCOMPARE(w.edProgres->filledWidth(), 0);

    QCOMPARE(w.RxLabel1->text(), QStringLiteral("Copy successful !"));
    QCOMPARE(w.RxLabel1->font().bold(), true);
    QCOMPARE(w.RxLabel1->font().pixelSize(), 23);
    QCOMPARE(w.RxLabel1->parentWidget(), w.panGood);
    QCOMPARE(w.RxLabel1->pos(), QPoint(40, 36));
    QVERIFY(w.RxLabel1->width() >= 206 && w.RxLabel1->height() >= 29);
    QVERIFY2(w.RxLabel1->width() >= w.RxLabel1->fontMetrics().horizontalAdvance(w.RxLabel1->text()),
             "the caption is never clipped");
    QVERIFY(w.panGood->rect().contains(w.RxLabel1->geometry()));
    QCOMPARE(w.panGood->palette().color(QPalette::Window), QColor(255, 215, 174));
}

void WindowTest::addInfoFormat() {
    TestSite t;
    TfMain& w = t.open();
    w.edInfo->clear();
    w.AddInfo(QString());
    w.AddInfo(QStringLiteral("first"));
    w.AddInfo(QStringLiteral("first"));
    w.AddInfo(QStringLiteral("  spaced  message!!! "));
    w.flushLog();
    const QStringList lines = w.edInfo->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    const QRegularExpression stamp(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d - "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(lines[0].mid(8), QStringLiteral(" - "));
    QCOMPARE(lines[1].mid(11), QStringLiteral("first"));
    QCOMPARE(lines[2].mid(11), QStringLiteral("first"));
    QCOMPARE(lines[3].mid(11), QStringLiteral("  spaced  message!!! "));
}

void WindowTest::addInfoUsesTheLocaleSeparator() {
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("fi_FI")));
    TestSite t;
    TfMain& w = t.open();
    w.AddInfo(QStringLiteral("x"));
    QLocale::setDefault(before);
    const QString last = t.log().isEmpty() ? QString() : w.edInfo->toPlainText().split(QLatin1Char('\n')).last();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d - x$")).match(last).hasMatch(),
             qPrintable(last));
}

void WindowTest::closing_data() {
    QTest::addColumn<int>("state"); // 0 never opened, 1 open, 2 opened and closed again
    QTest::newRow("connection never opened") << 0;
    QTest::newRow("connection open") << 1;
    QTest::newRow("connection already closed") << 2;
}

void WindowTest::closing() {
    QFETCH(int, state);
    TestSite t;
    t.standard({"a"});
    TfMain& w = t.open(); // the inspection leaves the connection open
    QVERIFY(D->myCon.connected());
    if (state == 0) {
        D->tFoto.close();
        D->myCon.close();
        D->myCon.setConnectionString(std::string());
    } else if (state == 2) {
        D->myCon.close();
    }
    QVERIFY(w.close());
    QVERIFY(!D->myCon.connected());
    QVERIFY(t.boxes.empty());
}

void WindowTest::closingIsRefusedWhileARunWorks() {
    TestSite t;
    std::vector<jetwrite::Value> names;
    for (int i = 0; i < 300; ++i) {
        names.emplace_back("p" + std::to_string(i));
        t.file("Foto/p" + std::to_string(i) + ".jpg");
    }
    t.standard(names);
    TfMain& w = t.open();
    // The close request arrives while the run lets the window handle its events.
    QMetaObject::invokeMethod(&w, [&w] { w.close(); }, Qt::QueuedConnection);
    t.pressStart();
    QVERIFY(w.isVisible());
    QVERIFY(!w.panGood->isHidden());
    QVERIFY(t.log().join('\n').contains(QStringLiteral("still running")));
    QVERIFY(w.close());
}

QTEST_MAIN(WindowTest)
#include "windowTest.moc"
