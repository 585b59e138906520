#include "autoRunner.h"

#include "ui/errorBox.h"
#include "app/formMain.h"
#include "ui/logLines.h"

#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

void printLine(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

AutoRunner::AutoRunner() {
    ui::setErrorBoxPresenter([this](QWidget*, const QString& title, const QString& text) {
        m_boxes << text;
        // Printed at once: a test that kills the process still sees every box shown before the kill.
        printLine(QStringLiteral("error box [%1]: %2").arg(title, text));
    });
}

AutoRunner::~AutoRunner() {
    ui::setErrorBoxPresenter({});
}

void AutoRunner::pressStartSoon(TfMain* window) {
    m_window = window;
    QTimer::singleShot(0, this, &AutoRunner::pressStart);
}

void AutoRunner::pressStart() {
    if (!m_window->btnRun->isEnabled()) {
        finish(kNotStarted);
        return;
    }
    // click() runs the whole clean-up before it returns; the run pumps the event loop itself.
    m_window->btnRun->click();
    if (!m_window->panGood->isHidden())
        finish(kSucceeded);
    else
        finish(kFailed);
}

void AutoRunner::finish(ExitCode code) {
    m_window->flushLog();
    const QStringList lines =
        QString::fromStdString(m_window->logLines().text()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        printLine(QStringLiteral("log: ") + line);
    if (code == kFailed && m_boxes.isEmpty())
        printLine(QStringLiteral("the run ended without the success panel and without an error box"));
    printLine(QStringLiteral("result: %1")
                  .arg(code == kSucceeded ? QStringLiteral("success panel")
                       : code == kFailed  ? QStringLiteral("failed")
                                          : QStringLiteral("Start never enabled")));
    // Closing as the operator would: the window's own close handler closes the connection.
    m_window->close();
    QCoreApplication::exit(code);
}
