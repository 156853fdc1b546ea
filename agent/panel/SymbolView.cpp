/*
 * Paints one tinted pictogram in a widget of fixed size. Both the side of the square and the
 * drawing come from SystemSymbols, so the two agree for a given symbol and pixel size.
 */
#include "SymbolView.h"

#include "SystemSymbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString& symbol, qreal pixelSize, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_pixelSize(pixelSize)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol)
        return;
    const QSize before = sizeHint();
    m_symbol = symbol;
    // Symbols have their own scales, so a new name can change the side.
    if (sizeHint() != before)
        updateGeometry();
    update();
}

void SymbolView::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    const int side = static_cast<int>(SystemSymbols::boxSize(m_symbol, m_pixelSize));
    return { side, side };
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    SystemSymbols::drawCentered(painter, QRectF(rect()), m_symbol, m_pixelSize, m_color, devicePixelRatioF());
}
