#include "PanelHost.h"

#include "agent/panel/PanelStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QColor outlineColor(0x3A, 0x3A, 0x3C);

} // namespace

QPalette PanelHost::darkPalette()
{
    // the panel's own dark palette, over the host's background
    QPalette palette = PanelStyle::darkPalette();
    palette.setColor(QPalette::Window, background);
    return palette;
}

PanelHost::PanelHost(QWidget* view, bool movableByBackground, bool outline, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_movable(movableByBackground)
    , m_outline(outline)
{
    setPalette(darkPalette());
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // the view sits edge to edge: its own 14 px padding is the host's margin
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_view) {
        m_view->setParent(this);
        // the host paints the one surface; a view painting its window colour would show a band
        m_view->setAutoFillBackground(false);
        layout->addWidget(m_view, 0, Qt::AlignLeft | Qt::AlignTop);
    }
}

void PanelHost::layOutNow()
{
    for (QWidget* widget : { m_view, static_cast<QWidget*>(this), window() }) {
        if (widget && widget->layout()) {
            widget->layout()->invalidate();
            widget->layout()->activate();
        }
    }
}

void PanelHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background);
    if (m_outline) {
        painter.setPen(outlineColor);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void PanelHost::mousePressEvent(QMouseEvent* event)
{
    // presses reach the host only where no control of the view took them
    if (m_movable && event->button() == Qt::LeftButton && window()->windowHandle()) {
        if (window()->windowHandle()->startSystemMove()) {
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}
