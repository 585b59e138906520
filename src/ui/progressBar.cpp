/*
 * Draws a horizontal bar filled from the left in proportion to a position between a minimum and a
 * maximum, optionally inside a one-pixel frame, shaded top to bottom from the highlight color. A
 * position change asks for a repaint only when the filled pixel width changes, and at most once
 * per kRepaintIntervalMs: each paint restarts a clock, and a change inside the interval starts a
 * timer for the rest of it.
 */
#include "ui/progressBar.h"

#include "ui/progressFill.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimerEvent>

namespace ui {

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent), m_backColor(palette().color(QPalette::Dark)) {}

void ProgressBar::setMinimum(int value) {
    m_min = value;
    update();
}

void ProgressBar::setMaximum(int value) {
    m_max = value;
    update();
}

void ProgressBar::setPosition(int value) {
    if (value == m_position)
        return;
    // Filled widths are compared, not positions, so moves too small to change a pixel cost no
    // repaint.
    const int before = filledWidth();
    m_position = value;
    if (filledWidth() != before)
        positionMoved();
}

void ProgressBar::positionMoved() {
    // A pending timer will paint the newest position anyway.
    if (m_repaintTimer.isActive())
        return;
    // With no paint yet, a full interval counts as elapsed, so the first change paints at once;
    // after 20 ms the timer waits the interval less 20.
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : kRepaintIntervalMs;
    if (since >= kRepaintIntervalMs)
        update();
    else
        m_repaintTimer.start(int(kRepaintIntervalMs - since), this);
}

void ProgressBar::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_repaintTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_repaintTimer.stop();
    update();
}

void ProgressBar::setFramed(bool framed) {
    m_framed = framed;
    update();
}

void ProgressBar::setContrast(int contrast) {
    m_contrast = qBound(0, contrast, 255);
    update();
}

void ProgressBar::setBackColor(const QColor& color) {
    m_backColor = color;
    update();
}

int ProgressBar::filledWidthAt(int position) const {
    // The frame takes one pixel on each side.
    return ui::filledWidth(m_min, m_max, position, width() - (m_framed ? 2 : 0));
}

int ProgressBar::filledWidth() const {
    return filledWidthAt(m_position);
}

void ProgressBar::paintEvent(QPaintEvent*) {
    // Whatever asked for this paint, it shows the position as it is now.
    m_repaintTimer.stop();
    m_sincePaint.start();
    QPainter p(this);
    QRect inner = rect();
    if (m_framed) {
        p.setPen(palette().color(QPalette::Shadow));
        p.drawRect(inner.adjusted(0, 0, -1, -1));
        inner.adjust(1, 1, -1, -1);
    }
    p.fillRect(inner, m_backColor);
    const int filled = filledWidth();
    if (filled <= 0)
        return;
    const QColor base = palette().color(QPalette::Highlight);
    QLinearGradient shade(inner.topLeft(), inner.bottomLeft());
    shade.setColorAt(0, base.lighter(100 + m_contrast));
    // With setContrast's bounds the lighter factor runs 100 to 355; contrast 0 paints plain base
    // color.
    shade.setColorAt(1, base.darker(100 + m_contrast / 2));
    p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), shade);
}

} // namespace ui
