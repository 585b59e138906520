// The activity log through the real widget on the offscreen platform: what its user has (the look of the
// desktop's text box, read-only, scrolling, following the newest line, selecting, copying, the context menu,
// saving), and the compact line store reading back exactly what was put in.
#include "ui/logView.h"
#include "support/listCompare.h"
#include "support/tmpfsMount.h"
#include "ui/fileChooser.h"
#include "ui/logLines.h"
#include "ui/timeText.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

// Where text starts in a line and in the box, as in the desktop's text box.
constexpr int kMargin = 4;

// The window's log box: its size, font and colours.
void styleLikeTheWindow(QAbstractScrollArea& box) {
    // The log view and the QPlainTextEdit it is compared with both get this font, size, scroll bar
    // setup and palette. Pixel differences then come from how each draws text, not from how it was
    // set up.
    QFont font(QStringLiteral("MS Sans Serif"));
    // The style hint picks a sans-serif fallback where the named family is not installed. Both
    // widgets fall back alike.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    box.setFont(font);
    box.resize(557, 197);
    // The vertical bar stays shown even when nothing scrolls. The horizontal one never shows, so
    // long lines wrap.
    box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = box.palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    box.setPalette(pal);
}

// Even i gives the small-copy line and odd i the big one, for picture number i / 2. For example, i
// = 5 gives car2B.jpg.
QString runMessage(int i) {
    return i % 2 == 0 ? QStringLiteral("Copy small from: /srv/site/Foto/car%1.jpg").arg(i / 2)
                      : QStringLiteral("Copy big from: /srv/site/Foto/car%1B.jpg").arg(i / 2);
}

QTime timeOf(int i) {
    return QTime(0, 0).addSecs(i * 7);
}

// A log view shown like the window's, holding the lines added through add(), which also keeps them as text.
class ShownLog {
public:
    // The view is shown at once, so it has a real viewport size and scroll range before any line
    // is added.
    ShownLog() {
        styleLikeTheWindow(view);
        view.show();
    }
    void add(const QString& message, QTime time = QTime()) {
        // Without a time, the line's index picks one through timeOf, so stamps are repeatable from
        // run to run.
        if (!time.isValid())
            time = timeOf(int(lines.size()));
        view.append(time, message);
        // The expected line is built with the default locale in force at the time of the call.
        // That is what lets selectAllThenCopy change the locale just while adding lines.
        lines << ui::timeText(time, QLocale()) + QStringLiteral(" - ") + message;
    }
    void addRun(int count) {
        // The message is picked by the total number of lines so far, not by i, so one run
        // continues the small and big alternation of the run before it.
        for (int i = 0; i < count; ++i)
            add(runMessage(int(lines.size())));
        // Lines added through add() reach the screen within a refresh, as
        // followsTheNewestLineUntilScrolledUp shows. flush() is called here so that callers can
        // read scroll positions and rows straight after a run.
        view.flush();
    }
    // The font's fractional height is rounded up, so a height of 13.2 pixels gives rows of 14.
    int rowHeight() const { return int(std::ceil(QFontMetricsF(view.font()).height())); }
    // A point on row `row` of the screen; the top margin is there only when the log is scrolled to its start.
    QPoint rowPoint(int row, int x = 1) const {
        // With 14-pixel rows at the very start, row 2 gives y = 4 + 28 + 7 = 39, the middle of
        // that row. Once scrolled, the margin has gone off the top and y = 35.
        const int top = view.firstVisibleLine() == 0 && view.verticalScrollBar()->value() == 0 ? kMargin : 0;
        return QPoint(x, top + row * rowHeight() + rowHeight() / 2);
    }
    QWidget* screen() { return view.viewport(); }
    // Lines first to last inclusive, joined the way a selection of whole lines reads. text(2, 4)
    // holds three lines and two '\n', with no newline after the last.
    QString text(qsizetype first, qsizetype last) const {
        return lines.mid(first, last - first + 1).join('\n');
    }

    ui::LogView view;
    QStringList lines;
};

// 120 units is one notch of a standard wheel. Positive notches scroll up, towards the start, as
// the navigation rows use them.
void wheel(QWidget* viewport, int notches) {
    const QPointF at(viewport->width() / 2, viewport->height() / 2);
    // The event is aimed at the middle of the viewport, where a user's pointer over the text would
    // be.
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

QString clipboardText() {
    return QGuiApplication::clipboard()->text();
}

// A missing or unreadable file reads as "(missing)", so it cannot compare equal to an empty
// expected file.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Answers the save dialog with `answer` and records what it was asked.
struct ChooserRecorder {
    // The installed chooser records the caption and proposed path of each call and returns the
    // fixed answer. An empty answer stands for a cancelled dialog, as the saving test uses it.
    explicit ChooserRecorder(QString answer) : answer(std::move(answer)) {
        // The lambda captures this, so the recorder must outlive every save made while it is
        // installed.
        ui::setSaveFileChooser([this](QWidget*, const QString& caption, const QString& proposed) {
            captions << caption;
            proposals << proposed;
            return this->answer;
        });
    }
    // An empty chooser is installed in its place, so no later save calls a lambda that points at a
    // destroyed recorder.
    ~ChooserRecorder() { ui::setSaveFileChooser({}); }
    QString answer;
    QStringList captions;
    QStringList proposals;
};

// The tests take ownership of the returned menu, holding it in a unique_ptr.
QMenu* menuOf(ui::LogView& view) {
    return view.createContextMenu(&view);
}

// Actions are found by object name, not by their text, so the lookup does not depend on the '&'
// and shortcut text in captions. The result is null when no action has that name.
QAction* actionNamed(QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// A step a user takes with the log, and the text a selection should then hold.
using Step = std::function<void(ShownLog&)>;
using Expected = std::function<QString(const ShownLog&)>;

} // namespace

// Registering the two function types lets QTest data columns hold user steps and makers of
// expected selections.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Expected)

class LogViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void storeReadsBackEveryLine_data();
    void storeReadsBackEveryLine();
    void storeMatchesAPlainListOverManyLines();
    void storeTakesUtf8ThatIsNot();

    void looksLikeTheDesktopTextBox_data();
    void looksLikeTheDesktopTextBox();
    void isReadOnly();
    void scrollBars();
    void navigation_data();
    void navigation();
    void followsTheNewestLineUntilScrolledUp();
    void aLineTallerThanTheScreenIsReadRowByRow();
    void mouseSelection();
    void draggingPastTheBottomScrollsAndSelects();
    void keyboardSelection_data();
    void keyboardSelection();
    void selectAllThenCopy_data();
    void selectAllThenCopy();
    void contextMenu();
    void saving_data();
    void saving();
    void aFailedSaveLeavesTheFileAsItWas_data();
    void aFailedSaveLeavesTheFileAsItWas();
    void savingNeverWritesThroughALink_data();
    void savingNeverWritesThroughALink();
    void ctrlSSaves();
};

