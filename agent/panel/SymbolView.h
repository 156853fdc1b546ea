#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A system symbol on its own, sized for text of a given pixel size and tinted with a colour.
class SymbolView : public QWidget
{
    Q_OBJECT

public:
    SymbolView(const QString& symbol, qreal pixelSize, const QColor& color, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    void setSymbol(const QString& symbol);
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_pixelSize;
    QColor m_color;
};
