/*
 * Draws a flat push button from a style value: an optional symbol followed by one line of text on
 * a rounded surface. One measurement of symbol, gap and text feeds both the size hints and the
 * painting, so the two must change together. Clicks and the pressed state come from
 * QAbstractButton, while keyboard handling and the focus ring come from PanelFocus.
 */
#include "PanelButton.h"

#include "PanelFocus.h"
#include "SystemSymbols.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>

PanelButton::PanelButton(const QString& text, const PanelButtonStyle& style, QWidget* parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(text);
    setFont(style.font);
    setCursor(Qt::PointingHandCursor);
    PanelFocus::install(this);
    setSizePolicy(style.expanding ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Unpadded size. Text 60 wide with a symbol box of 14 and a gap of 6 gives 80; the height is the
// taller of the two.
QSizeF PanelButton::contentSize() const
{
    const QFontMetricsF metrics(font());
    qreal w = metrics.horizontalAdvance(text());
    qreal h = metrics.height();
    if (!m_style.symbol.isEmpty()) {
        const qreal box = SystemSymbols::boxSize(m_style.symbol, m_style.symbolSize);
        w += box + m_style.gap;
        h = std::max(h, box);
    }
    return { w, h };
}

QSize PanelButton::sizeHint() const
{
    const QSizeF content = contentSize();
    const QMargins& p = m_style.padding;
    // Rounded up, since a fraction lost here would leave the text less room than it measured: 50.2
    // becomes 51 before padding.
    return { static_cast<int>(std::ceil(content.width())) + p.left() + p.right(),
        static_cast<int>(std::ceil(content.height())) + p.top() + p.bottom() };
}

QSize PanelButton::minimumSizeHint() const
{
    return sizeHint();
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.7);

    const QRectF bounds(rect());
    // A negative radius becomes half the height, so a button 28 high gets 14.
    const qreal radius = m_style.radius < 0 ? bounds.height() / 2 : m_style.radius;
    painter.setPen(Qt::NoPen);
    if (m_style.backgroundEnd.isValid()) {
        QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
        gradient.setColorAt(0, m_style.background);
        gradient.setColorAt(1, m_style.backgroundEnd);
        painter.setBrush(gradient);
    } else {
        painter.setBrush(m_style.background);
    }
    painter.drawRoundedRect(bounds, radius, radius);
    if (m_style.border.isValid() && m_style.borderWidth > 0) {
        // A stroke is centred on its path, so moving the path in by half the width keeps the whole
        // border inside the widget.
        const qreal inset = m_style.borderWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_style.border, m_style.borderWidth));
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    }

    // content: centred when the button stretches, else at the leading padding
    const QSizeF content = contentSize();
    const QMargins& p = m_style.padding;
    const QRectF inner = bounds.adjusted(p.left(), p.top(), -p.right(), -p.bottom());
    qreal x = m_style.expanding ? inner.left() + (inner.width() - content.width()) / 2 : inner.left();
    const qreal midY = inner.center().y();
    if (!m_style.symbol.isEmpty()) {
        const QPixmap symbol
            = SystemSymbols::pixmap(m_style.symbol, m_style.symbolSize, m_style.foreground, devicePixelRatioF());
        const QSizeF box = symbol.deviceIndependentSize();
        painter.drawPixmap(QPointF(x, midY - box.height() / 2), symbol);
        // Advances by the same box size that contentSize() counted, not by the pixmap's width.
        x += SystemSymbols::boxSize(m_style.symbol, m_style.symbolSize) + m_style.gap;
    }
    painter.setPen(m_style.foreground);
    painter.setFont(font());
    // The rectangle runs to the button's edge, so text slightly wider than measured uses the
    // trailing padding before it is cut.
    painter.drawText(QRectF(x, inner.top(), bounds.right() - x, inner.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    PanelFocus::paintRing(painter, this, bounds, radius);
}
