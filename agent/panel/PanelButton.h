#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

// The look of a labelled plain button: optional symbol, text, padding and a rounded surface.
struct PanelButtonStyle
{
    QString symbol; // "" for text only
    qreal symbolSize = 0; // text size the symbol stands beside
    QFont font;
    int gap = 0; // between symbol and text
    QMargins padding;
    QColor foreground;
    QColor background; // leading colour of the surface
    QColor backgroundEnd; // trailing colour of a horizontal gradient; invalid for a plain fill
    QColor border; // invalid for no border
    qreal borderWidth = 0;
    qreal radius = 0; // negative: a capsule
    bool expanding = false; // takes all the width offered and centres its content
};

class PanelButton : public QAbstractButton
{
    Q_OBJECT

public:
    PanelButton(const QString& text, const PanelButtonStyle& style, QWidget* parent = nullptr);

    const PanelButtonStyle& buttonStyle() const { return m_style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF contentSize() const;

    PanelButtonStyle m_style;
};
