#include "Popover.h"

#include "PanelHost.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

Popover::Popover(QWidget* view, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(QStringLiteral("ZelVoraPopover"));
    setWindowTitle(QStringLiteral("Zel Vora"));
    setPalette(PanelHost::darkPalette());
    m_host = new PanelHost(view, false, true, this);
    // the popover is as large as the panel it shows, and follows it when the panel grows
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_host);
}

QWidget* Popover::view() const
{
    return m_host->view();
}

QRect Popover::placement(const QRect& anchor, const QSize& size, const QRect& available)
{
    const int w = size.width();
    const int h = size.height();
    int x = anchor.x() + anchor.width() / 2 - w / 2;
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - w));

    int y = anchor.bottom() + 1 + anchorGap;
    if (y + h > available.bottom() + 1) {
        // no room below: the anchor sits low on the screen, so the popover opens upward
        const int above = anchor.top() - anchorGap - h;
        if (above >= available.top())
            y = above;
    }
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - h));
    return QRect(QPoint(x, y), size);
}

void Popover::showRelativeTo(const QRect& anchor)
{
    m_anchor = anchor;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), contentSize);
    const QRect geometry = placement(anchor, shownSize(), available);
    if (screen && windowHandle())
        windowHandle()->setScreen(screen);
    move(geometry.topLeft());
    show();
    raise();
    activateWindow();
}

void Popover::closePopover()
{
    if (isVisible())
        close();
}

void Popover::noteOutsideClick(const QPoint& globalPos)
{
    m_outsideClick = globalPos;
    m_outsideCloseTimer.start();
}

bool Popover::wasJustClosedAt(const QRect& anchor) const
{
    if (!m_outsideCloseTimer.isValid() || m_outsideCloseTimer.elapsed() >= reopenGuardMs)
        return false;
    constexpr int slack = 24;
    return anchor.adjusted(-slack, -slack, slack, slack).contains(m_outsideClick)
        || (anchor.center() - m_anchor.center()).manhattanLength() <= slack;
}

QSize Popover::shownSize() const
{
    const QSize hint = m_host->sizeHint();
    return hint.isValid() ? hint : contentSize;
}

void Popover::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // a panel that grew or shrank while shown (banner, process rows) stays where it hangs
    if (!isVisible() || !m_anchor.isValid())
        return;
    QScreen* screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(placement(m_anchor, size(), screen->availableGeometry()).topLeft());
}

void Popover::showEvent(QShowEvent* event)
{
    // the view has caught up with the store by now; the window is not mapped yet
    m_host->layOutNow();
    QWidget::showEvent(event);
    emit shown();
}

void Popover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit hidden();
}
