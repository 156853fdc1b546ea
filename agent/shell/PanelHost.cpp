#include "PanelHost.h"

#include "agent/panel/PanelStyle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const QColor background(0x1C, 0x1C, 0x1E);
const QColor border(0x3A, 0x3A, 0x3C);

} // namespace

QPalette PanelHost::darkPalette()
{
    // the panel's own dark palette, over the host's background
    QPalette palette = PanelStyle::darkPalette();
    palette.setColor(QPalette::Window, background);
    return palette;
}

PanelHost::PanelHost(QWidget* view, bool movableByBackground, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
    , m_movable(movableByBackground)
{
    setPalette(darkPalette());
    setAutoFillBackground(false);

    // the view keeps its own height; a taller view scrolls instead of being cut off
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    if (m_view) {
        m_view->setAutoFillBackground(false);
        m_scroll->setWidget(m_view);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_scroll);
}

void PanelHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background);
    painter.setPen(border);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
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
