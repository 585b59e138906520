// The window as the operator first sees it, the log's line format and look, saving the log, and closing.
#include "support/listCompare.h"
#include "support/testSite.h"
#include "ui/fileChooser.h"
#include "ui/progressBar.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <cmath>

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor& colour) {
    // The curve turns a 0 to 1 channel into linear light: at or below the threshold it scales
    // linearly, above it follows the power curve. The weights add up to 1, so white gives
    // luminance 1.0 and black gives 0.
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // Adding 0.05 keeps the ratio finite when one colour is black. White against black gives (1 +
    // 0.05) / (0 + 0.05) = 21, and equal colours give 1. The order of the arguments does not
    // change the result.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between any pixel of `area` in the widget's picture and the colour behind the text.
double textContrast(QWidget* widget, const QColor& background) {
    // The whole widget is grabbed, so any pixel drawn in it counts, including the frame and the
    // background.
    const QImage image = widget->grab().toImage();
    // The search starts at 1, the lowest ratio there is. A widget that shows only its background
    // colour therefore returns 1, and one dark glyph pixel is enough to raise the result.
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

// Only six roles are set. Every other role keeps what a default-constructed QPalette gives, so the
// light text on dark bases is what a widget gets unless it sets its own colours.
QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(45, 45, 45));
    dark.setColor(QPalette::ButtonText, Qt::white);
    return dark;
}

} // namespace

// Each private slot is a test function, and QTEST_MAIN runs them in declaration order. A slot
// ending in _data fills a table for the slot of the same name, which then runs once per row and
// reads the row with QFETCH.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void partsHaveTheirPlacesAndStates_data();
    void partsHaveTheirPlacesAndStates();
    void windowSettings();
    void addInfoFormat();
    void addInfoUsesTheLocaleSeparator();
    void logIsLegibleUnderAnyDesktopPalette_data();
    void logIsLegibleUnderAnyDesktopPalette();
    void everyLineIsOnScreenBeforeABoxShows();
    void savingTheLog_data();
    void savingTheLog();
    void aFailedSaveShowsTheErrorBox();
    void closing_data();
    void closing();
    void closingDuringARunAsksWhetherToStop();
    void keyboardReachesTheLogAndStart();
    void enterPressesStart();
    void successPanelGoesOnClickOrEscape_data();
    void successPanelGoesOnClickOrEscape();
    void legibleUnderADarkPalette();
    void wholeWindowOnTheScreen();
    void startUpBoxComesOverTheShownWindow();
};

// Geometries are relative to each part's parent. Start is expected disabled because the site has
// no database, and the success panel starts hidden.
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
    // The lookup is checked, with the object name as the message, before the pointer is used, so a
    // renamed part fails here rather than crashing.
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
    // Equal minimum and maximum sizes make the window fixed, so it cannot be resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    // Only the close button may be offered: minimize and maximize must both be absent.
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(w.palette().color(QPalette::Window), QColor(255, 215, 174));
    QCOMPARE(w.font().pixelSize(), 11);
    // Only the presence of an object with this name is checked, not its type.
    QVERIFY(w.findChild<QObject*>(QStringLiteral("XPManifest1")));

    QCOMPARE(w.btnRun->text(), QStringLiteral("Start"));
    QCOMPARE(w.btnRun->cursor().shape(), Qt::PointingHandCursor);
    // Start must not be the only stop in the focus chain, or Tab would have nowhere to go.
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
    // The label's width is compared with the rendered width of its own text, so a larger font or a
    // longer caption that would be cut off fails here.
    QVERIFY2(w.RxLabel1->width() >= w.RxLabel1->fontMetrics().horizontalAdvance(w.RxLabel1->text()),
             "the caption is never clipped");
    QVERIFY(w.panGood->rect().contains(w.RxLabel1->geometry()));
    QCOMPARE(w.panGood->palette().color(QPalette::Window), QColor(255, 215, 174));
}

