// The platform-like pieces: log time stamps, the error box's text and title rules and the progress bar's
// states.
#include "ui/errorBox.h"
#include "ui/progressBar.h"
#include "ui/timeText.h"

#include <QElapsedTimer>
#include <QTest>

// Checks the ui helpers through Qt Test's data-driven slots, where each `_data` slot fills a table
// and its partner slot runs once per row, fetching the columns and comparing one helper's result.
// The helpers covered are locale time stamps, the current second of the day, error box text,
// titles made from executable paths and the progress bar's fill and painting. The progress slots
// build real `ProgressBar` widgets, and the last one attaches a `PaintWatch` to count paints while
// the bar moves.
class UiTest : public QObject {
    Q_OBJECT
private slots:
    void timeStamp_data();
    void timeStamp();
    void currentSecondOfDayIsTheClocks();
    void errorText_data();
    void errorText();
    void title_data();
    void title();
    void progressEmptyUnlessMaxAboveMin_data();
    void progressEmptyUnlessMaxAboveMin();
    void progressMovedFastIsPaintedAtItsLastPosition();
};

void UiTest::timeStamp_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    // In every row, each field keeps two digits, the hour included, and only the separator between
    // fields changes with the locale.
    QTest::newRow("C, afternoon") << "C" << QTime(14, 3, 27) << "14:03:27";
    QTest::newRow("US English uses the 24-hour clock anyway") << "en_US" << QTime(21, 0, 5) << "21:00:05";
    QTest::newRow("midnight keeps two digits") << "de_DE" << QTime(0, 0, 0) << "00:00:00";
    QTest::newRow("Finnish separator is a full stop") << "fi_FI" << QTime(9, 41, 7) << "09.41.07";
    QTest::newRow("Danish separator is a full stop") << "da_DK" << QTime(23, 59, 59) << "23.59.59";
    QTest::newRow("a quoted letter between fields is not a separator")
        << "fr_CA" << QTime(8, 5, 1) << "08:05:01";
}

void UiTest::timeStamp() {
    QFETCH(QString, locale);
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    QCOMPARE(ui::timeText(time, QLocale(locale)), expected);
}

void UiTest::currentSecondOfDayIsTheClocks() {
    // Long enough to cross a second, where the kept answer must be renewed.
    const auto seconds = [](const QTime& t) { return t.msecsSinceStartOfDay() / 1000; };
    QElapsedTimer clock;
    clock.start();
    int changes = 0;
    int previous = -1;
    // The loop runs 1100 ms, so it crosses at least one second boundary and the helper has to
    // report a new second at least once.
    while (clock.elapsed() < 1100) {
        const int before = seconds(QTime::currentTime());
        const int now = ui::currentSecondOfDay();
        const int after = seconds(QTime::currentTime());
        // When `after` is below `before`, the clock passed midnight between the two reads: with
        // `before` 86399 and `after` 0, both 86399 and 0 are accepted for `now`.
        const bool inBetween =
            before <= after ? before <= now && now <= after : now >= before || now <= after;
        QVERIFY2(inBetween,
                 qPrintable(QStringLiteral("%1 between %2 and %3").arg(now).arg(before).arg(after)));
        // `previous` starts at -1, so the first sample is never counted as a change.
        changes += previous >= 0 && now != previous;
        previous = now;
    }
    QVERIFY(changes >= 1);
}

void UiTest::errorText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows show the rule: a full stop is added only when the text ends in a letter or digit,
    // non-ASCII letters included, and empty text is left unchanged.
    QTest::newRow("letter gets a full stop") << "Not a valid password"
                                             << "Not a valid password.";
    QTest::newRow("digit gets a full stop") << "Error 42"
                                            << "Error 42.";
    QTest::newRow("exclamation mark sorts before the stop") << "Boom!"
                                                            << "Boom!";
    QTest::newRow("closing parenthesis") << "failed (disk)"
                                         << "failed (disk)";
    QTest::newRow("trailing blank") << "odd "
                                    << "odd ";
    QTest::newRow("already a full stop") << "Done."
                                         << "Done.";
    QTest::newRow("quote sorts before the stop") << "Could not find file '/x/Vardun.dll'"
                                                 << "Could not find file '/x/Vardun.dll'";
    QTest::newRow("empty text stays empty") << ""
                                            << "";
    QTest::newRow("non-ASCII letter")
        << QString::fromUtf8("Chyba: soubor nenalezen č") << QString::fromUtf8("Chyba: soubor nenalezen č.");
}

void UiTest::errorText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ui::errorBoxText(message), shown);
}

