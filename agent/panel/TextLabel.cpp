/*
 * Paints a single line of text and tells the layout how much room it needs. Elision and frame
 * width decide the size hints, so changing either asks for a new layout, while a colour or
 * alignment only needs a repaint. paintEvent() then makes the text fit whatever width the layout
 * gave.
 */
#include "TextLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

TextLabel::TextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString TextLabel::shownText() const
{
    if (!m_elide)
        return m_text;
    return QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width());
}

void TextLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void TextLabel::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TextLabel::setElide(bool elide)
{
    if (elide == m_elide)
        return;
    m_elide = elide;
    updateGeometry();
    update();
}

void TextLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TextLabel::setFrameWidth(int width)
{
    if (width == m_frameWidth)
        return;
    m_frameWidth = width;
    // A frame makes the width fixed: with a frame of 40, a text of 31 gets 40 and a text of 52
    // gets 52.
    setSizePolicy(width > 0 ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

qreal TextLabel::textAdvance() const
{
    return QFontMetricsF(font()).horizontalAdvance(m_text);
}

QSize TextLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Rounded up, since a width of 40 for an advance of 40.2 would make paintEvent() shrink the
    // font.
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text)));
    return { std::max(width, m_frameWidth), static_cast<int>(std::ceil(metrics.height())) };
}

QSize TextLabel::minimumSizeHint() const
{
    if (!m_elide)
        return sizeHint();
    // An eliding label may shrink to the ellipsis alone.
    const QFontMetricsF metrics(font());
    return { static_cast<int>(std::ceil(metrics.horizontalAdvance(QChar(0x2026)))),
        static_cast<int>(std::ceil(metrics.height())) };
}

void TextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color);
    if (!m_elide && width() > 0) {
        // squeezed below its text by its layout: smaller, but whole
        const qreal advance = textAdvance();
        if (advance > width()) {
            QFont smaller = font();
            // The extra 2 % leaves room for glyph widths that do not scale evenly: 10 pt with an
            // advance of 100 in a width of 80 becomes 7.84 pt.
            smaller.setPointSizeF(font().pointSizeF() * width() / advance * 0.98);
            painter.setFont(smaller);
        }
    }
    painter.drawText(rect(), static_cast<int>(m_alignment | Qt::TextSingleLine), shownText());
}

void TextLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