// Four calls, one with an empty message and two identical, must give four lines. The log neither
// drops duplicates nor trims the spaces and punctuation a message carries.
void WindowTest::addInfoFormat() {
    TestSite t;
    TfMain& w = t.open();
    w.edInfo->clear();
    w.AddInfo(QString());
    w.AddInfo(QStringLiteral("first"));
    w.AddInfo(QStringLiteral("first"));
    w.AddInfo(QStringLiteral("  spaced  message!!! "));
    w.flushLog();
    // The lines are read only after flushLog. The text is split on '\n', so a trailing newline
    // would add an empty fifth element and fail the size check.
    const QStringList lines = QString::fromStdString(w.logLines().text()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    // The stamp takes hours 00–23 and minutes and seconds 00–59, followed by " - ". "HH:MM:SS - "
    // is 11 characters, so mid(11) leaves the message: "09:05:07 - first" gives "first".
    const QRegularExpression stamp(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d - "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    // For the empty message the line ends right after the separator: mid(8) is " - " and nothing
    // more.
    QCOMPARE(lines[0].mid(8), QStringLiteral(" - "));
    QCOMPARE(lines[1].mid(11), QStringLiteral("first"));
    QCOMPARE(lines[2].mid(11), QStringLiteral("first"));
    QCOMPARE(lines[3].mid(11), QStringLiteral("  spaced  message!!! "));
}

void WindowTest::addInfoUsesTheLocaleSeparator() {
    const QLocale before;
    // Setting the default locale to Finnish before the window is built shows that the stamp's
    // separator comes from the locale and is not fixed to ':'.
    QLocale::setDefault(QLocale(QStringLiteral("fi_FI")));
    TestSite t;
    TfMain& w = t.open();
    w.AddInfo(QStringLiteral("x"));
    // The default is restored before any check runs, so a failing check cannot leave fi_FI in
    // place for later tests.
    QLocale::setDefault(before);
    // When the log is empty the match runs on an empty string and fails with that text, instead of
    // calling last() on an empty list.
    const QString last = t.log().isEmpty()
                             ? QString()
                             : QString::fromStdString(w.logLines().text()).split(QLatin1Char('\n')).last();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d - x$")).match(last).hasMatch(),
             qPrintable(last));
}

void WindowTest::logIsLegibleUnderAnyDesktopPalette_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("the platform's palette") << false;
    QTest::newRow("a dark desktop palette") << true;
}

void WindowTest::logIsLegibleUnderAnyDesktopPalette() {
    // The log's background is fixed, so its text colour is too: black on white, whatever the desktop says.
    QFETCH(bool, dark);
    // The desktop palette is saved before the dark row replaces it, so the guard below can put it
    // back on every exit, including a failed check.
    const QPalette desktop = QApplication::palette();
    if (dark) {
        QPalette night = desktop;
        for (const auto role : {QPalette::Base, QPalette::Window, QPalette::Button})
            night.setColor(role, QColor(30, 30, 30));
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            night.setColor(role, QColor(230, 230, 230));
        QApplication::setPalette(night);
    }
    const auto restore = qScopeGuard([&desktop] { QApplication::setPalette(desktop); });
    TestSite t;
    TfMain& w = t.open();
    w.AddInfo(QStringLiteral("WWWWWWWWWWWWWWWWWWWW"));
    w.flushLog();
    // All three colour groups are checked, so the log stays black on white while the window is
    // inactive or disabled too.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(w.edInfo->palette().color(group, QPalette::Base), QColor(Qt::white));
        QCOMPARE(w.edInfo->palette().color(group, QPalette::Text), QColor(Qt::black));
    }
    QCOMPARE(w.edInfo->font().pixelSize(), 11);
    QCOMPARE(w.edInfo->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(w.edInfo->focusPolicy(), Qt::StrongFocus); // Tab reaches it

    const QImage shown = w.edInfo->viewport()->grab().toImage();
    // The bottom-right pixel, away from the text, shows the painted background is white whatever
    // the application palette is.
    QCOMPARE(QColor(shown.pixel(shown.width() - 1, shown.height() - 1)), QColor(Qt::white));
    // qGray ranges from 0 to 255. A row of W glyphs must give at least one pixel darker than 60,
    // which shows the text is really drawn dark.
    int darkest = 255;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            darkest = std::min(darkest, qGray(shown.pixel(x, y)));
    QVERIFY2(darkest < 60, qPrintable(QStringLiteral("the darkest text pixel is %1 of 255").arg(darkest)));
}

