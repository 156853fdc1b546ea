/*
 * Paints a fixed rounded tile with the preview icon centred on it. Setting a preview only stores
 * the icon and empties the cached pixmap; the next paint renders it again.
 */
#include "LogoView.h"

#include "PanelStyle.h"

#include <QPainter>

LogoView::LogoView(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(30, 30);
}

void LogoView::setPreview(const QIcon& icon)
{
    m_preview = icon;
    m_pixmap = QPixmap();
    update();
}

void LogoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PanelStyle::alpha(PanelStyle::white(), 0.08));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(PanelStyle::alpha(PanelStyle::white(), 0.18), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);

    // Rendering waits until here because the pixel ratio can change when the window moves to
    // another screen. A null icon leaves the pixmap null, and only the tile shows.
    if (m_pixmap.isNull() || !qFuzzyCompare(m_pixmap.devicePixelRatio(), devicePixelRatioF()))
        m_pixmap = PanelStyle::fittedIconPixmap(m_preview, QSizeF(20, 16), devicePixelRatioF());
    if (m_pixmap.isNull())
        return;
    const QSizeF size = m_pixmap.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_pixmap);
}
