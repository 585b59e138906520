#include "batchedLog.h"

#include <QPlainTextEdit>
#include <QScrollBar>

namespace ui {

BatchedLog::BatchedLog(QPlainTextEdit* view) : QObject(view), m_view(view) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kFlushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BatchedLog::flush);
}

void BatchedLog::append(const QString& line) {
    m_pending.append(line);
    if (!m_timer.isActive())
        m_timer.start();
}

void BatchedLog::flush() {
    m_timer.stop();
    if (m_pending.isEmpty())
        return;
    // One insertion for the whole batch: appending line by line relayouts and repaints per line, which is
    // what makes a long run crawl.
    m_view->appendPlainText(m_pending.join(QLatin1Char('\n')));
    m_pending.clear();
    QScrollBar* bar = m_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void BatchedLog::flushIfDue() {
    if (!m_pending.isEmpty() && m_timer.remainingTime() == 0)
        flush();
}

} // namespace ui
