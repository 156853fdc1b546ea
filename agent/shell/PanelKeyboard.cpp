#include "PanelKeyboard.h"

#include "Popover.h"

#include "agent/panel/PanelFocus.h"
#include "platform/linux/X11InputFocus.h"
#include "platform/linux/X11WindowHints.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <utility>

PanelKeyboard::PanelKeyboard(QWidget* host, QWidget* view)
    : QObject(host)
    , m_host(host)
    , m_view(view)
{
    host->installEventFilter(this);
}

bool PanelKeyboard::isPopup() const
{
    return m_host && m_host->windowType() == Qt::Popup;
}

bool PanelKeyboard::isManagedPopover() const
{
    const auto* popover = qobject_cast<const Popover*>(m_host.data());
    return popover && popover->isManagedWindow();
}

void PanelKeyboard::take()
{
    if (!m_host || !m_host->isVisible())
        return;
    QWidget* controls = m_view ? m_view.data() : m_host.data();
    if (isPopup()) {
        takePopupFocus();
        m_byKeyboard = true;
        // a shown popup is the active window for the toolkit: the focus moves at once
        PanelFocus::focusFirst(controls);
        return;
    }
    if (isManagedPopover()) {
        // the window manager gives the popover the keyboard as it maps it (asked to activate it,
        // sway would only mark it urgent) and hands it back when it goes; the ring comes with the
        // activation
        m_holding = true;
        m_byKeyboard = true;
        m_ringOnActivation = !m_host->isActiveWindow();
        if (!m_ringOnActivation)
            PanelFocus::focusFirst(controls);
        return;
    }
    // the pinned panel: the window manager activates it; the ring comes with the activation
    m_keepFocusOn = 0;
    m_ringOnActivation = true;
    m_host->activateWindow();
    if (m_host->isActiveWindow()) {
        m_ringOnActivation = false;
        PanelFocus::focusFirst(controls);
    }
}

void PanelKeyboard::takePopupFocus()
{
    if (!platform::x11::isAvailable()) {
        m_holding = true;
        return;
    }
    const WId own = m_host->winId();
    const WId focus = platform::x11::inputFocus();
    if (!m_holding && focus != own)
        m_previousFocus = focus;
    m_holding = platform::x11::setInputFocus(own) || m_holding;
}

void PanelKeyboard::bringForward(const std::function<void()>& bring)
{
    const bool restoring = m_host && platform::x11::isAvailable() && !platform::x11::isMapped(m_host->winId());
    const WId focus = restoring ? platform::x11::inputFocus() : 0;
    bring();
    if (focus && m_host && focus != m_host->winId()) {
        m_keepFocusOn = focus;
        m_keepFocusSince.start();
    }
}

void PanelKeyboard::giveBack()
{
    if (!m_holding)
        return;
    m_holding = false;
    m_byKeyboard = false;
    const WId previous = m_previousFocus;
    m_previousFocus = 0;
    if (!platform::x11::isAvailable() || !previous)
        return;
    // only when the keyboard is still where the popover left it: a window the user went to
    // keeps it
    const WId focus = platform::x11::inputFocus();
    if (focus == 0 || (m_host && focus == m_host->internalWinId()))
        platform::x11::setInputFocus(previous);
}

bool PanelKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_host) {
        // (the application's events, while the popover is shown) a press into the popover
        if (event->type() == QEvent::MouseButtonPress && m_host && !m_holding && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_host
            && m_host->rect().contains(
                m_host->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint())))
            takePopupFocus();
        return false;
    }
    switch (event->type()) {
    case QEvent::Show:
        if (isPopup())
            qApp->installEventFilter(this);
        break;
    case QEvent::Close:
    case QEvent::Hide:
        if (isPopup() && event->type() == QEvent::Hide)
            qApp->removeEventFilter(this);
        // on closing, while the popover still has the keyboard: once it is unmapped the keyboard
        // would fall to the root window, and the window manager would pick a window of its own
        giveBack();
        m_ringOnActivation = false;
        break;
    case QEvent::MouseButtonPress:
        // the user went to the panel: activations are asked for
        m_keepFocusOn = 0;
        break;
    case QEvent::WindowActivate:
        if (m_keepFocusOn) {
            // the window manager's activation of the restored panel, which on a busy machine can
            // come after the panel is drawn; a later one is the user's
            const WId previous = std::exchange(m_keepFocusOn, 0);
            if (m_keepFocusSince.elapsed() < keepFocusMs) {
                platform::x11::setInputFocus(previous);
                break;
            }
        }
        if (m_ringOnActivation) {
            m_ringOnActivation = false;
            PanelFocus::focusFirst(m_view ? m_view.data() : m_host.data());
        }
        break;
    default:
        break;
    }
    return false;
}
