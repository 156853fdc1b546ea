/*
 * Maps samples to chart points and paints them as a gradient area with a line on top. The points
 * are computed afresh at each paint from the current widget size, so a resize leaves nothing
 * stale. An empty history paints nothing.
 */
#include "SparklineView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

SparklineView::SparklineView(const QList<double>& values, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_values(values)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SparklineView::setValues(const QList<double>& values)
{
    m_values = values;
    update();
}

void SparklineView::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QList<QPointF> SparklineView::points(const QList<double>& values, double width, double height)
{
    QList<QPointF> result;
    const qsizetype n = values.size();
    result.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Dividing by n - 1 puts the last sample on the trailing edge: five samples in a width of
        // 100 land at 0, 25, 50, 75 and 100. One sample is handled apart because it would give 0 /
        // 0.
        const double x = n == 1 ? width : static_cast<double>(i) / static_cast<double>(n - 1) * width;
        const double sample = values[i];
        // NaN is caught first because std::clamp would return it unchanged.
        const double c = std::isnan(sample) ? 0.0 : std::clamp(sample / 100.0, 0.0, 1.0);
        // At height 28, a sample of 100 gives y = 2, 50 gives 14 and 0 gives 26.
        result.append(QPointF(x, height - c * (height - 4) - 2));
    }
    return result;
}

QSize SparklineView::sizeHint() const
{
    return { 100, 28 };
}

QSize SparklineView::minimumSizeHint() const
{
    return { 0, 0 };
}

void SparklineView::paintEvent(QPaintEvent*)
{
    const QList<QPointF> pts = points(m_values, width(), height());
    if (pts.isEmpty())
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal h = height();

    // area first, down to the bottom edge at both ends
    QPainterPath area;
    area.moveTo(pts.first().x(), h);
    for (const QPointF& p : pts)
        area.lineTo(p);
    area.lineTo(pts.last().x(), h);
    area.closeSubpath();

    // The gradient spans the widget's height rather than the curve's, so low samples have only the
    // fainter part beneath them.
    QLinearGradient gradient(0, 0, 0, h);
    QColor top = m_color;
    top.setAlphaF(static_cast<float>(m_color.alphaF() * topOpacity));
    QColor bottom = m_color;
    bottom.setAlphaF(static_cast<float>(m_color.alphaF() * bottomOpacity));
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillPath(area, gradient);

    // a single sample is a zero-length line on the trailing edge: nothing visible
    if (pts.size() < 2)
        return;
    QPainterPath line;
    line.moveTo(pts.first());
    for (qsizetype i = 1; i < pts.size(); ++i)
        line.lineTo(pts[i]);
    QPen pen(m_color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(line, pen);
}
