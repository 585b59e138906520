// benchLogView: what the activity log costs at two million lines, in the real window on Qt's offscreen
// platform: the time and memory per line appended through AddInfo (alone, and with the screen refreshed as a
// run refreshes it), the time to bring the last page to the screen and to jump about, Ctrl+A and Ctrl+C over
// 200,000 lines, and saving the whole log. Prints figures; judges nothing.
//
//   benchLogView [--lines N] [--copy-lines N] [--base DIR/]
//
// The lines are those of a clean-up run: "Copy small from: DIR/Foto/car000001.jpg" and
// "Copy big from: DIR/Foto/car000001B.jpg" by turns (DIR defaults to a typical data folder's path).
#include "app/formMain.h"
#include "ui/logView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <time.h>

namespace {

constexpr int kPumpIntervalMs = 5; // as the run lets the window handle its events

struct Options {
    long lines = 2000000;
    long copyLines = 200000;
    QString base = QStringLiteral("/srv/www/vardun-site/");
};

long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::size_t keySize = std::strlen(key);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, keySize, key) == 0)
            return std::strtol(line.c_str() + keySize, nullptr, 10);
    return -1;
}

// Makes the run's log lines in place: only the digits change from one line to the next.
class LineMaker {
public:
    explicit LineMaker(const QString& base)
        : m_small(QStringLiteral("Copy small from: %1Foto/car000000.jpg").arg(base)),
          m_big(QStringLiteral("Copy big from: %1Foto/car000000B.jpg").arg(base)),
          m_smallDigits(m_small.size() - 10), m_bigDigits(m_big.size() - 11) {}

    const QString& line(long index) {
        QString& text = index % 2 == 0 ? m_small : m_big;
        QChar* digits = text.data() + (index % 2 == 0 ? m_smallDigits : m_bigDigits);
        long number = index / 2 + 1;
        for (int i = 5; i >= 0; --i, number /= 10)
            digits[i] = QLatin1Char(char('0' + number % 10));
        return text;
    }

private:
    QString m_small;
    QString m_big;
    qsizetype m_smallDigits;
    qsizetype m_bigDigits;
};

double nsPerLine(qint64 ns, long lines) {
    return lines > 0 ? double(ns) / double(lines) : 0;
}

// The process's CPU time: steadier than the wall clock on a machine shared with other work.
qint64 cpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sendKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

double msSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

