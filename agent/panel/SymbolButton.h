/*
 * Declares a square button that draws a symbol by name in a chosen colour. Pixel size, padding and
 * radius are fixed at construction, while the symbol and both colours can change later.
 */
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A plain button whose whole label is one system symbol, on an optional rounded background.
class SymbolButton : public QAbstractButton
{
    Q_OBJECT

public:
    SymbolButton(const QString& symbol, qreal pixelSize, int padding, qreal radius, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    QColor foreground() const { return m_foreground; }
    QColor background() const { return m_background; }
    void setSymbol(const QString& symbol);
    void setForeground(const QColor& color);
    void setBackground(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_pixelSize;
    // Added on both sides, so it counts twice in the size hint.
    int m_padding;
    qreal m_radius;
    QColor m_foreground = Qt::white;
    // With alpha 0 no surface is painted, and the radius has no visible effect.
    QColor m_background = Qt::transparent;
};