void LogViewTest::initTestCase() {
    // This runs before any test makes a TmpfsMount. As non-root it does nothing, and the full-disk
    // row then skips.
    TmpfsMount::isolate();
    QLocale::setDefault(QLocale::c()); // time stamps with ':' unless a test asks otherwise
}

// ---- The line store ----

void LogViewTest::storeReadsBackEveryLine_data() {
    // Each row gives messages to store. The time separator is switched before each one, taking the
    // separators string's characters in turn.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("separators"); // used in turn, one a line
    // The whole cycle is repeated times times, so repeated({x, y}, 3) gives x, y, x, y, x, y.
    const auto repeated = [](const QStringList& cycle, int times) {
        QStringList out;
        for (int i = 0; i < times; ++i)
            out << cycle;
        return out;
    };
    QTest::newRow("folders shared by turns")
        << QStringList{"Copy small from: /srv/site/Foto/a.jpg", "Copy big from: /srv/site/Foto/aB.jpg",
                       "Copy small from: /srv/site/Foto/b.jpg", "Copy big from: /srv/site/Foto/bB.jpg",
                       "Copy small from: /srv/site/Foto/c.jpg", "Copy big from: /srv/site/Foto/cB.jpg"}
        << ":";
    QTest::newRow("one-off folders between shared ones")
        << QStringList{"Copy small from: /s/Foto/a.jpg",
                       "Copy big from: /s/Foto/aB.jpg",
                       "Could not move: rename(/s/Foto/x.jpg, /s/FotoNew/x.jpg): No space left",
                       "Copy small from: /s/Foto/b.jpg",
                       "Copy big from: /s/Foto/bB.jpg",
                       "Skipped a picture name that is not a plain file name: \"../etc/passwd\"",
                       "Copy small from: /s/Foto/c.jpg"}
        << ":";
    // Six folders cycled four times make 24 lines in which each folder comes back after the five
    // others.
    QTest::newRow("more folders than are remembered at once")
        << repeated({"From: /one/x", "From: /two/x", "From: /three/x", "From: /four/x", "From: /five/x",
                     "From: /six/x"},
                    4)
        << ":";
    // The rows cover prefixes too short to hold a folder, lines without a slash, an empty line,
    // and slashes alone.
    QTest::newRow("short leading parts, no slash, empty")
        << QStringList{"a/b",      "a/c",      "Table open!!!", "", "/", "//", "Database open !",
                       "1234567/", "1234567/x"}
        << ":";
    QTest::newRow("non-ASCII on both sides of the folder")
        << QStringList{QString::fromUtf8("   Počet fotek:12"),
                       QString::fromUtf8("Copy small from: /č/ř/žluť.jpg"),
                       QString::fromUtf8("Copy small from: /č/ř/kůň.jpg"), QString::fromUtf8("Ωmega /č/ř/ü")}
        << ":";
    // A newline inside a message must come back from line() as part of that one line, not start a
    // new one.
    QTest::newRow("line breaks inside a message")
        << QStringList{"first\nsecond", "a folder/x\n/y", "a folder/z", "\n"} << ":";
    QTest::newRow("a folder inside another")
        << QStringList{"At: /srv/site/Foto/a.jpg", "At: /srv/site/Foto/sub/b.jpg", "At: /srv/site/Foto/c.jpg",
                       "At: /srv/site/Foto/sub/d.jpg"}
        << ":";
    QTest::newRow("the folder alone, and long names alike but for a byte inside")
        << QStringList{"At: /srv/site/Foto/abcdefghijklmnopqrstuvwx.jpg",
                       "At: /srv/site/Foto/",
                       "At: /srv/site/Foto/abcdefghijklmnopqrstuvwx.jpg",
                       "At: /srv/site/Foto/abcdefghiXklmnopqrstuvwx.jpg",
                       "At: /srv/site/Foto/abcdefghiXklmnopqrstuvwx.jpgB",
                       "At: /srv/site/Foto/Babcdefghiklmnopqrstuvwx.jpgB",
                       "At: /srv/site/Fotoabcdefghijklmnopqrstuvwx.jpg",
                       "At: /srv/site/Foto/x/"}
        << ":";
    // Five separator characters are used in turn over six lines, so line index 5 wraps back to the
    // first, ':'.
    QTest::newRow("separators change from line to line")
        << repeated({"Copy small from: /s/Foto/a.jpg", "Copy big from: /s/Foto/aB.jpg"}, 3)
        << QStringLiteral(":.:\u2236.");
}

// toStdString gives UTF-8, the form the store takes.
std::string utf8(const QString& text) {
    return text.toStdString();
}

