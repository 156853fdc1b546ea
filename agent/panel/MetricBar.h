#pragma once

#include <QColor>
#include <QWidget>

// A ratio as a thin capsule gauge: a faint full-width track and a coloured fill from the leading
// edge. Takes the width its parent offers; its height is fixed.
class MetricBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barHeight = 6;
    static constexpr double minimumFill = 4.0;

    explicit MetricBar(double progress = 0, const QColor& color = Qt::white, QWidget* parent = nullptr);

    double progress() const { return m_progress; }
    QColor color() const { return m_color; }
    void setProgress(double progress);
    void setColor(const QColor& color);

    // progress limited to 0..1; NaN and negatives count as 0
    static double clampedProgress(double progress);
    // width of the fill in a bar of width W: max(W × clamped p, 4)
    static double fillWidth(double width, double progress);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress;
    QColor m_color;
};
