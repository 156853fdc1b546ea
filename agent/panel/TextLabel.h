#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// One line of text in a font and colour. With elide on it shrinks below its text and cuts the
// tail with an ellipsis; otherwise it always shows the whole text.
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
};
