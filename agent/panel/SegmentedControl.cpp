/*
 * Shows a row of checkable buttons on a painted track, with the selection held by the control and
 * not by the buttons. A click only emits the segment's index; the highlight moves once the owner
 * calls setSelectedIndex(). Enter on a focused segment goes through click() and so takes the same
 * path.
 */
#include "SegmentedControl.h"

#include "PanelFocus.h"
#include "PanelStyle.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

constexpr int controlHeight = 20;

class Segment : public QAbstractButton
{
    Q_OBJECT

public:
    Segment(const QString& text, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        PanelFocus::install(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // The same hint for every label, so the layout shares the width evenly whatever the text: 120
    // across three segments gives 40 each.
    QSize sizeHint() const override { return { 40, controlHeight }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(PanelStyle::alpha(PanelStyle::white(), isDown() ? 0.34 : 0.26));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
        } else if (isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(PanelStyle::alpha(PanelStyle::white(), 0.08));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
        }
        painter.setPen(isChecked() ? PanelStyle::white() : PanelStyle::primary());
        painter.drawText(rect(), Qt::AlignCenter, text());
        PanelFocus::paintRing(painter, this, QRectF(rect()), 6);
    }
};

} // namespace

#include "SegmentedControl.moc"

SegmentedControl::SegmentedControl(const QStringList& labels, int fixedWidth, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(fixedWidth, controlHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new Segment(labels[i], this);
        segment->setChecked(i == m_selected);
        // the control decides the checked state: a click reports, the owner answers
        connect(segment, &QAbstractButton::clicked, this, [this, i, segment] {
            // Qt has already toggled the segment when clicked arrives, so this puts it back. With
            // 0 selected, a click on 1 unchecks 1 again and emits 1; a click on 0 checks 0 again
            // and emits 0.
            segment->setChecked(i == m_selected);
            emit segmentClicked(i);
        });
        layout->addWidget(segment);
        m_segments.append(segment);
    }
}

// An index outside the list, such as -1, leaves every segment unchecked. setChecked() does not
// emit clicked, so nothing is reported to the owner.
void SegmentedControl::setSelectedIndex(int index)
{
    m_selected = index;
    for (int i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(i == index);
    // The dividers depend on the selection and belong to the track, which the segments' own
    // repaints do not cover.
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PanelStyle::alpha(PanelStyle::white(), 0.10));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    // thin dividers between unselected neighbours
    painter.setPen(QPen(PanelStyle::alpha(PanelStyle::white(), 0.15), 1));
    for (int i = 1; i < m_segments.size(); ++i) {
        // Skips both edges of the selected segment: with three segments and 0 selected, only the
        // line between 1 and 2 is drawn.
        if (i == m_selected || i - 1 == m_selected)
            continue;
        const qreal x = m_segments[i]->geometry().left() + 0.5;
        painter.drawLine(QPointF(x, 4), QPointF(x, height() - 4));
    }
}
