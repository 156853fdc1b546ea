/*
 * Copies a CardStyle, puts its padding into the box layout once at construction, and reads fill,
 * border and radius from the copy at each paint. Widgets added to the layout therefore stay clear
 * of the rounded surface's edge.
 */
#include "CardFrame.h"

#include "PanelStyle.h"

#include <QPainter>

CardStyle CardStyle::section()
{
    // The values follow the field order of CardStyle, so the last two are border width and radius.
    return { QMargins(9, 9, 9, 9), PanelStyle::alpha(PanelStyle::white(), 0.05),
        PanelStyle::alpha(PanelStyle::white(), 0.08), 1, 11 };
}

CardStyle CardStyle::strip()
{
    return { QMargins(10, 6, 10, 6), PanelStyle::alpha(PanelStyle::white(), 0.05),
        PanelStyle::alpha(PanelStyle::white(), 0.08), 1, 10 };
}

CardFrame::CardFrame(const CardStyle& style, QBoxLayout::Direction direction, int spacing, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
    , m_layout(new QBoxLayout(direction, this))
{
    m_layout->setContentsMargins(style.padding);
    m_layout->setSpacing(spacing);
}

void CardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_style.fill);
    painter.drawRoundedRect(outer, m_style.radius, m_style.radius);

    // the stroke sits inside the bounds so neighbouring cards never overlap
    if (m_style.borderWidth > 0 && m_style.border.alpha() > 0) {
        // A pen straddles its path, so a border of 1 with radius 11 is stroked 0.5 inwards at
        // radius 10.5.
        const qreal inset = m_style.borderWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_style.border, m_style.borderWidth));
        painter.drawRoundedRect(
            outer.adjusted(inset, inset, -inset, -inset), m_style.radius - inset, m_style.radius - inset);
    }
}
