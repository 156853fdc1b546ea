#pragma once

#include "agent/telemetry/WidgetTheme.h"

#include <QIconEngine>

// An icon that remembers which figure to draw and paints it at whatever size and pixel ratio
// is asked for, so high-density screens get sharp pixels rather than a scaled bitmap.
class ThemeIconEngine : public QIconEngine
{
public:
    ThemeIconEngine(WidgetTheme theme, double phase, bool colored, int cpuTier);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) override;
    QString key() const override;
    QIconEngine* clone() const override;
    bool isNull() override;

    WidgetTheme theme() const { return m_theme; }
    double phase() const { return m_phase; }
    bool colored() const { return m_colored; }
    int cpuTier() const { return m_cpuTier; }

private:
    ThemeIconEngine(const ThemeIconEngine& other) = default;

    WidgetTheme m_theme;
    double m_phase;
    bool m_colored;
    int m_cpuTier;
};
