/*
 * Draws a selectable tile with an icon preview in its centre. paintEvent() layers fill, border,
 * preview and focus ring, choosing the first two by m_selected. The preview is rendered from
 * m_preview into m_pixmap at the first paint that needs it and kept until the icon or the screen
 * scale changes.
 */
#include "ThemeButton.h"

#include "PanelFocus.h"
#include "PanelStyle.h"

#include <QPainter>

namespace {

const QSizeF previewFit(20, 16);
constexpr int verticalPadding = 6;
constexpr qreal radius = 8;

} // namespace

ThemeButton::ThemeButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    PanelFocus::install(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemeButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void ThemeButton::setPreview(const QIcon& icon)
{
    m_preview = icon;
    // A null pixmap tells the next paint to render the new icon.
    m_pixmap = QPixmap();
    update();
}

QSize ThemeButton::sizeHint() const
{
    return { static_cast<int>(previewFit.width()), static_cast<int>(previewFit.height()) + 2 * verticalPadding };
}

QSize ThemeButton::minimumSizeHint() const
{
    return sizeHint();
}

void ThemeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.7);

    const QColor fill
        = m_selected ? PanelStyle::alpha(PanelStyle::blue(), 0.28) : PanelStyle::alpha(PanelStyle::white(), 0.04);
    const QColor border
        = m_selected ? PanelStyle::alpha(PanelStyle::cyan(), 0.85) : PanelStyle::alpha(PanelStyle::white(), 0.07);
    const qreal borderWidth = m_selected ? 1.3 : 1.0;
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(bounds, radius, radius);
    // The pen is centred on its path, so half its width is taken off each side to keep the stroke
    // inside the widget: 1.3 gives an inset of 0.65 and a radius of 7.35.
    const qreal inset = borderWidth / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, borderWidth));
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);

    // A pixmap made for another scale, as after a move to a different screen, would be resampled
    // when drawn, so it is rendered again.
    if (m_pixmap.isNull() || !qFuzzyCompare(m_pixmap.devicePixelRatio(), devicePixelRatioF()))
        m_pixmap = PanelStyle::fittedIconPixmap(m_preview, previewFit, devicePixelRatioF());
    if (!m_pixmap.isNull()) {
        const QSizeF size = m_pixmap.deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_pixmap);
    }
    PanelFocus::paintRing(painter, this, bounds, radius);
}