void LogViewTest::storeReadsBackEveryLine() {
    QFETCH(QStringList, messages);
    QFETCH(QString, separators);
    ui::LogLines store;
    QStringList expected;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // i * 3607 % 86400 spreads the times over the day. i = 24 gives 86568 % 86400 = 168, just
        // past midnight, so the times also go backwards.
        const int second = int(i * 3607 % 86400);
        const QChar separator = separators[i % separators.size()];
        // The separator is set before each append, so each line keeps the separator in force when
        // it was added, as the expected text assumes.
        store.setTimeSeparator(utf8(separator));
        store.append(second, utf8(messages[i]));
        expected << ui::timeText(second, separator) + QStringLiteral(" - ") + messages[i];
    }
    QCOMPARE(store.size(), std::size_t(expected.size()));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // line() must return the stored line with its time stamp and " - ".
        QCOMPARE(QString::fromStdString(store.line(std::size_t(i))), expected[i]);
        // appendLine must add the line to the end of what the string already holds, leaving the
        // "before|" prefix intact.
        std::string after = "before|";
        store.appendLine(std::size_t(i), after);
        QCOMPARE(QString::fromStdString(after), QStringLiteral("before|") + expected[i]);
    }
    // Any run of lines, from anywhere (groups are read from their start).
    for (qsizetype first = 0; first < expected.size(); ++first) {
        QStringList seen;
        // Starting from every index in turn, forEach must report consecutive indexes from first
        // and the same lines that line() gives.
        store.forEach(std::size_t(first), std::size_t(expected.size()),
                      [&](std::size_t index, std::string_view line) {
                          QCOMPARE(index, std::size_t(first + seen.size()));
                          seen << QString::fromUtf8(line.data(), qsizetype(line.size()));
                      });
        QCOMPARE(seen, expected.mid(first));
    }
    // text() joins the lines with '\n' and adds no final newline, while write() ends every line,
    // the last included, with one.
    QCOMPARE(QString::fromStdString(store.text()), expected.join('\n'));
    std::string file;
    // The writer accepts each chunk by returning true, and write() then reports success.
    QVERIFY(store.write([&file](std::string_view bytes) {
        file += bytes;
        return true;
    }));
    QCOMPARE(QByteArray::fromStdString(file), (expected.join('\n') + '\n').toUtf8());
}

void LogViewTest::storeTakesUtf8ThatIsNot() {
    // A file name that is not UTF-8 reaches the log as it is on disk: it shows, and is saved, as U+FFFD.
    ui::LogView view;
    // A byte that is not UTF-8 becomes U+FFFD in the stored line, one for each of the two invalid
    // bytes here.
    view.appendUtf8("Copy small from: /s/Foto/\xE8"
                    "ern\xFD"
                    ".jpg");
    // A lone surrogate in a QString likewise comes out as U+FFFD.
    view.append(QStringLiteral("Copy small from: /s/Foto/") + QChar(0xD800) + QStringLiteral(".jpg"));
    const std::string first = view.lines().line(0);
    // substr(8) skips the eight-character time stamp in the C locale's hh:mm:ss form, leaving " -
    // " and the message.
    QCOMPARE(QString::fromStdString(first.substr(8)),
             QString::fromUtf8(" - Copy small from: /s/Foto/\uFFFDern\uFFFD.jpg"));
    const QString second = QString::fromStdString(view.lines().line(1)).mid(8);
    QCOMPARE(second, QStringLiteral(" - Copy small from: /s/Foto/") + QChar(0xFFFD) + QStringLiteral(".jpg"));
    const std::string all = view.lines().text();
    // Decoding the whole text as UTF-8 and encoding it back gives the same bytes only if the text
    // holds no invalid sequence.
    QVERIFY(QString::fromUtf8(all.data(), qsizetype(all.size())).toStdString() == all);
}

void LogViewTest::storeMatchesAPlainListOverManyLines() {
    // Many groups, folders coming and going, every separator and time (forwards and back), long and empty
    // messages; then cleared and refilled. A save that fails stops at once.
    const QStringList folders{"/srv/site/Foto/", "/srv/site/FotoNew/",  "/home/ž/Foto/", "/a/",
                              "/tmp/x/y/z/",     "/srv/site/Foto/old/", "C:/Site/Foto/"};
    const QStringList heads{"Copy small from: ", "Copy big from: ", "Could not move: ", "",
                            QString::fromUtf8("č ")};
    const QString separators = QStringLiteral(":.\u2236");
    // A fixed seed makes every run produce the same lines, so a failure can be repeated.
    QRandomGenerator random(20261216);
    ui::LogLines store;
    for (int round = 0; round < 2; ++round) {
        QStringList expected;
        // 12,000 lines in each of two rounds.
        for (int i = 0; i < 12000; ++i) {
            QString message = heads[random.bounded(int(heads.size()))];
            // Four messages in five get a folder.
            if (random.bounded(5) > 0)
                message += folders[random.bounded(int(folders.size()))];
            message += QStringLiteral("p%1").arg(random.bounded(100000)) +
                       (random.bounded(2) ? QStringLiteral(".jpg") : QStringLiteral("B.jpg"));
            // About one message in 500 is replaced by an empty one or by 300,000 to 300,008 'w'
            // characters.
            if (random.bounded(500) == 0)
                message =
                    random.bounded(2) ? QString() : QString(300000 + random.bounded(9), QLatin1Char('w'));
            const int second = int(random.bounded(86400));
            const QChar separator = separators[random.bounded(int(separators.size()))];
            store.setTimeSeparator(utf8(separator));
            store.append(second, utf8(message));
            expected << ui::timeText(second, separator) + QStringLiteral(" - ") + message;
        }
        QCOMPARE(store.size(), std::size_t(expected.size()));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString line = QString::fromStdString(store.line(std::size_t(i)));
            // Only the first 200 characters of each line go into the failure message, since a line
            // can be 300,000 long.
            QVERIFY2(line == expected[i], qPrintable(QStringLiteral("round %1, line %2: %3 instead of %4")
                                                         .arg(round)
                                                         .arg(i)
                                                         .arg(line.left(200), expected[i].left(200))));
        }
        QCOMPARE(QString::fromStdString(store.text()), expected.join('\n'));
        int writes = 0;
        // The writer refuses its first call, since ++writes makes 1, which is not above 1. write()
        // must then report failure and not call the writer again.
        QVERIFY(!store.write([&writes](std::string_view) { return ++writes > 1; }));
        QCOMPARE(writes, 1);
        // clear() empties the store and puts the separator back to ':' whatever was set last,
        // before the second round fills it again.
        store.clear();
        QVERIFY(store.isEmpty());
        QCOMPARE(store.timeSeparator(), std::string(":"));
    }
}

