#pragma once

#include <QObject>

// The bar, the sparkline, the symbols and the fonts, checked on rendered pixels.
class TestPanelDrawing : public QObject
{
    Q_OBJECT

private slots:
    void fillWidth_data();
    void fillWidth();
    void metricBarPixels_data();
    void metricBarPixels();
    void sparklinePoints_data();
    void sparklinePoints();
    void sparklineDrawsNothingWithoutTwoSamples_data();
    void sparklineDrawsNothingWithoutTwoSamples();
    void sparklineLineAndArea();
    void sparklineGradientReachesTheBottom();
    void symbols_data();
    void symbols();
    void unknownSymbol();
    void tabularDigits_data();
    void tabularDigits();
};
