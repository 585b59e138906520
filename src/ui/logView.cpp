/*
 * Shows a LogLines store as a scrolling, wrapping, selectable text area without copying the lines
 * into a text document. A line is decoded and laid out only when it is painted or measured, and
 * laid-out lines are kept in a small cache that a change of width or font empties. Appends go to
 * the store and schedule a refresh at most once per refresh interval. A refresh finds the bottom
 * position from the last page and, while following, keeps the view there. The top is a (line, row)
 * position, while the scroll bar counts lines. A selection is an anchor and an active text
 * position, copied as UTF-8 and saved through a temporary file that is renamed over the chosen
 * name.
 */
#include "ui/logView.h"

#include "ui/fileChooser.h"
#include "ui/timeText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {
namespace {

// As the desktop's multi-line text box: text 4 pixels in from the sides, and from the top at the start.
constexpr int kMargin = 4;
// Laid-out lines kept: a few screens' worth. Each keeps its glyphs, a few kilobytes a line.
constexpr int kLayoutCacheLines = 64;
// While a drag is held above or below the view, the view scrolls one row per tick and the
// selection end follows.
constexpr int kAutoScrollIntervalMs = 50;
constexpr int kWheelStep = 120; // angle units of one notch

// Decides word selection on double click: letters, digits and '_' form words, so "p000001_B" is
// one word.
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Whether every byte is below 0x80, eight bytes at a step: a log line is checked once, when it comes.
bool isAscii(std::string_view text) {
    // The top bit of each of eight bytes, so any byte of 0x80 or more leaves a bit set under the
    // mask.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & kHighBits) != 0)
            return false;
    }
    // The last size % 8 bytes one at a time, for example 3 of an 11-byte line.
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

QString lineText(const LogLines& lines, qsizetype line) {
    // Each call decodes the line's group from its start, so code that walks many lines goes
    // through forEach instead.
    return QString::fromStdString(lines.line(std::size_t(line)));
}

// The separator of the default locale, as the lines store it.
std::string localeTimeSeparator() {
    // Read at construction, on clear and on a locale change. The store only adds a separator it
    // has not seen, so setting the same one again costs nothing.
    return QString(timeSeparator(QLocale())).toStdString();
}

// A new file for a save into `name` in the directory open at `dir`, under a name of its own (".name.random",
// returned in `temporary`), mode 0600 until it is whole; never something that is there already, a link
// least of all. Its descriptor, or -1 with errno set.
int createSaveFile(int dir, const QByteArray& name, QByteArray& temporary) {
    // Up to 16 random names. O_EXCL makes the open fail with EEXIST when the name is taken, and
    // only then is another name tried; any other failure returns at once with its errno.
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = "." + name + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        const int fd =
            ::openat(dir, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes all of `bytes`; false with `error` set when the file takes no more.
bool writeAll(int fd, std::string_view bytes, int& error) {
    // write may take fewer bytes than asked, so the loop resumes from done until everything is
    // written.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted by a signal before writing anything, so the same write is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would repeat forever, so it counts as a failure reported as EIO; a
        // negative result keeps its errno.
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            return false;
        }
        done += std::size_t(written);
    }
    return true;
}

// Writes the lines to the save's file, gives it the permission bits a new file gets here (as any program's
// saved file would) and flushes it: 0, or what went wrong.
int writeSaveFile(int fd, const LogLines& lines) {
    int error = 0;
    // The mask can only be read by setting it, so it is set to 0 and put back at once. For
    // example, a mask of 022 gives the file 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // error is set only when writeAll fails. If fchmod or fsync fails, error stays 0 and their
    // errno is returned instead.
    if (!lines.write([fd, &error](std::string_view bytes) { return writeAll(fd, bytes, error); }) ||
        ::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0)
        return error != 0 ? error : errno;
    return 0;
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent), m_layouts(kLayoutCacheLines) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // lines wrap at the width instead
    viewport()->setCursor(Qt::IBeamCursor);
    // Sets the row height, which pageRows divides by, before anything below asks for the page
    // size.
    fontChanged();
    // Set before any line arrives, so the first lines already carry the locale's separator.
    m_lines.setTimeSeparator(localeTimeSeparator());

