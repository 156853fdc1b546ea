#include "FloatingPanel.h"

#include "PanelHost.h"

#include "agent/icon/IconThemeRenderer.h"
#include "platform/linux/SwayIpc.h"
#include "platform/linux/X11InputFocus.h"
#include "platform/linux/X11WindowHints.h"

#include <QCloseEvent>
#include <QLayout>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <optional>

FloatingPanel::FloatingPanel(QWidget* view, QWidget* parent)
    // a titled tool window with only a close button: no minimise or maximise; it is shown
    // without being activated, and takes the keyboard when the user clicks it
    : QWidget(parent,
        Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ZelVoraFloatingPanel"));
    setWindowTitle(QStringLiteral("Zel Vora"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setPalette(PanelHost::darkPalette());
    m_host = new PanelHost(view, true, false, this);
    // the window is as large as the panel it shows, and follows it when the panel grows
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_host);
    m_stickyRetry = new QTimer(this);
    m_stickyRetry->setInterval(stickyRetryMs);
    connect(m_stickyRetry, &QTimer::timeout, this, &FloatingPanel::keepOnEveryWorkspace);
}

void FloatingPanel::keepOnEveryWorkspace()
{
    if (!isVisible() || ++m_stickyTries > stickyTries) {
        m_stickyRetry->stop();
        return;
    }
    // sway knows the window once it has shown it; until then the request names no window
    if (platform::sway::makeSticky(winId(), m_shownAt, fixedSize()))
        m_stickyRetry->stop();
}

std::optional<QSize> FloatingPanel::fixedSize() const
{
    // the layout fixes the window's size to the panel's
    if (minimumSize() != maximumSize() || minimumSize().isEmpty())
        return std::nullopt;
    return minimumSize();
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

QIcon FloatingPanel::windowIconFor(WidgetTheme theme)
{
    // the figure is 22 × 18; window managers and taskbars want square icons
    const QIcon still = IconThemeRenderer::previewIcon(theme, true);
    QIcon icon;
    for (int side : { 16, 22, 24, 32, 48, 64, 128 }) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize fitted = IconThemeRenderer::iconSize.scaled(side, side, Qt::KeepAspectRatio);
        const QRect target(QPoint((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
        painter.drawPixmap(target, still.pixmap(fitted));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void FloatingPanel::showPinned()
{
    // what the window manager reads when it first sees the window: a utility panel on every
    // desktop, above the others, off the taskbar and pager, with a dark title bar where the
    // window manager follows the theme variant
    // the size first: a window resized between its creation and its mapping asks the window
    // manager to take its position for the client's rather than the frame's
    m_host->layOutNow();
    const WId id = winId();
    m_shownAt = pos();
    m_inSway = platform::sway::socketPath() && platform::x11::isXWayland();
    platform::x11::setOnAllDesktopsBeforeMap(id);
    platform::x11::setUtilityPanelHintsBeforeMap(id);
    // Until the window manager has framed and placed the window, the toolkit takes a resize for
    // one of the client at the asked frame position and would push the frame up and left; the
    // size stays as shown until the first expose, when the placement is known.
    {
        // Qt names its hidden client-leader window as a tool window's transient parent, which no
        // window manager knows (mutter logs it as invalid); Qt sets it and maps the window at
        // once, so it goes before the window manager looks
        std::optional<platform::x11::ServerGrab> held;
        if (platform::x11::isAvailable())
            held.emplace();
        show();
        if (held)
            platform::x11::clearTransientFor(id);
    }
    m_awaitingPlacement = true;
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setFixedSize(size());
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
    // and for window managers that only listen once the window is mapped
    platform::x11::requestAllDesktops(id);
    platform::x11::requestUtilityPanelStates(id);
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (m_awaitingPlacement && watched == windowHandle() && event->type() == QEvent::Expose
        && windowHandle()->isExposed()) {
        m_awaitingPlacement = false;
        windowHandle()->removeEventFilter(this);
        if (m_inSway) {
            m_stickyTries = 0;
            m_stickyRetry->start();
            keepOnEveryWorkspace();
        }
        // from now on the window follows the panel's height again
        QMetaObject::invokeMethod(
            this,
            [this] {
                layout()->setSizeConstraint(QLayout::SetFixedSize);
                m_host->layOutNow();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingPanel::bringToFront()
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // mapping a window the window manager iconified restores it (ICCCM); a mapped one is unchanged;
    // no user action asked for it, so the keyboard stays where it is
    platform::x11::clearUserTime(winId());
    platform::x11::mapWindow(winId());
    // sway takes a raise for a configure request and places the panel anew
    if (m_inSway)
        expectReplacement();
    raise();
}

void FloatingPanel::expectReplacement()
{
    m_replaceUntil.setRemainingTime(replaceWindowMs);
    m_replaceTries = 0;
    m_refitTries = 0;
}

void FloatingPanel::showEvent(QShowEvent* event)
{
    // the view has caught up with the store by now; the window is not mapped yet
    m_host->layOutNow();
    QWidget::showEvent(event);
}

void FloatingPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_inSway || !isVisible())
        return;
    if (!event->spontaneous()) {
        expectReplacement();
        return;
    }
    // Sway sizes a floating X11 window anew at each configure request, a raise's too, from the
    // size it last knew of the window, which may be older than the size the panel asked for
    // since; the toolkit takes sway's size, and the panel would be squeezed into it. The size
    // the panel needs, where it was.
    const std::optional<QSize> wanted = fixedSize();
    if (m_awaitingPlacement || m_stickyRetry->isActive() || !wanted)
        return;
    if (event->size() == *wanted) {
        m_refitTries = 0;
        return;
    }
    if (m_refitTries++ < replaceTries) {
        m_replaceUntil.setRemainingTime(replaceWindowMs);
        platform::sway::makeSticky(winId(), m_shownAt, wanted);
    }
}

void FloatingPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (!m_inSway || !isVisible() || !event->spontaneous() || m_awaitingPlacement || m_stickyRetry->isActive())
        return;
    // Qt's position is the X11 window's, inside sway's frame; the frame is what sway moves
    const QPoint frame = platform::sway::frameOrigin(winId()).value_or(pos());
    if (!m_replaceUntil.hasExpired()) {
        // sway placed the panel anew at the size it asked for: back where it was
        if (frame != m_shownAt && m_replaceTries++ < replaceTries)
            platform::sway::makeSticky(winId(), m_shownAt, fixedSize());
        return;
    }
    // moved by the user (or back by us): it stays there from now on
    m_shownAt = frame;
}

void FloatingPanel::closeEvent(QCloseEvent* event)
{
    // hidden, not closed: Qt destroys a closed window, and the next pinning would make a new one
    // (which window managers log as the old one going while they still handle it)
    event->ignore();
    hide();
    emit closed();
}
