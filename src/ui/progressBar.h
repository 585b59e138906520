// A flat progress bar in the style of the old desktop one: an optional one-pixel frame, a back colour, and a
// bar shaded from light to dark by `contrast`. Never animates: when max does not exceed min it is drawn
// empty. A position that moves the bar is shown at most kRepaintIntervalMs after the last paint: a run moves
// it by a pixel every few records, and painting the shaded bar each time would cost more than the moves in
// between.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

namespace ui {

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    // At most 20 paints a second for a moving position, as the log's refreshes.
    static constexpr int kRepaintIntervalMs = 50;

    explicit ProgressBar(QWidget* parent = nullptr);

    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    int position() const { return m_position; }
    void setMinimum(int value);
    void setMaximum(int value);
    void setPosition(int value);

    bool framed() const { return m_framed; }
    void setFramed(bool framed);
    int contrast() const { return m_contrast; }
    void setContrast(int contrast);
    QColor backColor() const { return m_backColor; }
    void setBackColor(const QColor& color);

    // Width in pixels of the filled part for the current values (0 when empty).
    int filledWidth() const;
    // Width the bar would fill at `position`; lets callers skip updates that change no pixel.
    int filledWidthAt(int position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // A repaint for a moved position: now, or when the interval since the last paint is over.
    void positionMoved();

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    bool m_framed = true;
    int m_contrast = 64;
    QColor m_backColor;
    QElapsedTimer m_sincePaint;
    QBasicTimer m_repaintTimer;
};

} // namespace ui