    QScrollBar* bar = verticalScrollBar();
    // The bar's range counts lines, and steps taken through scrollBarAction go by rows.
    bar->setSingleStep(1);
    // actionTriggered lets the user's steps move by rows rather than by the bar's own arithmetic.
    // valueChanged catches any other change of value.
    connect(bar, &QAbstractSlider::actionTriggered, this, &LogView::scrollBarAction);
    connect(bar, &QAbstractSlider::valueChanged, this, &LogView::scrollBarMoved);

    m_saveAction = new QAction(tr("Save log..."), this);
    m_saveAction->setObjectName(QStringLiteral("save-log"));
    m_saveAction->setShortcut(QKeySequence::Save);
    // Save works anywhere in the window, not only while the log has the focus.
    m_saveAction->setShortcutContext(Qt::WindowShortcut);
    m_saveAction->setShortcutVisibleInContextMenu(true);
    connect(m_saveAction, &QAction::triggered, this, &LogView::saveLog);
    addAction(m_saveAction);
    // Gives the bar its first range and page step.
    syncScrollBar();
}

LogView::~LogView() = default;

void LogView::append(QStringView message) {
    // Stamped with the current second of the day. appendAt encodes the UTF-16 text to UTF-8.
    appendAt(currentSecondOfDay(), message);
}

void LogView::append(const QTime& time, QStringView message) {
    // Milliseconds are cut to whole seconds, so 13:05:07.999 becomes second 47107.
    appendAt(time.msecsSinceStartOfDay() / 1000, message);
}

void LogView::appendUtf8(std::string_view message) {
    // Only text known to be UTF-8 is stored as it comes; anything else goes through the decoder, which puts a
    // replacement character where a byte is not UTF-8.
    if (isAscii(message)) {
        // ASCII is already UTF-8, so it goes straight to the store without a QString round trip.
        m_lines.append(currentSecondOfDay(), message);
        scheduleRefresh();
        return;
    }
    appendAt(currentSecondOfDay(), QString::fromUtf8(message.data(), qsizetype(message.size())));
}

void LogView::appendUtf8(std::string_view lead, std::string_view rest) {
    if (isAscii(lead) && isAscii(rest)) {
        // The lead is stored as its own leading part only when both parts are ASCII. Otherwise the
        // two are joined and go into the store as one message.
        m_lines.append(currentSecondOfDay(), lead, rest);
        scheduleRefresh();
        return;
    }
    // m_utf8 serves as scratch space here. The QString is built from it before appendAt reuses the
    // same buffer for the encoded bytes.
    m_utf8.assign(lead).append(rest);
    appendAt(currentSecondOfDay(), QString::fromUtf8(m_utf8.data(), qsizetype(m_utf8.size())));
}

void LogView::appendAt(int secondOfDay, QStringView message) {
    // Sized for the encoder's worst case; the store then takes only the bytes written, up to end.
    m_utf8.resize(std::size_t(m_encoder.requiredSpace(message.size())));
    char* const end = m_encoder.appendToBuffer(m_utf8.data(), message);
    m_lines.append(secondOfDay, std::string_view(m_utf8.data(), std::size_t(end - m_utf8.data())));
    scheduleRefresh();
}

void LogView::scheduleRefresh() {
    // A timer already running covers this line too.
    if (!m_refreshTimer.isActive()) {
        // Counted from the last refresh, so that lines pouring in are shown at the interval, not later.
        const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshIntervalMs;
        m_refreshTimer.start(int(std::clamp<qint64>(kRefreshIntervalMs - since, 0, kRefreshIntervalMs)),
                             this);
    }
}

void LogView::clear() {
    // The store's clear drops every separator but ':', so the locale's separator is read again.
    m_lines.clear();
    m_lines.setTimeSeparator(localeTimeSeparator());
    // Cached layouts are keyed by line number and would paint the old text.
    m_layouts.clear();
    m_top = {};
    m_follow = true;
    m_anchor = m_active = {};
    m_placed = false;
    refresh();
}