// Time to draw what is on screen now, straight away.
double paintMs(ui::LogView* view) {
    QElapsedTimer clock;
    clock.start();
    view->viewport()->repaint();
    return msSince(clock);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--lines")
            options.lines = std::strtol(argv[i + 1], nullptr, 10);
        else if (flag == "--copy-lines")
            options.copyLines = std::strtol(argv[i + 1], nullptr, 10);
        else if (flag == "--base")
            options.base = QString::fromLocal8Bit(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: benchLogView [--lines N] [--copy-lines N] [--base DIR/]\n");
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Options options = parse(argc, argv);
    QApplication application(argc, argv);
    QTemporaryDir scratch;
    const QString executable = scratch.filePath(QStringLiteral("Tools/Nimbrel"));

    // Compose alone: what making the messages costs, which is not the log's.
    LineMaker maker(options.base);
    QElapsedTimer clock;
    qint64 cpu = cpuNs();
    qsizetype sink = 0;
    for (long i = 0; i < options.lines; ++i)
        sink += maker.line(i).size();
    const qint64 composeNs = cpuNs() - cpu;

    TfMain window(executable);
    window.show();
    QCoreApplication::processEvents();
    ui::LogView* log = window.edInfo;
    const long rssBefore = statusKilobytes("VmRSS:");

    // 1. Appending alone: the screen is not refreshed until the end.
    cpu = cpuNs();
    for (long i = 0; i < options.lines; ++i)
        window.AddInfo(maker.line(i));
    const qint64 appendNs = cpuNs() - cpu;
    const long rssAfter = statusKilobytes("VmRSS:");
    const qsizetype held = window.logLines().storedBytes();

    // 2. The last page reaches the screen: its lines laid out for the first time, then drawn.
    clock.start();
    window.flushLog();
    const double flushMs = msSince(clock);
    const double firstPaintMs = paintMs(log);
    const double againPaintMs = paintMs(log);
    sendKey(log, Qt::Key_Home, Qt::NoModifier);
    const double topPaintMs = paintMs(log);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum() / 2);
    const double middlePaintMs = paintMs(log);
    sendKey(log, Qt::Key_End, Qt::NoModifier);
    const double endPaintMs = paintMs(log);
    clock.start();
    for (int i = 0; i < 100; ++i)
        sendKey(log, Qt::Key_PageUp, Qt::NoModifier);
    const double pageUpMs = msSince(clock) / 100;

    // 3. Saving the whole log.
    const QString savePath = scratch.filePath(QStringLiteral("log.txt"));
    clock.start();
    const QString saveProblem = log->saveTo(savePath);
    const double saveMs = msSince(clock);
    const qint64 saveBytes = QFileInfo(savePath).size();
    QFile::remove(savePath);
    const long peakOneLog = statusKilobytes("VmHWM:");

    // 4. Appending while the run's event pumping refreshes the screen at its own rate: a second window,
    // so the first one's lines stay as they are for the memory figure.
    TfMain pumped(executable);
    pumped.show();
    QCoreApplication::processEvents();
    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            *count += event->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    pumped.edInfo->viewport()->installEventFilter(&counter);
    QElapsedTimer pump;
    pump.start();
    clock.start();
    cpu = cpuNs();
    for (long i = 0; i < options.lines; ++i) {
        pumped.AddInfo(maker.line(i));
        if (pump.elapsed() >= kPumpIntervalMs) {
            QCoreApplication::processEvents();
            pump.start();
        }
    }
    const qint64 pumpedNs = cpuNs() - cpu;
    const double pumpedMs = msSince(clock);
    pumped.flushLog();
    QCoreApplication::processEvents();
    pumped.close();

    // 5. Ctrl+A then Ctrl+C over a log of copyLines lines.
    TfMain small(executable);
    small.show();
    for (long i = 0; i < options.copyLines; ++i)
        small.AddInfo(maker.line(i));
    small.flushLog();
    QCoreApplication::processEvents();
    small.edInfo->setFocus();
    clock.start();
    sendKey(small.edInfo, Qt::Key_A, Qt::ControlModifier);
    const double selectAllMs = msSince(clock);
    clock.start();
    sendKey(small.edInfo, Qt::Key_C, Qt::ControlModifier);
    const double copyMs = msSince(clock);
    clock.start();
    const QString copied = QGuiApplication::clipboard()->text();
    const double pasteMs = msSince(clock);
    const qsizetype copiedLines = copied.isEmpty() ? 0 : copied.count(QLatin1Char('\n')) + 1;

    const double n = double(options.lines);
    const auto row = [](const char* label, const QString& figures) {
        std::printf("  %-38s %s\n", label, qPrintable(figures));
    };
    std::printf("%ld lines like \"%s\"\n", options.lines, qPrintable(maker.line(0)));
    std::printf("CPU time (steadier than the wall clock on a shared machine):\n");
    row("making a message (not the log's)",
        QStringLiteral("%1 ns/line, left out below").arg(nsPerLine(composeNs, options.lines), 0, 'f', 1));
    row("AddInfo, screen not refreshed",
        QStringLiteral("%1 ns/line").arg(nsPerLine(appendNs - composeNs, options.lines), 0, 'f', 1));
    row("AddInfo, refreshed as a run does",
        QStringLiteral("%1 ns/line, event pumping every %2 ms included; %3 paints in %4 ms")
            .arg(nsPerLine(pumpedNs - composeNs, options.lines), 0, 'f', 1)
            .arg(kPumpIntervalMs)
            .arg(paints)
            .arg(pumpedMs, 0, 'f', 0));
    std::printf("Memory:\n");
    row("stored for the lines", QStringLiteral("%1 bytes/line (%2 MB)")
                                    .arg(double(held) / n, 0, 'f', 1)
                                    .arg(double(held) / 1e6, 0, 'f', 1));
    row("process growth while appending", QStringLiteral("%1 bytes/line (%2 MB)")
                                              .arg(double(rssAfter - rssBefore) * 1024 / n, 0, 'f', 1)
                                              .arg(double(rssAfter - rssBefore) / 1024, 0, 'f', 1));
    row("process peak, one log of these lines",
        QStringLiteral("%1 MB (VmHWM, saving included)").arg(double(peakOneLog) / 1024, 0, 'f', 1));
    std::printf("Wall-clock time:\n");
    row("flush: the last page laid out", QStringLiteral("%1 ms").arg(flushMs, 0, 'f', 3));
    row("paint the last page", QStringLiteral("%1 ms the first time, %2 ms again")
                                   .arg(firstPaintMs, 0, 'f', 3)
                                   .arg(againPaintMs, 0, 'f', 3));
    row("paint after Home, the middle, End", QStringLiteral("%1 ms, %2 ms, %3 ms")
                                                 .arg(topPaintMs, 0, 'f', 3)
                                                 .arg(middlePaintMs, 0, 'f', 3)
                                                 .arg(endPaintMs, 0, 'f', 3));
    row("PgUp, without painting", QStringLiteral("%1 ms").arg(pageUpMs, 0, 'f', 3));
    row("save the whole log",
        QStringLiteral("%1 ms, %2 MB%3")
            .arg(saveMs, 0, 'f', 1)
            .arg(double(saveBytes) / 1e6, 0, 'f', 1)
            .arg(saveProblem.isEmpty() ? QString() : QStringLiteral(": ") + saveProblem));
    row(qPrintable(QStringLiteral("Ctrl+A over %1 lines").arg(options.copyLines)),
        QStringLiteral("%1 ms").arg(selectAllMs, 0, 'f', 3));
    row(qPrintable(QStringLiteral("Ctrl+C over %1 lines").arg(options.copyLines)),
        QStringLiteral("%1 ms (reading the clipboard's text back: %2 ms, %3 lines)")
            .arg(copyMs, 0, 'f', 1)
            .arg(pasteMs, 0, 'f', 1)
            .arg(copiedLines));
    return sink == 42 ? 1 : 0;
}
