// An on-screen log that takes lines as fast as they come and shows them at screen rate: lines wait in memory
// and reach the text box in batches, in their order, at most every kFlushInterval. Runs on the UI thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QPlainTextEdit;

namespace ui {

class BatchedLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlushIntervalMs = 16;

    explicit BatchedLog(QPlainTextEdit* view);

    void append(const QString& line);
    // Puts every waiting line into the view now (before a modal box, at the end of a handler).
    void flush();
    // Flushes when lines have waited for a flush interval; cheap to call often from long work.
    void flushIfDue();

private:
    QPlainTextEdit* m_view;
    QStringList m_pending;
    QTimer m_timer;
};

} // namespace ui