void LogView::flush() {
    // Shows pending lines now instead of waiting for the refresh timer.
    refresh();
}

void LogView::refresh() {
    // Stops a pending timer, and the next append counts its interval from now.
    m_refreshTimer.stop();
    m_sinceRefresh.start();
    // Appends, resizes and font changes all reach this point. When not following, the top is only
    // pulled back if the bottom moved above it, for example after a resize made the page taller.
    m_bottom = endPosition();
    // While the user drags out a selection the text stays under the mouse.
    if (m_follow && !m_selecting)
        m_top = m_bottom;
    else
        m_top = std::min(m_top, m_bottom);
    syncScrollBar();
    viewport()->update();
}

void LogView::syncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    // Setting range and value emits valueChanged. The flag makes scrollBarMoved ignore these
    // changes, so a top partway down a line (row > 0) is not snapped to row 0.
    m_syncingBar = true;
    // The maximum is the bottom position's line, so each value stands for one line.
    bar->setRange(0, int(m_bottom.line));
    bar->setPageStep(pageRows());
    bar->setValue(int(m_top.line));
    m_syncingBar = false;
}

void LogView::setTop(Position position) {
    // Following is on exactly when the top is the bottom. Scrolling to the end resumes following
    // new lines, and scrolling away stops it.
    m_top = std::clamp(position, Position{}, m_bottom);
    m_follow = m_top == m_bottom;
    viewport()->update();
}

void LogView::scrollTo(Position position) {
    setTop(position);
    syncScrollBar();
}

void LogView::scrollBy(qsizetype rows) {
    // Counts rows, not lines: moved walks wrapped lines row by row.
    scrollTo(moved(m_top, rows));
}

void LogView::scrollBarAction(int action) {
    // The bar counts lines; steps and pages go by rows, so that a line wrapped into many rows is read whole.
    QScrollBar* bar = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        setTop(moved(m_top, 1));
        break;
    case QAbstractSlider::SliderSingleStepSub:
        setTop(moved(m_top, -1));
        break;
    case QAbstractSlider::SliderPageStepAdd:
        setTop(moved(m_top, pageRows()));
        break;
    case QAbstractSlider::SliderPageStepSub:
        setTop(moved(m_top, -pageRows()));
        break;
    case QAbstractSlider::SliderToMinimum:
        setTop({});
        break;
    case QAbstractSlider::SliderToMaximum:
        setTop(m_bottom);
        break;
    case QAbstractSlider::SliderMove:
        // A drag lands on row 0 of the line under the slider, or on the bottom position at the end
        // of the range.
        setTop(positionForValue(bar->sliderPosition()));
        break;
    default:
        return;
    }
    bar->setSliderPosition(int(m_top.line)); // the value the bar takes once this action is done
}

void LogView::scrollBarMoved(int value) {
    // Only changes that syncScrollBar did not make, and that point at another line, move the top.
    if (!m_syncingBar && value != m_top.line)
        setTop(positionForValue(value));
}

LogView::Position LogView::positionForValue(int value) const {
    // The last value means the bottom position, which may start partway down its line, so dragging
    // to the end lands exactly where following would.
    return value >= m_bottom.line ? m_bottom : Position{value, 0};
}

void LogView::fontChanged() {
    // Rounded up to whole pixels and at least 1, since pageRows divides by it. Every cached layout
    // used the old font, so all are dropped.
    m_rowHeight = std::max(1, int(std::ceil(QFontMetricsF(font()).height())));
    m_layouts.clear();
}