void UiTest::title_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    // Only the last path segment counts. It is cut at its first dot, its first character is kept
    // as it is and the rest is lowercased, so "NIMBREL.EXE" becomes "Nimbrel".
    QTest::newRow("plain name") << "/srv/site/Tools/Nimbrel"
                                << "Nimbrel";
    QTest::newRow("capitals and extension") << "/srv/site/Tools/NIMBREL.EXE"
                                            << "Nimbrel";
    QTest::newRow("cut at the first dot") << "/opt/my.tool.bin"
                                          << "my";
    QTest::newRow("first letter kept as it is") << "/opt/nimbrelTool"
                                                << "nimbreltool";
    QTest::newRow("dot first leaves nothing") << "/opt/.hidden"
                                              << "";
    QTest::newRow("directory dots do not count") << "/opt/v1.2/Cleaner"
                                                 << "Cleaner";
}

void UiTest::title() {
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(ui::applicationTitle(executable), title);
}

void UiTest::progressEmptyUnlessMaxAboveMin_data() {
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("position");
    // The fill is the inner width times (position − min) / (max − min), with the position clamped
    // to max: 1 of 4 gives 100 × 1 / 4 = 25.
    QTest::addColumn<int>("filled"); // of 100 inner pixels
    QTest::newRow("no records: max 0") << 0 << 0 << 0 << 0;
    QTest::newRow("max below min") << 5 << 2 << 3 << 0;
    QTest::newRow("first of four") << 0 << 4 << 1 << 25;
    QTest::newRow("last record fills it") << 0 << 100000 << 100000 << 100;
    QTest::newRow("position beyond max is clamped") << 0 << 10 << 50 << 100;
    // Here 1000000000 × 100 is beyond the range of int, so the bar must compute the fill without
    // overflowing to reach 50.
    QTest::newRow("huge counts do not overflow") << 0 << 2000000000 << 1000000000 << 50;
}

void UiTest::progressEmptyUnlessMaxAboveMin() {
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, position);
    QFETCH(int, filled);
    ui::ProgressBar bar;
    bar.resize(102, 11); // framed: 100 pixels inside
    bar.setMinimum(min);
    bar.setMaximum(max);
    bar.setPosition(position);
    QCOMPARE(bar.filledWidth(), filled);
    // `grab` renders the widget off screen, so every min, max and position combination is actually
    // painted.
    QCOMPARE(bar.grab().size(), QSize(102, 11)); // paints without trouble in every state
}

// Counts a widget's paints and notes the bar's position at each.
class PaintWatch : public QObject {
public:
    // The filter is installed at construction, so paints that happened before the watch existed
    // are not counted.
    explicit PaintWatch(ui::ProgressBar& bar) : m_bar(bar) { bar.installEventFilter(this); }
    int paints = 0;
    int paintedPosition = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_bar && event->type() == QEvent::Paint) {
            ++paints;
            paintedPosition = m_bar.position();
        }
        // Returning false lets every event, paints included, still reach the bar.
        return false;
    }

private:
    // The bar must outlive the watch. In the test the bar is declared first, so it is destroyed
    // after the watch.
    ui::ProgressBar& m_bar;
};

void UiTest::progressMovedFastIsPaintedAtItsLastPosition() {
    // A run moves the bar far more often than it is painted: whatever the paints leave out, the last position
    // is painted in the end, and a position that moves no pixel asks for no paint at all.
    ui::ProgressBar bar;
    bar.resize(102, 11);
    bar.setMaximum(1000);
    bar.show();
    PaintWatch watch(bar);
    // This waits for the paint caused by `show`, so that `shown` marks a baseline and only the
    // paints caused by the moves are counted afterwards.
    QTRY_VERIFY(watch.paints > 0);
    const int shown = watch.paints;
    for (int position = 1; position <= 1000; ++position) {
        bar.setPosition(position);
        // Processing events between moves gives queued paints and timers a chance to run, as they
        // would during a real run.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(watch.paintedPosition, 1000);
    // The 1000 positions spread over 100 inner pixels, so each pixel covers 10 positions and at
    // most 100 paints are needed.
    QVERIFY(watch.paints - shown <= 100); // one a pixel at the most
    const int paints = watch.paints;
    bar.setPosition(1000);
    bar.setPosition(1001); // beyond the maximum: the same pixels
    // Waiting two repaint intervals gives any delayed repaint time to arrive. An unchanged count
    // shows that neither call asked for one.
    QTest::qWait(2 * ui::ProgressBar::kRepaintIntervalMs);
    QCOMPARE(watch.paints, paints);
}

QTEST_MAIN(UiTest)
#include "uiTest.moc"