void WindowTest::everyLineIsOnScreenBeforeABoxShows() {
    TestSite t;
    t.standard({"a"});
    t.file("Foto/a.jpg");
    t.file("Foto-Old/x.jpg"); // Start ends in an error box
    TfMain& w = t.open();
    // The 200 lines come before the run's own lines, so the newest index is at least 200 once the
    // box appears.
    for (int i = 0; i < 200; ++i)
        w.AddInfo(QStringLiteral("line %1").arg(i));
    qsizetype lastShown = -1;
    qsizetype newest = -1;
    // The presenter runs at the moment a box would show. It records the last line visible in the
    // log and the index of the newest line, so the check tells whether the log had scrolled to its
    // end first.
    ui::setErrorBoxPresenter([&](QWidget*, const QString&, const QString&) {
        lastShown = w.edInfo->lastVisibleLine();
        newest = w.logLines().size() - 1;
    });
    t.pressStart();
    // Both values stay -1 if no box is shown, so this check fails before the comparison does.
    QVERIFY2(newest >= 200, "the box was shown");
    QCOMPARE(lastShown, newest);
}

void WindowTest::savingTheLog_data() {
    QTest::addColumn<bool>("fromMenu"); // the log's context menu, else Ctrl+S
    QTest::newRow("Ctrl+S") << false;
    QTest::newRow("Save log... in the context menu") << true;
}

void WindowTest::savingTheLog() {
    QFETCH(bool, fromMenu);
    TestSite t;
    t.standard({"a", "b"});
    TfMain& w = t.open();
    // The window is made active first, because Ctrl+S is sent to the window and must reach it as a
    // shortcut.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QStringList proposals;
    // The chooser hook records the proposed name and answers with a path in a temporary directory.
    // The guard resets the hook with an empty function so later tests use the normal chooser.
    ui::setSaveFileChooser([&](QWidget*, const QString&, const QString& proposed) {
        proposals << proposed;
        return path;
    });
    const auto restore = qScopeGuard([] { ui::setSaveFileChooser({}); });
    if (fromMenu) {
        // The menu is built on demand and deleted by the unique_ptr when the branch ends.
        std::unique_ptr<QMenu> menu(w.edInfo->createContextMenu());
        QAction* save = menu->findChild<QAction*>(QStringLiteral("save-log"));
        // No menu child may carry the action's object name: the save action belongs to the log, so
        // it is found among the menu's actions by its text instead.
        QVERIFY(!save); // the action belongs to the log, the menu only shows it
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Save log..."))
                save = action;
        QVERIFY(save);
        save->trigger();
    } else {
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    }
    // Exactly one proposal means the chooser was asked once, by whichever route.
    QCOMPARE(proposals.size(), 1);
    // The home path is escaped so that regex characters in it match literally. The file name needs
    // a four-digit year, two-digit month and day, and six time digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/Nimbrel-log-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.txt$")
                                    .arg(QRegularExpression::escape(QDir::homePath())))
                 .match(proposals[0])
                 .hasMatch(),
             qPrintable(proposals[0]));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved bytes are the log text with one trailing newline, encoded as UTF-8.
    QCOMPARE(saved.readAll(), (QString::fromStdString(w.logLines().text()) + QLatin1Char('\n')).toUtf8());
    QVERIFY(t.log().contains(QStringLiteral("Table open!!!")));
    // A successful save shows no box.
    QVERIFY(t.boxes.empty());
}

void WindowTest::aFailedSaveShowsTheErrorBox() {
    TestSite t;
    TfMain& w = t.open();
    // The folder in the path does not exist, so the write must fail with the system's reason.
    const QString path = t.path(QStringLiteral("no such folder/log.txt"));
    ui::setSaveFileChooser([&](QWidget*, const QString&, const QString&) { return path; });
    const auto restore = qScopeGuard([] { ui::setSaveFileChooser({}); });
    w.edInfo->saveLog();
    // A failed save gives exactly one box; its text names the path and carries the reason in
    // parentheses.
    QCOMPARE(t.boxes.size(), std::size_t(1));
    QCOMPARE(t.boxes[0].title, QStringLiteral("Nimbrel"));
    QCOMPARE(t.boxes[0].text,
             QStringLiteral("The log could not be saved to %1 (No such file or directory)").arg(path));
    // A failed save must leave no partial file behind.
    QVERIFY(!QFileInfo::exists(path));
}

void WindowTest::closing_data() {
    QTest::addColumn<int>("state"); // 0 never opened, 1 open, 2 opened and closed again
    QTest::newRow("connection never opened") << 0;
    QTest::newRow("connection open") << 1;
    QTest::newRow("connection already closed") << 2;
}