const QTextLayout& LogView::layout(qsizetype line) const {
    // Row breaks depend on the width, so any change of width since the last layout drops every
    // cached layout.
    const int width = wrapWidth();
    if (width != m_layoutWidth) {
        m_layouts.clear();
        m_layoutWidth = width;
    }
    if (const QTextLayout* cached = m_layouts.object(line))
        return *cached;
    // The line is decoded only when the cache misses.
    QString text = lineText(m_lines, line);
    // A line break inside a message starts a new row, as it would in a text box.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto* laidOut = new QTextLayout(text, font());
    QTextOption option;
    // Breaks at word boundaries, and inside a word only when the word alone does not fit a row, as
    // with long paths.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laidOut->setTextOption(option);
    // Keeps the shaped glyphs with the layout, so repainting a cached line does not shape it
    // again.
    laidOut->setCacheEnabled(true);
    laidOut->beginLayout();
    // Each row gets the full width and sits at row * rowHeight pixels, so a line's height is its
    // row count times the row height.
    for (qsizetype row = 0;; ++row) {
        QTextLine textLine = laidOut->createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        textLine.setPosition(QPointF(0, qreal(row * m_rowHeight)));
    }
    laidOut->endLayout();
    m_layouts.insert(line, laidOut);
    return *laidOut;
}

qsizetype LogView::rows(qsizetype line) const {
    // At least one row, so every line takes room and scrolling always advances.
    return std::max(1, layout(line).lineCount());
}

qsizetype LogView::lineLength(qsizetype line) const {
    // Counted in UTF-16 units of the shown text, the unit that selection columns use.
    return layout(line).text().size();
}

int LogView::pageRows() const {
    // Whole rows between the top and bottom margins, at least 1. For example, a 300-pixel viewport
    // with 16-pixel rows gives (300 - 8) / 16 = 18.
    return std::max(1, (viewport()->height() - 2 * kMargin) / m_rowHeight);
}

