#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QMargins>
#include <QWidget>

// The surface of a card: inner padding, a translucent fill, a thin border and round corners.
struct CardStyle
{
    QMargins padding;
    QColor fill;
    QColor border;
    qreal borderWidth = 1;
    qreal radius = 0;

    // the cards of the sections
    static CardStyle section();
    // the narrow strips of actions
    static CardStyle strip();
};

// A card holding one row or column of content inside its padding.
class CardFrame : public QWidget
{
    Q_OBJECT

public:
    CardFrame(const CardStyle& style, QBoxLayout::Direction direction, int spacing, QWidget* parent = nullptr);

    const CardStyle& cardStyle() const { return m_style; }
    QBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardStyle m_style;
    QBoxLayout* m_layout;
};