// Whatever state the connection is in (never opened with its connection string cleared, open, or
// already closed), closing must be accepted, leave the connection closed and show no box.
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

void WindowTest::closingDuringARunAsksWhetherToStop() {
    TestSite t;
    std::vector<jetwrite::Value> names;
    // 300 records with files make the run long enough that the queued close is handled while the
    // run is still working.
    for (int i = 0; i < 300; ++i) {
        names.emplace_back("p" + std::to_string(i));
        t.file("Foto/p" + std::to_string(i) + ".jpg");
    }
    t.standard(names);
    TfMain& w = t.open();
    // The close request arrives while the run lets the window handle its events; the answer is No.
    bool closed = true;
    // The queued call runs only when the event loop next processes events, which happens inside
    // the run that pressStart starts.
    QMetaObject::invokeMethod(
        &w, [&] { closed = w.close(); }, Qt::QueuedConnection);
    t.pressStart();
    QCOMPARE(t.questions, QStringList{QStringLiteral("Stop after this picture? FotoNew keeps what was moved; "
                                                     "starting the tool again finishes the job.")});
    // The answer No keeps the window open and the run goes on to its end: the panel shows, all 300
    // files are in Foto, and no "Stopped after" line is written.
    QVERIFY(!closed);
    QVERIFY(w.isVisible());
    QVERIFY(!w.panGood->isHidden());
    QCOMPARE(t.files(QStringLiteral("Foto")).size(), 300);
    QVERIFY(t.log().filter(QStringLiteral("Stopped after")).isEmpty());
    // Once the run is over nothing is asked.
    QVERIFY(w.close());
    QCOMPARE(t.questions.size(), 1);
}

void WindowTest::keyboardReachesTheLogAndStart() {
    TestSite t;
    t.standard({"a"});
    t.file("Foto/a.jpg");
    TfMain& w = t.open();
    for (int i = 0; i < 200; ++i)
        w.AddInfo(QStringLiteral("line %1").arg(i));
    w.flushLog();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Keys go where a user's would: to the widget with the focus.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    // The focus shows as a ring of a colour of its own around the log or Start, there only while it has it.
    const QPoint logRing(w.edInfo->x() - 1, w.edInfo->y() + w.edInfo->height() / 2);
    const QPoint startRing(w.btnRun->x() - 1, w.btnRun->y() + w.btnRun->height() / 2);
    const auto colourAt = [&w](QPoint point) {
        // The grab is in device pixels, so the point is scaled by the device pixel ratio before
        // the colour is read.
        return w.grab().toImage().pixelColor(point * w.devicePixelRatio());
    };
    const QColor window = w.palette().color(QPalette::Window);
    w.btnRun->setFocus();
    QVERIFY(w.btnRun->hasFocus());
    // The probe keeps the window colour where there is no focus and differs where there is, so
    // each pair of checks shows the ring on exactly one part.
    QCOMPARE(colourAt(logRing), window);
    QVERIFY(colourAt(startRing) != window);
    press(Qt::Key_Tab);
    QVERIFY(w.edInfo->hasFocus());
    QVERIFY(colourAt(logRing) != window);
    QCOMPARE(colourAt(startRing), window);
    press(Qt::Key_Tab);
    QVERIFY(w.btnRun->hasFocus());
    QCOMPARE(colourAt(logRing), window);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(w.edInfo->hasFocus());

    const qsizetype last = w.logLines().size() - 1;
    press(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(w.edInfo->firstVisibleLine(), 0);
    press(Qt::Key_Down);
    QCOMPARE(w.edInfo->firstVisibleLine(), 1);
    press(Qt::Key_PageDown);
    const qsizetype page = w.edInfo->firstVisibleLine() - 1;
    QVERIFY(page > 3);
    press(Qt::Key_PageUp);
    QCOMPARE(w.edInfo->firstVisibleLine(), 1);
    press(Qt::Key_Up);
    QCOMPARE(w.edInfo->firstVisibleLine(), 0);
    press(Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End brings the last line into view, so the last visible line is the index of the newest
    // line.
    QCOMPARE(w.edInfo->lastVisibleLine(), last);

    press(Qt::Key_A, Qt::ControlModifier);
    QVERIFY(w.edInfo->hasSelection());
    press(Qt::Key_C, Qt::ControlModifier);
    // The clipboard holds the log text without a trailing newline, unlike the saved file.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(w.logLines().text()));
    int asked = 0;
    ui::setSaveFileChooser([&](QWidget*, const QString&, const QString&) {
        ++asked;
        // An empty path stands for a cancelled dialog: the chooser is asked once and nothing is
        // written.
        return QString(); // cancelled
    });
    const auto restore = qScopeGuard([] { ui::setSaveFileChooser({}); });
    press(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, 1);

    // Both the Menu key and Shift+F10 must open the context menu. After it closes, QTRY waits
    // until no popup is left and focus must be back on the log.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        press(key, modifiers);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY2(menu, qPrintable(QKeySequence(key | modifiers).toString()));
        QVERIFY(menu->isVisible());
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(w.edInfo->hasFocus());
    }
}

void WindowTest::enterPressesStart() {
    TestSite t;
    t.standard({"a"});
    t.file("Foto/a.jpg");
    TfMain& w = t.open();
    w.activateWindow();
    w.edInfo->setFocus();
    // Start is the default button, so Return pressed while the log has focus triggers it.
    QVERIFY(w.btnRun->isDefault());
    QTest::keyClick(&w, Qt::Key_Return);
    w.flushLog();
    QVERIFY(!w.panGood->isHidden());
    // After the swap, Foto holds only the moved picture.
    QCOMPARE(t.files(QStringLiteral("Foto")), QStringList({"a.jpg"}));
    // Start is disabled now: Enter does nothing more.
    QTest::keyClick(&w, Qt::Key_Enter);
    // The second Enter finds Start disabled, so the copy line for a.jpg appears only once.
    QCOMPARE(t.log().count(QStringLiteral("Copy small from: ") + t.path("Foto/a.jpg")), 1);
}

void WindowTest::successPanelGoesOnClickOrEscape_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("click on the panel") << "panel";
    QTest::newRow("click on its caption") << "caption";
    QTest::newRow("Escape") << "escape";
}

