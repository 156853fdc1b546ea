#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QWidget>

// A short history of percentages (oldest first, 0..100) as a line over a soft gradient area.
// The parent decides the height; the chart spans the whole width.
class SparklineView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double lineWidth = 1.8;
    static constexpr double topOpacity = 0.32;
    static constexpr double bottomOpacity = 0.02;

    explicit SparklineView(
        const QList<double>& values = {}, const QColor& color = Qt::white, QWidget* parent = nullptr);

    const QList<double>& values() const { return m_values; }
    QColor color() const { return m_color; }
    void setValues(const QList<double>& values);
    void setColor(const QColor& color);

    // One point per sample in a W × H chart, y growing downwards: x spreads the samples from the
    // leading to the trailing edge (a single sample sits on the trailing edge), y keeps 2 px
    // margins above 100 and below 0; samples outside 0..100 and NaN are clamped first.
    static QList<QPointF> points(const QList<double>& values, double width, double height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> m_values;
    QColor m_color;
};
