#include "FloatingPanel.h"

#include "PanelHost.h"

#include "platform/linux/X11WindowHints.h"

#include <QVBoxLayout>

FloatingPanel::FloatingPanel(QWidget* view, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("ZelVoraFloatingPanel"));
    setWindowTitle(QStringLiteral("Zel Vora"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setPalette(PanelHost::darkPalette());
    setFixedSize(contentSize);
    m_host = new PanelHost(view, true, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_host);
}

QWidget* FloatingPanel::view() const
{
    return m_host->view();
}

QPoint FloatingPanel::originFor(const QRect& available)
{
    const int right = available.x() + available.width();
    return { right - (contentSize.width() + cornerInset), available.y() + cornerInset };
}

void FloatingPanel::showPinned()
{
    // the desktop property must be there when the window manager first sees the window
    platform::x11::setOnAllDesktopsBeforeMap(winId());
    show();
    platform::x11::requestAllDesktops(winId());
}