// ---- The view ----

void LogViewTest::looksLikeTheDesktopTextBox_data() {
    // Each row sets how many lines there are, an optional overlong line, the scroll position, and
    // whether the text is Czech.
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("longLine"); // index of a line 300 characters longer, or -1
    QTest::addColumn<bool>("atEnd");   // scrolled to the end, else at the start
    QTest::addColumn<bool>("czech");
    QTest::newRow("a few lines") << 5 << -1 << false << false;
    QTest::newRow("a full log following its end") << 40 << -1 << true << false;
    QTest::newRow("a full log from its start") << 40 << -1 << false << false;
    QTest::newRow("a wrapped line near the end") << 40 << 37 << true << false;
    QTest::newRow("a wrapped line at the start") << 40 << 1 << false << false;
    QTest::newRow("non-ASCII text") << 12 << -1 << false << true;
}

void LogViewTest::looksLikeTheDesktopTextBox() {
    // The text box the log used to be, set up as the window set it up, is the yardstick: same margins, font,
    // colours, wrapping and scroll position, pixel for pixel.
    QFETCH(int, lines);
    QFETCH(int, longLine);
    QFETCH(bool, atEnd);
    QFETCH(bool, czech);
    ShownLog log;
    QPlainTextEdit box;
    styleLikeTheWindow(box);
    box.setReadOnly(true);
    box.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box.show();
    // Each line goes to both widgets, and the box takes the log's own expected line, so both show
    // the same time stamps.
    for (int i = 0; i < lines; ++i) {
        QString message = czech ? QString::fromUtf8("   Počet fotek:%1 žluťoučký kůň").arg(i) : runMessage(i);
        if (i == longLine)
            message += QLatin1Char(' ') + QString(300, QLatin1Char('x')) + QStringLiteral(" end");
        log.add(message);
        box.appendPlainText(log.lines.last());
    }
    // flush() is called before Home so the log's screen holds every line before it is moved.
    log.view.flush();
    if (!atEnd)
        QTest::keyClick(&log.view, Qt::Key_Home);
    QCoreApplication::processEvents();
    // The box's bar is set directly, and events are processed before and after so both widgets
    // have laid out before they are grabbed.
    box.verticalScrollBar()->setValue(atEnd ? box.verticalScrollBar()->maximum() : 0);
    QCoreApplication::processEvents();

    // The viewport geometries are checked first, so that the pixel loop reads two images of the
    // same size.
    QCOMPARE(log.screen()->geometry(), box.viewport()->geometry());
    const QImage ours = log.screen()->grab().toImage();
    const QImage theirs = box.viewport()->grab().toImage();
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            differing += ours.pixel(x, y) != theirs.pixel(x, y);
    QCOMPARE(differing, 0);
}

void LogViewTest::isReadOnly() {
    ShownLog log;
    log.addRun(3);
    // The clipboard holds text, so a paste that got through would change the log.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    log.view.setFocus();
    // A click at row 1 places a cursor inside the text, where typing would go in an editable box.
    QTest::mouseClick(log.screen(), Qt::LeftButton, {}, log.rowPoint(1, 40));
    QTest::keyClicks(&log.view, QStringLiteral("typed"));
    // Every editing shortcut is tried, then Backspace and Return. The stored text must still equal
    // what add() put in.
    for (const QKeySequence::StandardKey key :
         {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Delete, QKeySequence::Undo})
        QTest::keySequence(&log.view, QKeySequence(key));
    QTest::keyClick(&log.view, Qt::Key_Backspace);
    QTest::keyClick(&log.view, Qt::Key_Return);
    QVERIFY(log.view.isReadOnly());
    QCOMPARE(QString::fromStdString(log.view.lines().text()), log.lines.join('\n'));
}