int LogView::wrapWidth() const {
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogView::topOffset() const {
    // The top margin shows only at the very start of the log; anywhere else the first row is at
    // the top edge.
    return m_top == Position{} ? kMargin : 0;
}

LogView::Position LogView::endPosition() const {
    // Only the last page is laid out, however long the log.
    qsizetype remaining = pageRows();
    for (qsizetype line = lineCount() - 1; line >= 0; --line) {
        const qsizetype lineRows = rows(line);
        if (lineRows >= remaining)
            return {line, lineRows - remaining};
        remaining -= lineRows;
    }
    // All the lines together take less than a page, so the bottom is the start and nothing
    // scrolls.
    return {};
}

LogView::Position LogView::moved(Position from, qsizetype delta) const {
    Position p = from;
    // Forward: the rows below the current one in its line are used first, then each further step
    // enters the next line at row 0. The walk stops at the bottom.
    while (delta > 0 && p < m_bottom) {
        const qsizetype below = rows(p.line) - 1 - p.row;
        if (delta <= below) {
            p.row += delta;
            delta = 0;
        } else {
            delta -= below + 1;
            ++p.line;
            p.row = 0;
        }
    }
    // Backward: the rows above in the current line are used first, then each step goes to the last
    // row of the line before.
    while (delta < 0 && p != Position{}) {
        if (p.row >= -delta) {
            p.row += delta;
            delta = 0;
        } else if (p.line == 0) {
            p.row = 0;
        } else {
            delta += p.row + 1;
            --p.line;
            p.row = rows(p.line) - 1;
        }
    }
    // A forward step can overshoot the bottom inside its line, for example a bottom of {5, 3} and
    // a step landing on {5, 6}, so the result is clamped.
    return std::min(p, m_bottom);
}

LogView::Position LogView::positionShowing(qsizetype line) const {
    // A line at or above the top is shown by putting its first row at the top.
    if (line <= m_top.line)
        return {line, 0};
    // Already on screen when its first row is.
    if (line <= lastVisibleLine())
        return m_top;
    // Otherwise it becomes the last line on screen, or the first when it is taller than the screen.
    const qsizetype lineRows = rows(line);
    if (lineRows >= pageRows())
        return {line, 0};
    // For example, with a page of 18 rows and a line of 2 rows, the top moves 16 rows up from the
    // line's start, leaving the line as the last two rows.
    return moved({line, 0}, -(pageRows() - lineRows));
}

void LogView::showAtBottom(qsizetype line) {
    // Lines out of range are ignored. Unlike positionShowing, this always scrolls, even when the
    // line is already on screen.
    if (line < 0 || line >= qsizetype(m_lines.size()))
        return;
    const qsizetype lineRows = rows(line);
    scrollTo(lineRows >= pageRows() ? Position{line, 0} : moved({line, 0}, -(pageRows() - lineRows)));
}

qsizetype LogView::lastVisibleLine() const {
    if (m_lines.isEmpty())
        return -1;
    const int height = viewport()->height();
    int y = topOffset(); // where the first row of the next line to look at is drawn
    qsizetype last = m_top.line;
    for (qsizetype line = m_top.line; line < lineCount(); ++line) {
        // A line counts as visible only when its first row fits wholly in the viewport.
        if (y + m_rowHeight > height)
            break;
        last = line;
        const qsizetype shownRows = line == m_top.line ? rows(line) - m_top.row : rows(line);
        // Capped at the height, which is already enough to end the loop.
        y += int(std::min<qsizetype>(shownRows * m_rowHeight, height));
    }
    return last;
}

LogView::TextPosition LogView::textPositionAt(QPoint point) const {
    if (m_lines.isEmpty())
        return {};
    const int y = point.y() - topOffset();
    qsizetype line = m_top.line;
    // Floor division for points above the first row: y = -1 and y = -rowHeight both give -1 rather
    // than the 0 that C++ division gives.
    qsizetype row = m_top.row + (y >= 0 ? y / m_rowHeight : -1 - (-y - 1) / m_rowHeight);
    // Negative rows walk back into the lines above the top, as when a drag goes above the view.
    while (row < 0 && line > 0) {
        --line;
        row += rows(line);
    }
    // Above the very first row: the start of the log.
    if (row < 0)
        return {};
    for (; line < lineCount(); ++line) {
        const qsizetype lineRows = rows(line);
        if (row < lineRows)
            break;
        row -= lineRows;
    }
    // Below the last row: the end of the last line.
    if (line == lineCount())
        return {line - 1, lineLength(line - 1)};
    const QTextLine textLine = layout(line).lineAt(int(row));
    // x is measured from the left margin, where the text is drawn.
    return {line, textLine.xToCursor(point.x() - kMargin)};
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // Colours follow the enabled and focus state; the focus handlers repaint when that state
    // changes.
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
                                       : hasFocus() ? QPalette::Active
                                                    : QPalette::Inactive;
    painter.setPen(palette().color(group, QPalette::Text));
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const TextPosition from = std::min(m_anchor, m_active);
    const TextPosition to = std::max(m_anchor, m_active);

    const QRectF clip = event->rect();
    const int height = viewport()->height();
    // Starts above the viewport by the top line's rows that are scrolled away, so only its
    // remaining rows show.
    qsizetype y = topOffset() - m_top.row * m_rowHeight;
    for (qsizetype line = m_top.line; line < lineCount() && y < height; ++line) {
        const QTextLayout& laidOut = layout(line);
        QList<QTextLayout::FormatRange> selections;
        // Lines between the two ends are selected whole. The first is selected from its column and
        // the last up to its column. An empty range draws no highlight.
        if (hasSelection() && line >= from.line && line <= to.line) {
            const qsizetype start = line == from.line ? from.column : 0;
            const qsizetype end = line == to.line ? to.column : laidOut.text().size();
            if (end > start)
                selections.append({int(start), int(end - start), selected});
        }
        // The clip lets the layout skip rows outside the area being repainted.
        laidOut.draw(&painter, QPointF(kMargin, qreal(y)), selections, clip);
        y += laidOut.lineCount() * m_rowHeight;
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A new width or height changes wrapping and the page, so the bottom is found again.
    refresh();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // New row height and layouts first, then a refresh with them.
    if (event->type() == QEvent::FontChange) {
        fontChanged();
        refresh();
    } else if (event->type() == QEvent::LocaleChange) {
        // Lines already there keep the separator they came with.
        m_lines.setTimeSeparator(localeTimeSeparator());
    }
}

void LogView::keyPressEvent(QKeyEvent* event) {
    // Plain movement keys scroll the view, and Space with or without Shift pages. Shifted movement
    // goes to extendSelection, and anything left over goes to the base class.
    if (event == QKeySequence::SelectAll)
        selectAll();
    else if (event == QKeySequence::Copy)
        copy();
    else if (event == QKeySequence::MoveToNextLine)
        scrollBy(1);
    else if (event == QKeySequence::MoveToPreviousLine)
        scrollBy(-1);
    else if (event == QKeySequence::MoveToNextPage ||
             event->keyCombination() == QKeyCombination(Qt::Key_Space))
        scrollBy(pageRows());
    else if (event == QKeySequence::MoveToPreviousPage ||
             event->keyCombination() == QKeyCombination(Qt::ShiftModifier, Qt::Key_Space))
        scrollBy(-pageRows());
    else if (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::MoveToStartOfLine)
        scrollTo({});
    else if (event == QKeySequence::MoveToEndOfDocument || event == QKeySequence::MoveToEndOfLine)
        scrollTo(m_bottom);
    else if (event->key() == Qt::Key_Menu ||
             event->keyCombination() == QKeyCombination(Qt::ShiftModifier, Qt::Key_F10))
        popUpMenu(viewport()->mapToGlobal(QPoint(viewport()->width() / 4, m_rowHeight)));
    else if (!extendSelection(event))
        QAbstractScrollArea::keyPressEvent(event);
}

bool LogView::extendSelection(QKeyEvent* event) {
    if (m_lines.isEmpty())
        return false;
    if (!m_placed) {
        // Before any click the selection starts at the top of the screen.
        m_anchor = m_active = {m_top.line, 0};
        m_placed = true;
    }
    const qsizetype last = lineCount() - 1;
    const TextPosition at = m_active;
    if (event == QKeySequence::SelectNextChar)
        setActive(at.column < lineLength(at.line) || at.line == last ? TextPosition{at.line, at.column + 1}
                                                                     : TextPosition{at.line + 1, 0});
    else if (event == QKeySequence::SelectPreviousChar)
        setActive(at.column > 0 || at.line == 0 ? TextPosition{at.line, at.column - 1}
                                                : TextPosition{at.line - 1, lineLength(at.line - 1)});
    else if (event == QKeySequence::SelectNextLine)
        setActive({at.line + 1, at.column});
    else if (event == QKeySequence::SelectPreviousLine)
        setActive({at.line - 1, at.column});
    else if (event == QKeySequence::SelectNextPage)
        setActive({at.line + pageRows(), at.column});
    else if (event == QKeySequence::SelectPreviousPage)
        setActive({at.line - pageRows(), at.column});
    else if (event == QKeySequence::SelectStartOfLine)
        setActive({at.line, 0});
    else if (event == QKeySequence::SelectEndOfLine)
        setActive({at.line, lineLength(at.line)});
    else if (event == QKeySequence::SelectStartOfDocument)
        setActive({});
    else if (event == QKeySequence::SelectEndOfDocument)
        setActive({last, lineLength(last)});
    else
        return false;
    return true;
}

void LogView::setActive(TextPosition position) {
    // Clamped into the log, for example column 40 on a 25-character line becomes 25; the view then
    // scrolls so the line shows.
    position.line = std::clamp<qsizetype>(position.line, 0, lineCount() - 1);
    position.column = std::clamp<qsizetype>(position.column, 0, lineLength(position.line));
    m_active = position;
    scrollTo(positionShowing(position.line));
}

void LogView::selectAll() {
    if (m_lines.isEmpty())
        return;
    // Runs from the start of the log to the end of the last line; nothing is copied until asked.
    m_anchor = {};
    m_active = {lineCount() - 1, lineLength(lineCount() - 1)};
    m_placed = true;
    viewport()->update();
}

void LogView::selectWordAt(TextPosition position) {
    const QString text = layout(position.line).text();
    // The column is clamped to the text, then the range spreads left and right over word
    // characters.
    qsizetype start = std::min(position.column, text.size());
    qsizetype end = start;
    while (start > 0 && isWordCharacter(text[start - 1]))
        --start;
    while (end < text.size() && isWordCharacter(text[end]))
        ++end;
    if (start == end && end < text.size())
        ++end; // not in a word: the character itself
    m_anchor = {position.line, start};
    m_active = {position.line, end};
    viewport()->update();
}

QByteArray LogView::selectedUtf8() const {
    // Anchor and active may come in either order; the earlier one starts the range.
    const TextPosition from = std::min(m_anchor, m_active);
    const TextPosition to = std::max(m_anchor, m_active);
    if (from == to)
        return {};
    if (from.line == to.line)
        return lineText(m_lines, from.line).mid(from.column, to.column - from.column).toUtf8();
    std::string middle;
    // Lines strictly between the two ends come straight from the store as UTF-8, each led by a
    // line break, with no QString per line.
    m_lines.forEach(std::size_t(from.line + 1), std::size_t(to.line),
                    [&middle](std::size_t, std::string_view line) {
                        middle += '\n';
                        middle += line;
                    });
    QByteArray out = lineText(m_lines, from.line).mid(from.column).toUtf8();
    out.append(middle.data(), qsizetype(middle.size()));
    out.append('\n');
    out.append(lineText(m_lines, to.line).left(to.column).toUtf8());
    return out;
}

QString LogView::selectedText() const {
    return QString::fromUtf8(selectedUtf8());
}

QMimeData* LogView::selectionMimeData() const {
    // Callers hand it to the clipboard, which takes ownership of it.
    auto* data = new QMimeData;
    // Stored as UTF-8 bytes: half the memory of the same text as a string, and what other programs ask for.
    data->setData(QStringLiteral("text/plain"), selectedUtf8());
    return data;
}

void LogView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setMimeData(selectionMimeData());
}

QString LogView::proposedSavePath() const {
    // The home folder, the save stem and the local date and time, so saves made a second apart get
    // different names.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    return QDir::home().filePath(m_saveStem + QLatin1Char('-') + stamp + QStringLiteral(".txt"));
}

void LogView::saveLog() {
    const QString path = chooseSaveFile(this, tr("Save log"), proposedSavePath());
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    // Failures go out as a signal carrying the message, for the receiver to show.
    const QString problem = saveTo(path);
    if (!problem.isEmpty())
        emit saveFailed(problem);
}

QString LogView::saveTo(const QString& path) const {
    // Names the path with native separators, along with the system's text for the errno.
    const auto failed = [&path](int error) {
        return tr("The log could not be saved to %1 (%2)")
            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)));
    };
    // Written under a name of its own in the chosen folder and renamed over the chosen name, so that a link
    // of that name (one someone put there, even one leading nowhere) is replaced itself: its target is
    // never opened, let alone written.
    const QFileInfo chosen(path);
    const QByteArray folder = QFile::encodeName(chosen.absolutePath());
    const QByteArray name = QFile::encodeName(chosen.fileName());
    // O_PATH opens the folder only to name files relative to it, so every later step acts in this
    // same directory even if the path changes meanwhile.
    const int dir = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failed(errno);
    // Closed on every return below.
    const auto closeDir = qScopeGuard([dir] { ::close(dir); });
    QByteArray temporary;
    const int fd = createSaveFile(dir, name, temporary);
    if (fd < 0)
        return failed(errno);
    // A failed write removes the partial temporary file; the chosen name is never touched.
    if (const int error = writeSaveFile(fd, m_lines)) {
        ::close(fd);
        ::unlinkat(dir, temporary.constData(), 0);
        return failed(error);
    }
    // close can report a deferred write error. Only after it succeeds does renameat replace the
    // chosen name in one step.
    if (::close(fd) != 0 || ::renameat(dir, temporary.constData(), dir, name.constData()) != 0) {
        // Kept before unlinkat can change errno.
        const int error = errno;
        ::unlinkat(dir, temporary.constData(), 0);
        return failed(error);
    }
    return {};
}

