/*
 * Paints a checkable button as a text with a sliding switch at the right edge. The checked state
 * lives in QAbstractButton; sizeHint() and paintEvent() share the same track and gap constants, so
 * the text measured in one fits the space left in the other.
 */
#include "ToggleSwitch.h"

#include "PanelFocus.h"
#include "PanelStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    PanelFocus::install(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The advance is rounded up so the last glyph is not cut: 50.2 becomes 51, and the width 51 +
    // 6 + 26 = 83.
    const int textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
    const int h = std::max(trackHeight, static_cast<int>(std::ceil(metrics.height())));
    return { textWidth + labelGap + trackWidth, h };
}

QSize ToggleSwitch::minimumSizeHint() const
{
    return sizeHint();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF track(width() - trackWidth, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
    painter.setPen(PanelStyle::primary());
    painter.setFont(font());
    painter.drawText(QRectF(0, 0, track.left() - labelGap, height()), Qt::AlignLeft | Qt::AlignVCenter, text());

    const bool on = isChecked();
    QColor trackColor = on ? PanelStyle::blue() : PanelStyle::alpha(PanelStyle::white(), 0.18);
    if (isDown())
        trackColor = trackColor.lighter(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);

    const qreal knob = trackHeight - 3;
    // The knob is 12 wide with a 1.5 margin: off it starts 1.5 into the track, on at 26 - 1.5 - 12
    // = 12.5.
    const qreal knobX = on ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(QColor(0xF2, 0xF2, 0xF2));
    painter.drawEllipse(QRectF(knobX, track.top() + 1.5, knob, knob));
    PanelFocus::paintRing(painter, this, QRectF(rect()), 4);
}