void LogViewTest::scrollBars() {
    ShownLog log;
    log.addRun(1);
    // Even a single line, which needs no scrolling, shows the bar.
    QVERIFY2(log.view.verticalScrollBar()->isVisible(), "the vertical bar shows even for one line");
    // A 3000-character line must wrap instead of bringing up a horizontal bar.
    log.add(QString(3000, QLatin1Char('w')));
    log.addRun(200);
    QVERIFY(log.view.verticalScrollBar()->isVisible());
    QVERIFY2(!log.view.horizontalScrollBar()->isVisible(), "long lines wrap instead");
    QCOMPARE(log.view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log.view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void LogViewTest::navigation_data() {
    // What a user does, from the start or the end of 100 one-row lines, and the first line then on screen.
    // `page` is the screen's rows, `last` the first line when the log's end is on screen.
    QTest::addColumn<bool>("fromEnd");
    // step is what the user does, and expected names the first line on screen after it. following
    // says whether the view should then keep up with new lines.
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("expected"); // "0", "page", "last", "last-page", "last-1", ...
    QTest::addColumn<bool>("following");
    // Each helper wraps one kind of user action as a Step, so rows can mix keys, scroll bar
    // actions and wheel notches.
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        return Step([k, m](ShownLog& log) { QTest::keyClick(&log.view, k, m); });
    };
    const auto bar = [](QAbstractSlider::SliderAction action) {
        return Step([action](ShownLog& log) { log.view.verticalScrollBar()->triggerAction(action); });
    };
    const auto wheelBy = [](int notches) {
        return Step([notches](ShownLog& log) { wheel(log.screen(), notches); });
    };
    QTest::newRow("PgUp from the end") << true << key(Qt::Key_PageUp) << "last-page" << false;
    QTest::newRow("Up from the end") << true << key(Qt::Key_Up) << "last-1" << false;
    QTest::newRow("Home from the end") << true << key(Qt::Key_Home) << "0" << false;
    QTest::newRow("Ctrl+Home from the end") << true << key(Qt::Key_Home, Qt::ControlModifier) << "0" << false;
    // One wheel notch scrolls three lines, hence "last-3" here and "3" when going down from the
    // start.
    QTest::newRow("wheel up a notch from the end") << true << wheelBy(1) << "last-3" << false;
    QTest::newRow("PgDn at the end stays") << true << key(Qt::Key_PageDown) << "last" << true;
    QTest::newRow("PgDn from the start") << false << key(Qt::Key_PageDown) << "page" << false;
    QTest::newRow("Down from the start") << false << key(Qt::Key_Down) << "1" << false;
    QTest::newRow("End from the start") << false << key(Qt::Key_End) << "last" << true;
    QTest::newRow("Ctrl+End from the start")
        << false << key(Qt::Key_End, Qt::ControlModifier) << "last" << true;
    QTest::newRow("wheel down a notch from the start") << false << wheelBy(-1) << "3" << false;
    // A hundred notches down go past the end, so the view stops at its last screen and follows
    // again.
    QTest::newRow("wheel down a long way") << false << wheelBy(-100) << "last" << true;
    QTest::newRow("Space from the start") << false << key(Qt::Key_Space) << "page" << false;
    QTest::newRow("Shift+Space from the end")
        << true << key(Qt::Key_Space, Qt::ShiftModifier) << "last-page" << false;
    QTest::newRow("PgUp at the start stays") << false << key(Qt::Key_PageUp) << "0" << false;
    QTest::newRow("bar's arrow up from the end")
        << true << bar(QAbstractSlider::SliderSingleStepSub) << "last-1" << false;
    QTest::newRow("bar's page down from the start")
        << false << bar(QAbstractSlider::SliderPageStepAdd) << "page" << false;
    QTest::newRow("bar to its end from the start")
        << false << bar(QAbstractSlider::SliderToMaximum) << "last" << true;
    QTest::newRow("bar dragged to line 50")
        << true << Step([](ShownLog& log) { log.view.verticalScrollBar()->setSliderPosition(50); }) << "50"
        << false;
}

void LogViewTest::navigation() {
    QFETCH(bool, fromEnd);
    QFETCH(Step, step);
    QFETCH(QString, expected);
    QFETCH(bool, following);
    ShownLog log;
    log.addRun(100);
    log.view.setFocus();
    // Scroll values count lines, not pixels, so the maximum is the line count less a page. For a
    // 14-line screen that is 100 - 14 = 86.
    const int page = log.view.verticalScrollBar()->pageStep();
    const int last = log.view.verticalScrollBar()->maximum();
    QCOMPARE(last, 100 - page);
    QCOMPARE(log.view.firstVisibleLine(), last); // a new log follows its end
    if (!fromEnd)
        QTest::keyClick(&log.view, Qt::Key_Home);
    step(log);
    // expected is a number, "page", "last", "last-page" or "last-N". For "last-3", captured(2) is
    // "-3", so want = last - 3. For "last" alone, toInt of the empty capture is 0, so want = last.
    QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(last|page)?(-page|-\\d+)?$")).match(expected);
    int want = expected.toInt();
    if (m.captured(1) == QLatin1String("last"))
        want = last - (m.captured(2) == QLatin1String("-page") ? page : -m.captured(2).toInt());
    else if (m.captured(1) == QLatin1String("page"))
        want = page;
    QCOMPARE(log.view.firstVisibleLine(), want);
    // The bar's value must agree with the first visible line, so the bar and the text cannot drift
    // apart.
    QCOMPARE(log.view.verticalScrollBar()->value(), want);
    // followsNewest is true only where the row expects the view to stay at its end as lines come.
    QCOMPARE(log.view.followsNewest(), following);
}

void LogViewTest::followsTheNewestLineUntilScrolledUp() {
    ShownLog log;
    log.addRun(100);
    QCOMPARE(log.view.lastVisibleLine(), 99);
    QVERIFY(log.view.followsNewest());

    // Lines are stored at once and reach the screen within a refresh, without being asked.
    const int maxBefore = log.view.verticalScrollBar()->maximum();
    for (int i = 0; i < 10; ++i)
        log.add(runMessage(100 + i));
    QCOMPARE(log.view.lines().size(), std::size_t(110));
    QCOMPARE(log.view.verticalScrollBar()->maximum(), maxBefore);
    QTRY_COMPARE(log.view.lastVisibleLine(), 109);

    // Scrolled up, the view stays put however many lines come.
    wheel(log.screen(), 1);
    QVERIFY(!log.view.followsNewest());
    const qsizetype first = log.view.firstVisibleLine();
    const QImage before = log.screen()->grab().toImage();
    log.addRun(50);
    QCOMPARE(log.view.firstVisibleLine(), first);
    QCOMPARE(log.screen()->grab().toImage(), before);
    // addRun's flush brings the range up to date: 10 lines from before plus these 50, while the
    // screen itself stays still.
    QCOMPARE(log.view.verticalScrollBar()->maximum(), maxBefore + 60);

    // Back at the end it follows again.
    QTest::keyClick(&log.view, Qt::Key_End);
    QVERIFY(log.view.followsNewest());
    log.addRun(5);
    // There are 165 lines in all, so the last one on screen is 164.
    QCOMPARE(log.view.lastVisibleLine(), 164);
}

void LogViewTest::aLineTallerThanTheScreenIsReadRowByRow() {
    ShownLog log;
    log.addRun(3);
    QString tall;
    // 600 words make a single line many rows tall.
    for (int i = 0; i < 600; ++i)
        tall += QStringLiteral("word%1 ").arg(i);
    log.add(tall);
    log.addRun(20);
    QTest::keyClick(&log.view, Qt::Key_Home);
    // Three presses of Down from the start put the tall line, index 3, first on screen.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&log.view, Qt::Key_Down);
    QCOMPARE(log.view.firstVisibleLine(), 3);
    const int page = log.view.verticalScrollBar()->pageStep();
    int presses = 0;
    QImage shown = log.screen()->grab().toImage();
    // Down is pressed for as long as the tall line stays first, capped at 1000 presses so a view
    // that never leaves it ends the loop. Each press must change the picture.
    while (log.view.firstVisibleLine() == 3 && presses < 1000) {
        QTest::keyClick(&log.view, Qt::Key_Down);
        ++presses;
        const QImage now = log.screen()->grab().toImage();
        QVERIFY2(now != shown, "every press moves the text by a row");
        shown = now;
    }
    // More presses than a page has rows shows that the line was stepped through row by row, not
    // skipped in one jump.
    QVERIFY2(
        presses > page,
        qPrintable(QStringLiteral("%1 presses through a line of more than %2 rows").arg(presses).arg(page)));
    // And back: the bar's arrow steps through it row by row too.
    for (int i = 0; i < presses; ++i)
        log.view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(log.view.firstVisibleLine(), 3);
    log.view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(log.view.firstVisibleLine(), 2);
}

void LogViewTest::mouseSelection() {
    ShownLog log;
    log.addRun(20);
    QTest::keyClick(&log.view, Qt::Key_Home);
    // Two pixels in from the right edge is past the end of every short line's text.
    const int right = log.screen()->width() - 2;

    // Press left of line 2's text, drag to the right of line 4's, let go.
    QTest::mousePress(log.screen(), Qt::LeftButton, {}, log.rowPoint(2));
    QTest::mouseMove(log.screen(), log.rowPoint(3, right));
    QTest::mouseMove(log.screen(), log.rowPoint(4, right));
    QTest::mouseRelease(log.screen(), Qt::LeftButton, {}, log.rowPoint(4, right));
    // A selection of whole lines reads without a newline after the last.
    QCOMPARE(log.view.selectedText(), log.text(2, 4));

    // Shift+click extends the same selection.
    QTest::mouseClick(log.screen(), Qt::LeftButton, Qt::ShiftModifier, log.rowPoint(6, right));
    QCOMPARE(log.view.selectedText(), log.text(2, 6));
    log.view.copy();
    QCOMPARE(clipboardText(), log.text(2, 6));

    // A plain click drops it.
    QTest::mouseClick(log.screen(), Qt::LeftButton, {}, log.rowPoint(8, 60));
    QVERIFY(!log.view.hasSelection());

    // A double-click takes the word under the mouse.
    const QString& line = log.lines[3];
    const qsizetype at = line.indexOf(QLatin1String("Foto"));
    const QFontMetrics metrics(log.view.font());
    const int x =
        kMargin + metrics.horizontalAdvance(line.left(at)) + metrics.horizontalAdvance(QStringLiteral("Fo"));
    QTest::mouseDClick(log.screen(), Qt::LeftButton, {}, log.rowPoint(3, x));
    QCOMPARE(log.view.selectedText(), QStringLiteral("Foto"));
    // A third click straight after takes the line.
    QTest::mouseClick(log.screen(), Qt::LeftButton, {}, log.rowPoint(3, x));
    QCOMPARE(log.view.selectedText(), line);
}

void LogViewTest::draggingPastTheBottomScrollsAndSelects() {
    ShownLog log;
    log.addRun(60);
    QTest::keyClick(&log.view, Qt::Key_Home);
    QTest::mousePress(log.screen(), Qt::LeftButton, {}, log.rowPoint(0));
    QTest::mouseMove(log.screen(), QPoint(log.screen()->width() - 2, log.screen()->height() + 20));
    QTRY_COMPARE_WITH_TIMEOUT(log.view.lastVisibleLine(), 59, 20000);
    QTest::mouseRelease(log.screen(), Qt::LeftButton, {},
                        QPoint(log.screen()->width() - 2, log.screen()->height() + 20));
    // The selection covers every line from the press to the end.
    QCOMPARE(log.view.selectedText(), log.text(0, 59));
}

void LogViewTest::keyboardSelection_data() {
    // After a click at the start of line 5 of 40, these keys select this.
    QTest::addColumn<QList<int>>("keys"); // QKeyCombination::toCombined()
    QTest::addColumn<Expected>("expected");
    const auto shift = [](Qt::Key key) { return QKeyCombination(Qt::ShiftModifier, key).toCombined(); };
    const auto ctrlShift = [](Qt::Key key) {
        return QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, key).toCombined();
    };
    QTest::newRow("Shift+Right thrice")
        << QList{shift(Qt::Key_Right), shift(Qt::Key_Right), shift(Qt::Key_Right)}
        << Expected([](const ShownLog& log) { return log.lines[5].left(3); });
    QTest::newRow("Shift+End") << QList{shift(Qt::Key_End)}
                               << Expected([](const ShownLog& log) { return log.lines[5]; });
    QTest::newRow("Shift+Down twice") << QList{shift(Qt::Key_Down), shift(Qt::Key_Down)}
                                      << Expected([](const ShownLog& log) { return log.text(5, 6) + '\n'; });
    QTest::newRow("Shift+Down then Shift+Up") << QList{shift(Qt::Key_Down), shift(Qt::Key_Up)}
                                              << Expected([](const ShownLog&) { return QString(); });
    QTest::newRow("Shift+Left takes the line break before")
        << QList{shift(Qt::Key_Left)} << Expected([](const ShownLog&) { return QStringLiteral("\n"); });
    // A page of Shift+Down spans pageStep lines, each with its newline.
    QTest::newRow("Shift+PgDn, a screen's worth")
        << QList{shift(Qt::Key_PageDown)} << Expected([](const ShownLog& log) {
               return log.text(5, 5 + log.view.verticalScrollBar()->pageStep() - 1) + '\n';
           });
    QTest::newRow("Ctrl+Shift+End") << QList{ctrlShift(Qt::Key_End)}
                                    << Expected([](const ShownLog& log) { return log.text(5, 39); });
    QTest::newRow("Ctrl+Shift+Home") << QList{ctrlShift(Qt::Key_Home)}
                                     << Expected([](const ShownLog& log) { return log.text(0, 4) + '\n'; });
}

