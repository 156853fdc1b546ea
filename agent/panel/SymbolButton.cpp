/*
 * Paints one tinted system symbol on an optional rounded background and acts as a push button of
 * fixed square size. The setters store a new value and ask for a repaint only when it differs, and
 * paintEvent() draws from those stored values: background, symbol, then the focus ring on top.
 */
#include "SymbolButton.h"

#include "PanelFocus.h"
#include "SystemSymbols.h"

#include <QPainter>

SymbolButton::SymbolButton(const QString& symbol, qreal pixelSize, int padding, qreal radius, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_pixelSize(pixelSize)
    , m_padding(padding)
    , m_radius(radius)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    PanelFocus::install(this);
}

void SymbolButton::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    // The box depends on the symbol, so the hint is measured before and after the change and the
    // layout is only disturbed when it moved.
    const QSize before = sizeHint();
    m_symbol = symbol;
    if (sizeHint() != before)
        updateGeometry();
    update();
}

void SymbolButton::setForeground(const QColor& color)
{
    if (color == m_foreground)
        return;
    m_foreground = color;
    update();
}

void SymbolButton::setBackground(const QColor& color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // The box side is cut to whole pixels before the padding is added: 15.4 with padding 6 gives
    // 15 + 12 = 27.
    const int side = static_cast<int>(SystemSymbols::boxSize(m_symbol, m_pixelSize)) + 2 * m_padding;
    return { side, side };
}

QSize SymbolButton::minimumSizeHint() const
{
    return sizeHint();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // a plain button dims while it is held down
    if (isDown())
        painter.setOpacity(0.6);
    if (m_background.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_background);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    SystemSymbols::drawCentered(painter, QRectF(rect()), m_symbol, m_pixelSize, m_foreground, devicePixelRatioF());
    PanelFocus::paintRing(painter, this, QRectF(rect()), m_radius);
}
