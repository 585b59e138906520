// The activity log on screen: a read-only box of time-stamped lines that costs the same per line whether it
// holds ten lines or two million. A line is stored when it comes (see LogLines) and nothing else is done for
// it then; the screen catches up at most kRefreshIntervalMs later. Only the lines in sight are laid out
// (wrapped at the widget's width) and painted. The view follows the newest line until the user scrolls away
// from the end, and follows again once they are back at it. Mouse and keyboard selection, copying as UTF-8
// text, and saving the whole log to a file the user picks. UI thread only.
//
// The vertical scroll bar counts lines, not rows: a line wrapped into several rows is one step of the bar,
// and the view scrolls through its rows by wheel and keys.
#pragma once

#include <string_view>

#include "ui/logLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QCache>
#include <QElapsedTimer>
#include <QStringEncoder>
#include <QTime>
#include <compare>

class QAction;
class QMenu;
class QMimeData;
class QTextLayout;

namespace ui {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // At most 20 refreshes a second: while a run pours lines in, painting the text and the scroll bar more
    // often costs the run time and shows nothing a reader could follow.
    static constexpr int kRefreshIntervalMs = 50;

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Appends "hh:nn:ss - message": the current local time, or `time`, with the locale's time separator.
    void append(QStringView message);
    // The same for a message in UTF-8.
    void appendUtf8(std::string_view message);
    // The same for the message lead + rest, `lead` being a leading part many lines share (see LogLines).
    void appendUtf8(std::string_view lead, std::string_view rest);
    void append(const QTime& time, QStringView message);
    void clear();
    // Brings the screen up to the newest line now (before a modal box, at the end of a handler).
    void flush();

    const LogLines& lines() const { return m_lines; }
    bool isReadOnly() const { return true; }

    // What is on screen: the first and the last line with a row in full view (-1 when empty), and whether the
    // view keeps the newest line in sight.
    qsizetype firstVisibleLine() const { return m_lines.isEmpty() ? -1 : m_top.line; }
    qsizetype lastVisibleLine() const;
    bool followsNewest() const { return m_follow; }
    // Scrolls so that `line` is the last line on screen (or the first, when it is taller than the screen).
    void showAtBottom(qsizetype line);

    bool hasSelection() const { return m_anchor != m_active; }
    QString selectedText() const;
    void selectAll();
    // Puts the selection on the clipboard as UTF-8 text, one line per line.
    void copy();

    // "Save log...": asks where to write, proposing proposedSavePath(), and writes the log there; a failure
    // is reported by saveFailed.
    void saveLog();
    // Writes every line to `path` as UTF-8, each followed by "\n", into a temporary file in the same folder
    // that takes the path's name only once complete: a failed save leaves the path as it was, and a
    // symbolic link at the path is replaced itself, never written through. Empty on success, else what
    // went wrong.
    QString saveTo(const QString& path) const;
    // `stem`-yyyy-MM-dd-hhmmss.txt in the home folder, at the current local time.
    QString proposedSavePath() const;
    void setSaveFileStem(const QString& stem) { m_saveStem = stem; }
    // The "Save log..." action, with its Ctrl+S shortcut for the whole window.
    QAction* saveAction() const { return m_saveAction; }

    // The context menu: Copy, Select All and Save log...; the caller owns it.
    QMenu* createContextMenu(QWidget* parent = nullptr);

signals:
    // A save failed; `message` says which file and why, to be shown in the standard error box.
    void saveFailed(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // The first row on screen: a line and a row of its wrapped layout.
    struct Position {
        qsizetype line = 0;
        qsizetype row = 0;
        auto operator<=>(const Position&) const = default;
    };
    // A place between characters: a line and a UTF-16 index into its text.
    struct TextPosition {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const TextPosition&) const = default;
    };

    void appendAt(int secondOfDay, QStringView message);
    // The context menu at a point on the screen; the Menu key and Shift+F10 open it near the top of the log.
    void popUpMenu(QPoint globalPosition);
    void scheduleRefresh();
    void refresh();
    void scrollTo(Position position);
    void scrollBy(qsizetype rows);
    void setTop(Position position);
    void syncScrollBar();
    void scrollBarAction(int action);
    void scrollBarMoved(int value);
    void fontChanged();

    qsizetype lineCount() const { return qsizetype(m_lines.size()); }
    const QTextLayout& layout(qsizetype line) const;
    qsizetype rows(qsizetype line) const;
    qsizetype lineLength(qsizetype line) const;
    int pageRows() const;
    int wrapWidth() const;
    int topOffset() const;
    Position endPosition() const;
    Position moved(Position from, qsizetype rows) const;
    Position positionForValue(int value) const;
    Position positionShowing(qsizetype line) const;
    TextPosition textPositionAt(QPoint point) const;

    bool extendSelection(QKeyEvent* event);
    void setActive(TextPosition position);
    void selectWordAt(TextPosition position);
    QByteArray selectedUtf8() const;
    QMimeData* selectionMimeData() const;

    LogLines m_lines;
    QStringEncoder m_encoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::string m_utf8; // the buffer a message from a string is encoded in
    Position m_top;     // the first row on screen
    Position m_bottom;  // m_top when the last line ends the screen, for the lines known at the last refresh
    bool m_follow = true;
    bool m_syncingBar = false;
    QBasicTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;

    mutable QCache<qsizetype, QTextLayout> m_layouts;
    mutable int m_layoutWidth = -1;
    int m_rowHeight = 1;

    TextPosition m_anchor; // where the selection started
    TextPosition m_active; // the end that moves; equal to m_anchor when nothing is selected
    bool m_placed = false; // whether the user has put m_active anywhere yet
    bool m_selecting = false;
    QPoint m_mouse;
    QBasicTimer m_autoScroll;
    QElapsedTimer m_sinceDoubleClick;
    int m_wheelAngle = 0;

    QString m_saveStem = QStringLiteral("log");
    QAction* m_saveAction = nullptr;
};

} // namespace ui
