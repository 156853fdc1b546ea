/*
 * Draws a ratio as a coloured capsule over a faint track. The progress is stored as given and
 * clamped only for comparing and drawing, so progress() can return a value outside 0..1.
 */
#include "MetricBar.h"

#include "PanelStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

MetricBar::MetricBar(double progress, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_progress(progress)
    , m_color(color)
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MetricBar::setProgress(double progress)
{
    // NaN never equals itself, so compare what is drawn
    if (clampedProgress(progress) == clampedProgress(m_progress)) {
        // Going from 1.2 to 1.5 draws the same full bar, so no repaint is needed, but progress()
        // still has to report 1.5.
        m_progress = progress;
        return;
    }
    m_progress = progress;
    update();
}

void MetricBar::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

double MetricBar::clampedProgress(double progress)
{
    // NaN needs its own test: it is not below 0, and std::min would pass it through.
    if (std::isnan(progress) || progress < 0)
        return 0;
    return std::min(progress, 1.0);
}

double MetricBar::fillWidth(double width, double progress)
{
    // In a bar 100 wide, 0.5 gives 50, while 0.01 gives 1 and is raised to 4.
    return std::max(width * clampedProgress(progress), minimumFill);
}

QSize MetricBar::sizeHint() const
{
    return { 100, barHeight };
}

QSize MetricBar::minimumSizeHint() const
{
    return { static_cast<int>(minimumFill), barHeight };
}

void MetricBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const qreal h = height();
    const qreal radius = h / 2;
    painter.setBrush(PanelStyle::alpha(PanelStyle::white(), 0.09));
    painter.drawRoundedRect(QRectF(0, 0, width(), h), radius, radius);

    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(0, 0, fillWidth(width(), m_progress), h), radius, radius);
}
