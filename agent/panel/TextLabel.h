#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// One line of text in a font and colour. With elide on it shrinks below its text and cuts the
// tail with an ellipsis; otherwise it always shows the whole text: a frame width makes it a column
// of that width that widens for a longer text, and a text squeezed below its width anyway is drawn
// in a smaller font rather than cut.
class TextLabel : public QWidget
{
    Q_OBJECT

public:
    TextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    QColor color() const { return m_color; }
    bool elides() const { return m_elide; }
    Qt::Alignment alignment() const { return m_alignment; }
    // the text as it is painted at the current width
    QString shownText() const;

    void setText(const QString& text);
    void setColor(const QColor& color);
    void setElide(bool elide);
    void setAlignment(Qt::Alignment alignment);
    // the label's width for usual texts; a text that needs more widens it (0: as wide as the text)
    void setFrameWidth(int width);
    int frameWidth() const { return m_frameWidth; }
    // the advance of the text in the label's font
    qreal textAdvance() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    QColor m_color;
    bool m_elide = false;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_frameWidth = 0;
};