void WindowTest::successPanelGoesOnClickOrEscape() {
    QFETCH(QString, how);
    TestSite t;
    // An empty record list is enough for a run that succeeds and shows the panel.
    t.standard({});
    TfMain& w = t.open();
    t.pressStart();
    QVERIFY(!w.panGood->isHidden());
    // The click lands at (5, 5) inside the panel, away from the caption, while the caption row
    // clicks the label itself, so both targets are tested.
    if (how == "panel")
        QTest::mouseClick(w.panGood, Qt::LeftButton, {}, QPoint(5, 5));
    else if (how == "caption")
        QTest::mouseClick(w.RxLabel1, Qt::LeftButton);
    else
        QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.panGood->isHidden());
    QVERIFY(w.isVisible());
}

void WindowTest::legibleUnderADarkPalette() {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(darkPalette());
    const auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
    TestSite t;
    // The two empty strings stand for a's two files being absent, which gives the panel its second
    // line.
    t.standard({"a"}, {"", ""}); // a's two files are not there: the panel says so on its second line
    TfMain& w = t.open();
    t.pressStart();
    auto* detail = w.panGood->findChild<QLabel*>(QStringLiteral("panGoodDetail"));
    QVERIFY(detail && detail->isVisible());
    QCOMPARE(detail->text(), QStringLiteral("2 named pictures were not found: see the log"));
    // For the panel colour (255, 215, 174) the luminance works out to about 0.73. Black text
    // reaches about 0.78 / 0.05 ≈ 15.6 against it, while white text reaches only about 1.05 / 0.78
    // ≈ 1.35. Text drawn in the dark palette's white therefore fails the check of at least 7.
    const double panel = textContrast(w.RxLabel1, QColor(255, 215, 174));
    const double second = textContrast(detail, QColor(255, 215, 174));
    const double log = textContrast(w.edInfo->viewport(), Qt::white);
    QVERIFY2(panel >= 7, qPrintable(QStringLiteral("caption contrast %1").arg(panel)));
    QVERIFY2(second >= 7, qPrintable(QStringLiteral("second line contrast %1").arg(second)));
    QVERIFY2(log >= 7, qPrintable(QStringLiteral("log contrast %1").arg(log)));
    // The second line is whole: inside the panel, under the caption, its text not cut.
    QVERIFY(w.panGood->rect().contains(detail->geometry()));
    // The label must start at or below the caption's bottom edge, so the two do not overlap.
    QVERIFY(detail->y() >= w.RxLabel1->geometry().bottom());
    // The height the wrapped text needs at the label's width must fit its height, or the last line
    // would be cut.
    QVERIFY(detail->heightForWidth(detail->width()) <= detail->height());

    // The summary is the log's last line on screen, drawn below the panel, where nothing covers it.
    const qsizetype summary = qsizetype(w.logLines().size()) - 1;
    QVERIFY(w.logLines().line(std::size_t(summary)).find(" - Summary: ") != std::string::npos);
    QCOMPARE(w.edInfo->lastVisibleLine(), summary);
    QWidget* view = w.edInfo->viewport();
    // The panel's bottom edge is mapped from window into viewport coordinates, so it can be
    // compared with rows of the log.
    const int panelBottom = view->mapFrom(&w, w.panGood->geometry().bottomLeft()).y();
    const int rowHeight = QFontMetrics(w.edInfo->font()).lineSpacing();
    // More than one row height must lie below the panel, or no whole summary line could show
    // there.
    QVERIFY2(view->height() - panelBottom > rowHeight,
             qPrintable(QStringLiteral("%1 pixels below the panel").arg(view->height() - panelBottom)));
    const QImage below =
        view->grab(QRect(0, panelBottom + 1, view->width(), view->height() - panelBottom - 1)).toImage();
    int darkest = 255;
    for (int y = 0; y < below.height(); ++y)
        for (int x = 0; x < below.width(); ++x)
            darkest = std::min(darkest, qGray(below.pixel(x, y)));
    // Only the part of the viewport below the panel is grabbed. A pixel darker than 60 there shows
    // the summary text is drawn where nothing covers it.
    QVERIFY2(darkest < 60,
             qPrintable(QStringLiteral("the darkest pixel below the panel is %1").arg(darkest)));
}