void LogViewTest::keyboardSelection() {
    QFETCH(QList<int>, keys);
    QFETCH(Expected, expected);
    ShownLog log;
    log.addRun(40);
    QTest::keyClick(&log.view, Qt::Key_Home);
    QTest::mouseClick(log.screen(), Qt::LeftButton, {}, log.rowPoint(5));
    for (const int key : keys) {
        const QKeyCombination combination = QKeyCombination::fromCombined(key);
        QTest::keyClick(&log.view, combination.key(), combination.keyboardModifiers());
    }
    QCOMPARE(log.view.selectedText(), expected(log));
}

void LogViewTest::selectAllThenCopy_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("locale");
    QTest::newRow("a few lines") << 3 << "C";
    // 200,000 lines check that copying a large selection keeps every character.
    QTest::newRow("200,000 lines") << 200000 << "C";
    QTest::newRow("non-ASCII, a full stop between the time's fields") << 50 << "fi_FI";
}

void LogViewTest::selectAllThenCopy() {
    QFETCH(int, lines);
    QFETCH(QString, locale);
    const QLocale before;
    // The locale is the default only while lines are added, so their time stamps and the expected
    // lines take its separator.
    QLocale::setDefault(QLocale(locale));
    ShownLog log;
    for (int i = 0; i < lines; ++i)
        log.add(i % 3 == 2 ? QString::fromUtf8("   Počet fotek:%1 – ž").arg(i) : runMessage(i));
    QLocale::setDefault(before);
    log.view.flush();
    log.view.setFocus();
    QTest::keyClick(&log.view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&log.view, Qt::Key_C, Qt::ControlModifier);
    const QString expected = log.lines.join('\n');
    // The sizes are compared first, so a mismatch reports two numbers rather than printing 200,000
    // lines, and QVERIFY does the full comparison.
    QCOMPARE(clipboardText().size(), expected.size());
    QVERIFY(clipboardText() == expected);
    // The text/plain data must be the UTF-8 bytes of the same text.
    QVERIFY2(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")) ==
                 expected.toUtf8(),
             "the clipboard holds UTF-8");
}