// Built anew each time, so the enabled states match the current selection. The shortcut text
// follows a tab.
QMenu* LogView::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto withShortcut = [](const QString& text, QKeySequence::StandardKey key) {
        return text + QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
    };
    QAction* copyAction =
        menu->addAction(withShortcut(tr("&Copy"), QKeySequence::Copy), this, &LogView::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setEnabled(hasSelection());
    menu->addSeparator();
    QAction* allAction =
        menu->addAction(withShortcut(tr("Select All"), QKeySequence::SelectAll), this, &LogView::selectAll);
    allAction->setObjectName(QStringLiteral("select-all"));
    allAction->setEnabled(!m_lines.isEmpty());
    menu->addSeparator();
    // The same action as the window shortcut, so the menu shows its shortcut too.
    menu->addAction(m_saveAction);
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    popUpMenu(event->globalPos());
}

void LogView::popUpMenu(QPoint globalPosition) {
    QMenu* menu = createContextMenu(this);
    // The menu deletes itself once closed; popup returns at once.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void LogView::wheelEvent(QWheelEvent* event) {
    // Angles add up across events, so a wheel that sends small deltas scrolls only once a whole
    // notch has built up, and the remainder is kept. For example, deltas of 40, 40 and 50 give one
    // notch at the third, leaving 10.
    m_wheelAngle += event->angleDelta().y();
    const int notches = m_wheelAngle / kWheelStep;
    m_wheelAngle -= notches * kWheelStep;
    // Turning the wheel away from the user (positive) scrolls towards the start, by the desktop's
    // lines per notch, counted here as rows.
    if (notches != 0)
        scrollBy(-qsizetype(notches) * QApplication::wheelScrollLines());
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const TextPosition at = textPositionAt(event->position().toPoint());
    // Shift extends a selection only once one has been placed; before that, the press starts a new
    // one.
    const bool extend = (event->modifiers() & Qt::ShiftModifier) && m_placed;
    m_placed = true;
    m_mouse = event->position().toPoint();
    // A press within the double-click interval after a double click, on the same line, is a third
    // click.
    if (m_sinceDoubleClick.isValid() && m_sinceDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
        at.line == m_active.line) {
        // A third click takes the whole line.
        m_sinceDoubleClick.invalidate();
        m_anchor = {at.line, 0};
        m_active = {at.line, lineLength(at.line)};
        viewport()->update();
        return;
    }
    if (!extend)
        m_anchor = at;
    m_active = at;
    // Marks a drag in progress, which also keeps refresh from jumping to the end.
    m_selecting = true;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    // Only a drag that began with a left press in the view moves the selection end.
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_mouse = event->position().toPoint();
    m_active = textPositionAt(m_mouse);
    viewport()->update();
    // Dragging past the top or the bottom scrolls, for selections longer than a screen.
    const bool outside = m_mouse.y() < 0 || m_mouse.y() >= viewport()->height();
    if (outside && !m_autoScroll.isActive())
        m_autoScroll.start(kAutoScrollIntervalMs, this);
    else if (!outside)
        m_autoScroll.stop();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    // On desktops with a primary selection, the selection is offered there when the drag ends.
    m_selecting = false;
    m_autoScroll.stop();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(selectionMimeData(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_lines.isEmpty())
        return;
    selectWordAt(textPositionAt(event->position().toPoint()));
    // No drag follows a double click, so m_selecting is cleared.
    m_placed = true;
    m_selecting = false;
    // Starts the window in which a further press counts as a third click.
    m_sinceDoubleClick.start();
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(); // the selection's colours follow the focus
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_refreshTimer.timerId()) {
        refresh();
    } else if (event->timerId() == m_autoScroll.timerId()) {
        // Each tick scrolls one row towards the mouse, then moves the selection end to the point
        // under the mouse clamped into the viewport, which is the row at the nearer edge.
        scrollBy(m_mouse.y() < 0 ? -1 : 1);
        const QPoint inside(m_mouse.x(), std::clamp(m_mouse.y(), 0, viewport()->height() - 1));
        m_active = textPositionAt(inside);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

} // namespace ui