void WindowTest::wholeWindowOnTheScreen() {
    // The offscreen screen is 800 x 600 (400 x 300 at QT_SCALE_FACTOR=2): the usual place does not fit.
    TestSite t;
    TfMain& w = t.open();
    const QRect available = w.screen()->availableGeometry();
    const QRect frame = w.frameGeometry();
    // The frame's top-left corner must be inside the available area. The right and bottom edges
    // are checked only when the frame fits, since a larger frame cannot meet both edges at once.
    QVERIFY2(frame.left() >= available.left() && frame.top() >= available.top(),
             qPrintable(QStringLiteral("%1,%2 in %3x%4")
                            .arg(frame.left())
                            .arg(frame.top())
                            .arg(available.width())
                            .arg(available.height())));
    if (frame.width() <= available.width())
        QVERIFY(frame.right() <= available.right());
    if (frame.height() <= available.height())
        QVERIFY(frame.bottom() <= available.bottom());
    // The usual position is required only where a frame of this size fits there.
    if (available.contains(QRect(QPoint(403, 329), frame.size())))
        QCOMPARE(w.pos(), QPoint(403, 329));
}

void WindowTest::startUpBoxComesOverTheShownWindow() {
    TestSite t;
    t.standard({"a"});
    // The settings value written here makes start-up show a box with the text checked at the end.
    t.site().writeSettings("4000000124");
    bool shown = false;
    bool shownAtBox = false;
    // The presenter records whether the window had been shown and its parent was visible when the
    // box came. It also collects the text, because this test builds the window itself and not
    // through the site's usual opening.
    ui::setErrorBoxPresenter([&](QWidget* parent, const QString&, const QString& text) {
        shownAtBox = shown && parent && parent->isVisible();
        t.boxes.push_back({QString(), text});
    });
    // The window and data are created by hand and assigned to the globals fMain and D, which other
    // code reaches them through.
    t.window = std::make_unique<TfMain>(QString::fromStdString(t.site().executablePath()));
    fMain = t.window.get();
    t.data = std::make_unique<TD>();
    D = t.data.get();
    t.window->show();
    shown = true;
    // No box may come during construction or show: it must be delivered later through the event
    // loop, which QTRY_COMPARE then lets run until it arrives.
    QVERIFY(t.boxes.empty());
    QTRY_COMPARE(t.boxes.size(), std::size_t(1));
    QVERIFY(shownAtBox);
    QCOMPARE(t.boxes[0].text, QStringLiteral("Not a valid password."));
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WindowTest)
#include "windowTest.moc"