void LogViewTest::contextMenu() {
    ShownLog log;
    std::unique_ptr<QMenu> menu(menuOf(log.view));
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // The empty texts are the separators between Copy, Select All and Save.
    QCOMPARE(texts,
             (QStringList{QStringLiteral("&Copy\tCtrl+C"), QString(), QStringLiteral("Select All\tCtrl+A"),
                          QString(), QStringLiteral("Save log...")}));
    QCOMPARE(actionNamed(menu.get(), "save-log")->shortcut(), QKeySequence(QKeySequence::Save));
    // On an empty log, Copy and Select All are disabled but Save is not, so an empty log can still
    // be saved.
    QVERIFY2(!actionNamed(menu.get(), "edit-copy")->isEnabled(), "nothing to copy");
    QVERIFY2(!actionNamed(menu.get(), "select-all")->isEnabled(), "nothing to select");
    QVERIFY(actionNamed(menu.get(), "save-log")->isEnabled());

    log.addRun(30);
    // Enabled states are read each time from a newly made menu.
    menu.reset(menuOf(log.view));
    // With lines but no selection, Select All is enabled and Copy is not.
    QVERIFY(!actionNamed(menu.get(), "edit-copy")->isEnabled());
    QVERIFY(actionNamed(menu.get(), "select-all")->isEnabled());
    actionNamed(menu.get(), "select-all")->trigger();
    QVERIFY(log.view.hasSelection());
    menu.reset(menuOf(log.view));
    QVERIFY(actionNamed(menu.get(), "edit-copy")->isEnabled());
    actionNamed(menu.get(), "edit-copy")->trigger();
    QCOMPARE(clipboardText(), log.lines.join('\n'));

    // A right click opens it and keeps the selection.
    QContextMenuEvent event(QContextMenuEvent::Mouse, log.rowPoint(2, 30),
                            log.screen()->mapToGlobal(log.rowPoint(2, 30)));
    QApplication::sendEvent(log.screen(), &event);
    auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QVERIFY(actionNamed(shown, "save-log"));
    shown->close();
    QVERIFY(log.view.hasSelection());
}

void LogViewTest::saving_data() {
    QTest::addColumn<QString>("answer"); // "new", "existing", or "" to cancel
    QTest::newRow("into a new file") << "new";
    QTest::newRow("replacing a file") << "existing";
    QTest::newRow("cancelled") << "";
}

void LogViewTest::saving() {
    QFETCH(QString, answer);
    QTemporaryDir dir;
    // A 100,000-byte file stands for one that gets replaced. After a save it must hold only the
    // log, with nothing left of its old length.
    const QString existing = dir.filePath(QStringLiteral("old.txt"));
    {
        QFile old(existing);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'o'));
    }
    // "new" saves to a name with a space, "existing" to the old file, and an empty answer is a
    // cancelled dialog.
    const QString path = answer == QLatin1String("new") ? dir.filePath(QStringLiteral("saved log.txt"))
                         : answer.isEmpty()             ? QString()
                                                        : existing;
    ShownLog log;
    // Times at midnight and one second before it test the stamp's two-digit fields at both ends of
    // the day.
    log.add(QStringLiteral("Database open !"), QTime(0, 0, 0));
    log.add(QString::fromUtf8("   Počet fotek:2"), QTime(23, 59, 59));
    log.add(QStringLiteral("Copy small from: /srv/site/Foto/car12.jpg"), QTime(9, 5, 1));
    log.add(QStringLiteral("Copy big from: /srv/site/Foto/car12B.jpg"), QTime(9, 5, 1));
    ChooserRecorder chooser(path);
    QSignalSpy failures(&log.view, &ui::LogView::saveFailed);
    // The stamp in the proposed name must lie between the time before saveLog() and the time after
    // it. asked is cut to whole seconds, since the stamp has none.
    const QDateTime asked = QDateTime::currentDateTime();
    log.view.saveLog();
    const QDateTime answered = QDateTime::currentDateTime();

    QCOMPARE(chooser.captions, QStringList{QStringLiteral("Save log")});
    // The proposal is the home folder plus "log-", a yyyy-MM-dd-HHmmss stamp and ".txt".
    const QRegularExpressionMatch proposal =
        QRegularExpression(QStringLiteral("^(.*)/log-(\\d{4}-\\d\\d-\\d\\d-\\d{6})\\.txt$"))
            .match(chooser.proposals.value(0));
    QVERIFY2(proposal.hasMatch(), qPrintable(chooser.proposals.value(0)));
    QCOMPARE(proposal.captured(1), QDir::homePath());
    const QDateTime stamp = QDateTime::fromString(proposal.captured(2), QStringLiteral("yyyy-MM-dd-HHmmss"));
    QVERIFY2(stamp >= asked.addMSecs(-asked.time().msec()) && stamp <= answered,
             qPrintable(proposal.captured(2)));
    QCOMPARE(failures.size(), 0);

    // Non-ASCII text is saved as UTF-8, and every line, the last included, ends with '\n'.
    const QByteArray expected("00:00:00 - Database open !\n"
                              "23:59:59 -    Po\xC4\x8D"
                              "et fotek:2\n"
                              "09:05:01 - Copy small from: /srv/site/Foto/car12.jpg\n"
                              "09:05:01 - Copy big from: /srv/site/Foto/car12B.jpg\n");
    // Cancelling creates no file and leaves the old one byte for byte.
    if (answer.isEmpty()) {
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.txt")});
        QCOMPARE(fileBytes(existing), QByteArray(100000, 'o'));
    } else {
        QCOMPARE(fileBytes(path), expected);
        // A new file makes two files in the folder, and a replacement leaves one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), answer == QLatin1String("new") ? 2 : 1);
    }
}

void LogViewTest::aFailedSaveLeavesTheFileAsItWas_data() {
    QTest::addColumn<QString>("where"); // "missing folder", "folder in the way", "full disk"
    QTest::addColumn<QString>("reason");
    QTest::newRow("the folder is missing") << "missing folder"
                                           << "No such file or directory";
    QTest::newRow("a folder has the name") << "folder in the way"
                                           << "directory";
    QTest::newRow("the disk fills up") << "full disk"
                                       << "No space left on device";
}

void LogViewTest::aFailedSaveLeavesTheFileAsItWas() {
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString folder = dir.path();
    // The tmpfs lasts until the test returns and is unmounted when the unique_ptr is destroyed.
    std::unique_ptr<TmpfsMount> mount;
    if (where == QLatin1String("full disk")) {
        folder = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        // 64k is less than the roughly 180 kB log, so the write runs out of space partway.
        mount = std::make_unique<TmpfsMount>(folder.toStdString(), "64k");
        if (!mount->mounted())
            QSKIP(mount->error().c_str());
    }
    // For a missing folder, the path lies under a folder that does not exist. The other two cases
    // share folder/log.txt.
    const QString path = where == QLatin1String("missing folder") ? folder + QStringLiteral("/gone/log.txt")
                         : where == QLatin1String("folder in the way") ? folder + QStringLiteral("/log.txt")
                                                                       : folder + QStringLiteral("/log.txt");
    // "folder in the way" puts a directory at the very path. "full disk" puts an earlier log
    // there, which the failed save must leave intact.
    if (where == QLatin1String("folder in the way")) {
        QVERIFY(QDir().mkpath(path));
    } else if (where == QLatin1String("full disk")) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the log saved before\n");
    }
    ShownLog log;
    for (int i = 0; i < 3000; ++i) // about 180 kB: more than the small disk holds
        log.add(runMessage(i));
    ChooserRecorder chooser(path);
    QSignalSpy failures(&log.view, &ui::LogView::saveFailed);
    log.view.saveLog();

    // Exactly one saveFailed signal, carrying a message that names the path and, in parentheses,
    // the system's reason.
    QCOMPARE(failures.size(), 1);
    const QString message = failures[0][0].toString();
    QVERIFY2(
        message.startsWith(QStringLiteral("The log could not be saved to ") + path + QStringLiteral(" (")),
        qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    if (where == QLatin1String("full disk")) {
        QCOMPARE(fileBytes(path), QByteArray("the log saved before\n"));
        // Only log.txt remains on the small disk, hidden entries included, so nothing else written
        // during the save is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("log.txt")});
    } else {
        // The failed save creates no file. In the folder-in-the-way case, the path stays a
        // directory.
        QVERIFY(!QFileInfo(path).isFile());
    }
}

void LogViewTest::savingNeverWritesThroughALink_data() {
    QTest::addColumn<bool>("dangling");
    QTest::newRow("a link to someone's file") << false;
    QTest::newRow("a link leading nowhere") << true;
}

// A link put at the name the log is saved under, by whoever may write to that folder: the link is replaced by
// the log, and what it points to is neither written nor created.
void LogViewTest::savingNeverWritesThroughALink() {
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    // The link's target lies in a subfolder. In the dangling case the subfolder exists but the
    // file does not.
    const QString target = dir.filePath(QStringLiteral("elsewhere/Vardun.dll"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    if (!dangling) {
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("the database\n");
    }
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    // QFile::link makes a symbolic link at path that points to target.
    QVERIFY(QFile::link(target, path));
    ShownLog log;
    log.addRun(3);
    ChooserRecorder chooser(path);
    QSignalSpy failures(&log.view, &ui::LogView::saveFailed);
    log.view.saveLog();

    QCOMPARE(failures.size(), 0);
    // After saving, path is a regular file holding the log, and the link is gone.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(fileBytes(path), (log.lines.join('\n') + '\n').toUtf8());
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(fileBytes(target), QByteArray("the database\n"));
    // The folder holds only its two original entries, so the save leaves no extra file beside the
    // log.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("elsewhere"), QStringLiteral("log.txt")}));
}

void LogViewTest::ctrlSSaves() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    ShownLog log;
    log.addRun(4);
    // The window must be active for the Ctrl+S shortcut to reach the view.
    log.view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&log.view));
    ChooserRecorder chooser(path);
    QTest::keyClick(&log.view, Qt::Key_S, Qt::ControlModifier);
    // One key press makes exactly one call to the chooser, and the file holds the four lines, each
    // ending with '\n'.
    QCOMPARE(chooser.proposals.size(), 1);
    QCOMPARE(fileBytes(path), (log.lines.join('\n') + '\n').toUtf8());
}

QTEST_MAIN(LogViewTest)
#include "logViewTest.moc"
