#include "Popover.h"

#include "PanelHost.h"

#include "platform/linux/SwayIpc.h"
#include "platform/linux/X11RawPresses.h"
#include "platform/linux/X11WindowHints.h"

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>

namespace {

// An origin from which a span of length ends in int: its last pixel, origin + length - 1, is an
// edge of the QRect too (one before the origin when the span is empty).
qint64 clampOrigin(qint64 origin, qint64 length)
{
    return std::clamp<qint64>(origin, std::max<qint64>(INT_MIN, qint64(INT_MIN) + 1 - length),
        std::min<qint64>(INT_MAX, qint64(INT_MAX) + 1 - length));
}

// Letting go of the popup's keyboard grab makes the X server report a focus-out (mode Ungrab) to
// the popover; Qt would take it for the agent losing the focus and close every popup. Nothing
// changed hands, so the popover does not see it. Through XWayland the compositor takes back any
// focus the popover takes (sway gives the X11 focus only to the windows it manages): that
// focus-out is no other client taking the keyboard either, which the popover learns otherwise.
class UngrabFocusFilter : public QAbstractNativeEventFilter
{
public:
    UngrabFocusFilter(const QWidget* popover, bool xwayland)
        : m_popover(popover)
        , m_xwayland(xwayland)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !m_popover->isVisible())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_FOCUS_OUT)
            return false;
        const auto* focus = static_cast<const xcb_focus_out_event_t*>(message);
        return (focus->mode == XCB_NOTIFY_MODE_UNGRAB || m_xwayland) && focus->event == m_popover->internalWinId();
    }

private:
    const QWidget* m_popover;
    bool m_xwayland;
};

} // namespace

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

    m_activeWindowPoll = new QTimer(this);
    m_activeWindowPoll->setInterval(activeWindowPollMs);
    connect(m_activeWindowPoll, &QTimer::timeout, this, &Popover::checkActiveWindow);
    m_grabRetry = new QTimer(this);
    m_grabRetry->setInterval(grabRetryMs);
    connect(m_grabRetry, &QTimer::timeout, this, &Popover::retakePointerGrab);
    m_swayPlacement = new QTimer(this);
    m_swayPlacement->setInterval(swayPlaceRetryMs);
    connect(m_swayPlacement, &QTimer::timeout, this, &Popover::placeThroughSway);
    m_swayReveal = new QTimer(this);
    m_swayReveal->setSingleShot(true);
    m_swayReveal->setInterval(swayRevealMs);
    connect(m_swayReveal, &QTimer::timeout, this, &Popover::reveal);
    if (platform::x11::isAvailable()) {
        m_xwayland = platform::x11::isXWayland();
        // presses anywhere, seen without taking the pointer from the window they are for
        m_rawPresses = std::make_unique<platform::x11::RawPresses>([this](int button) {
            const QPoint pos = QCursor::pos();
            if (isVisible() && !frameGeometry().contains(pos))
                emit pressedOutside(pos,
                    button == 3       ? Qt::RightButton
                        : button == 2 ? Qt::MiddleButton
                                      : Qt::LeftButton);
        });
        if (!m_rawPresses->isAvailable())
            m_rawPresses.reset();
        if (m_xwayland && platform::sway::socketPath()) {
            // sway tells of every focus change, the Wayland windows' too
            m_swayFocus = std::make_unique<platform::sway::FocusWatcher>();
            connect(m_swayFocus.get(), &platform::sway::FocusWatcher::focusMoved, this,
                [this](quint32 xWindow, bool workspace) {
                    if (isVisible() && (workspace || !isOwnWindow(WId(xWindow))))
                        closePopover();
                    // sway has just mapped the popover (and focused it): in place before sway
                    // shows it anywhere
                    else if (isVisible() && xWindow == winId() && m_swayPlacement->isActive())
                        placeThroughSway();
                });
            if (!m_swayFocus->isWatching())
                m_swayFocus.reset();
        }
        // A window sway leaves alone never has the keyboard, and a click back into the Wayland
        // window that has it is no focus change: sway reports nothing. One it manages, a dialog
        // that takes the input focus, sway focuses as it maps it; a click anywhere else then
        // moves the focus, which sway reports (and passes the click on).
        if (m_swayFocus) {
            m_managedBySway = true;
            setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
            // transparent until sway has put it in place (see placeBySway); the panel it shows
            // paints every pixel
            setAttribute(Qt::WA_TranslucentBackground);
        }
        // (a managed window's focus-outs are the window manager's word: they reach the toolkit)
        m_ungrabFilter = std::make_unique<UngrabFocusFilter>(this, m_xwayland && !m_managedBySway);
        QCoreApplication::instance()->installNativeEventFilter(m_ungrabFilter.get());
    }
}

bool Popover::seesPressesWithoutGrab() const
{
    return m_rawPresses != nullptr;
}

Popover::~Popover()
{
    if (m_ungrabFilter)
        QCoreApplication::instance()->removeNativeEventFilter(m_ungrabFilter.get());
}

QWidget* Popover::view() const
{
    return m_host->view();
}

QRect Popover::placement(const QRect& anchor, const QSize& size, const QRect& available)
{
    // 64-bit throughout: the rectangles' edges may lie anywhere in the int range
    const qint64 w = std::max(0, size.width());
    const qint64 h = std::max(0, size.height());
    const qint64 left = available.left();
    const qint64 right = available.right();
    const qint64 top = available.top();
    const qint64 bottom = available.bottom();

    qint64 x = qint64(anchor.left()) + (qint64(anchor.right()) - anchor.left() + 1) / 2 - w / 2;
    x = std::clamp(x, left, std::max(left, right + 1 - w));

    qint64 y = qint64(anchor.bottom()) + 1 + anchorGap;
    if (y + h > bottom + 1) {
        // no room below: the anchor sits low on the screen, so the popover opens upward
        const qint64 above = qint64(anchor.top()) - anchorGap - h;
        if (above >= top)
            y = above;
    }
    y = std::clamp(y, top, std::max(top, bottom + 1 - h));
    x = clampOrigin(x, w);
    y = clampOrigin(y, h);
    // built from its edges: QRect(x, y, w, h) would add x + w first, past INT_MAX at the right edge
    return QRect(QPoint(int(x), int(y)), QPoint(int(x + w - 1), int(y + h - 1)));
}

QPoint Popover::clampToScreens(QPoint point, const QList<QRect>& screens)
{
    std::optional<QPoint> nearest;
    qint64 nearestDistance = 0;
    for (const QRect& screen : screens) {
        if (!screen.isValid())
            continue;
        const QPoint onScreen(
            std::clamp(point.x(), screen.left(), screen.right()), std::clamp(point.y(), screen.top(), screen.bottom()));
        const qint64 distance = std::abs(qint64(point.x()) - onScreen.x()) + std::abs(qint64(point.y()) - onScreen.y());
        if (!nearest || distance < nearestDistance) {
            nearest = onScreen;
            nearestDistance = distance;
        }
    }
    return nearest.value_or(QPoint(0, 0));
}

std::optional<QPoint> Popover::panelCorner(const QRect& screen, const QRect& available)
{
    // the edges compared one by one: QRect::contains builds left - 1, which wraps at INT_MIN
    if (!screen.isValid() || !available.isValid() || available.left() < screen.left()
        || available.right() > screen.right() || available.top() < screen.top() || available.bottom() > screen.bottom())
        return std::nullopt;
    // a point on the panel itself, as a host's click would be
    if (available.top() > screen.top())
        return QPoint(available.right(), available.top() - 1);
    if (available.bottom() < screen.bottom())
        return QPoint(available.right(), available.bottom() + 1);
    if (available.right() < screen.right())
        return QPoint(available.right() + 1, available.bottom());
    if (available.left() > screen.left())
        return QPoint(available.left() - 1, available.bottom());
    return std::nullopt;
}

void Popover::showRelativeTo(const QRect& anchor, std::optional<QRect> available)
{
    m_anchor = anchor;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!available || !available->isValid())
        available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), contentSize);
    m_available = *available;
    const QRect geometry = placement(anchor, shownSize(), m_available);
    if (screen && windowHandle())
        windowHandle()->setScreen(screen);
    QPoint at = geometry.topLeft();
    if (m_managedBySway) {
        // sway moves the keyboard to a window the pointer goes onto (focus_follows_mouse, its
        // default), which closes the popover: the window reaches over the gap to the bar, so that
        // the pointer goes from the bar straight onto it; the panel keeps its place
        const QMargins reach = reachToEdges(geometry, m_available);
        layout()->setContentsMargins(reach);
        at -= QPoint(reach.left(), reach.top());
        conceal();
    }
    move(at);
    {
        // Qt names its hidden client-leader window as the popup's transient parent, which no
        // window manager knows (mutter logs it as invalid); a popover stands on its own. Qt sets
        // it and maps the window at once, so the window manager must not look in between.
        std::optional<platform::x11::ServerGrab> held;
        if (platform::x11::isAvailable())
            held.emplace();
        // shown without taking the focus: the keyboard stays with the window that has it
        show();
        if (held)
            platform::x11::clearTransientFor(internalWinId());
    }
    // (sway takes a raise for a configure request, and centres the window again)
    if (m_managedBySway)
        placeBySway(at);
    else
        raise();
    releaseKeyboard();
    grabPointer();

    // closes when another window becomes active
    if (platform::x11::isAvailable()) {
        m_lastActiveWindow = platform::x11::activeWindow();
        m_activeWindowPoll->start();
    }
    // opened from a Wayland panel, the pointer is on no X11 window
    if (m_xwayland) {
        const std::optional<WId> under = platform::x11::windowUnderPointer();
        m_pointerOnX11 = under && *under != 0;
        m_pointerAtOpen = QCursor::pos();
    }
}

void Popover::releaseKeyboard()
{
    // Qt grabs the keyboard together with the pointer for a popup; the pointer grab is what sees
    // the clicks outside, the keyboard grab would only keep other windows (and the window
    // manager's shortcuts) from their keys
    if (QWindow* window = windowHandle(); window && isVisible())
        window->setKeyboardGrabEnabled(false);
}

void Popover::grabPointer()
{
    QWindow* window = windowHandle();
    if (!window || !isVisible())
        return;
    if (m_rawPresses) {
        // the raw presses tell of clicks outside; a grab would keep each from its target
        m_rawPresses->setListening(true);
        window->setMouseGrabEnabled(false);
        return;
    }
    // sway's focus events tell of the clicks elsewhere
    if (m_managedBySway)
        return;
    // Qt reports the grab as taken even when the X server answered that another client holds the
    // pointer: a press that went elsewhere keeps the pointer there until its release, and a shell
    // lets go of its own grab (its menu's, its overview's) only after it told us to open
    window->setMouseGrabEnabled(true);
    if (platform::x11::isAvailable()) {
        m_grabbedSince.start();
        m_grabRetry->start();
    }
}

void Popover::retakePointerGrab()
{
    QWindow* window = windowHandle();
    if (!window || !isVisible() || m_rawPresses) {
        m_grabRetry->stop();
        return;
    }
    if (platform::x11::pointerButtonDown())
        return;
    // asking again while the grab is held is harmless: the X server keeps it with us
    window->setMouseGrabEnabled(true);
    if (m_grabbedSince.elapsed() >= grabSettleMs)
        m_grabRetry->stop();
}

bool Popover::isOwnWindow(WId window) const
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
        [window](const QWindow* own) { return own->handle() && own->winId() == window; });
}

void Popover::conceal()
{
    // the window stays mapped and sized (sway needs a buffer to map it), its content transparent
    if (std::exchange(m_concealed, true))
        return;
    m_host->setUpdatesEnabled(false);
    update();
}

void Popover::reveal()
{
    m_swayReveal->stop();
    if (!std::exchange(m_concealed, false))
        return;
    m_host->setUpdatesEnabled(true);
}

void Popover::placeBySway(const QPoint& at)
{
    conceal();
    m_placeAt = at;
    m_placeTries = 0;
    m_placeCorrections = 0;
    m_placedBySway = false;
    m_swayPlacement->start();
    placeThroughSway();
}

void Popover::placeThroughSway()
{
    if (!isVisible() || ++m_placeTries > swayPlaceTries) {
        // sway never knew the window: shown where it is rather than not at all
        m_swayPlacement->stop();
        reveal();
        return;
    }
    if (!platform::sway::placePopup(winId(), m_placeAt))
        return;
    m_swayPlacement->stop();
    m_placedBySway = true;
    // drawn once X11 tells the window is there, or after a while in any case
    m_swayReveal->start();
}

void Popover::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (!m_managedBySway || !isVisible() || !event->spontaneous() || m_swayPlacement->isActive())
        return;
    if (event->pos() == m_placeAt) {
        if (m_placedBySway)
            reveal();
        return;
    }
    // sway centres a floating window at each configure request of the toolkit's (a resize): put
    // back where the popover hangs, out of sight meanwhile
    if (m_placeCorrections >= swayCorrections) {
        reveal();
        return;
    }
    ++m_placeCorrections;
    conceal();
    if (platform::sway::placePopup(winId(), m_placeAt))
        m_swayReveal->start();
}

void Popover::keyPressEvent(QKeyEvent* event)
{
    // as a popup closes on Escape, also where the popover is a window the window manager manages;
    // a popup closes through its close event, which gives the keyboard back while it is still
    // mapped (see PanelKeyboard)
    if (m_managedBySway && event->matches(QKeySequence::Cancel)) {
        event->accept();
        closePopover();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Popover::checkActiveWindow()
{
    if (!isVisible()) {
        m_activeWindowPoll->stop();
        return;
    }
    checkPointerClient();
    // in sway, sway's own focus events tell (an X11 window taking the focus back after a bar's
    // menu closed makes the active window change too)
    if (!isVisible() || m_swayFocus)
        return;
    const WId active = platform::x11::activeWindow();
    if (active == m_lastActiveWindow)
        return;
    const WId before = std::exchange(m_lastActiveWindow, active);
    // none active (the focus went to the popover itself, or nowhere) is no reason to close; through
    // XWayland it is: a Wayland client took the keyboard from an X11 one
    if (active != 0 ? !isOwnWindow(active) : m_xwayland && before != 0)
        closePopover();
}

QMargins Popover::reachToEdges(const QRect& popover, const QRect& available)
{
    if (!popover.isValid() || !available.isValid())
        return {};
    const auto gap = [](qint64 from, qint64 to) {
        const qint64 width = to - from;
        return width > 0 && width <= anchorGap ? int(width) : 0;
    };
    // the popover hangs below or above the status item: the bar is above or below it
    return QMargins(0, gap(available.top(), popover.top()), 0, gap(popover.bottom(), available.bottom()));
}

bool Popover::leftTowardPanel(const QRect& available, const QRect& anchor, const QPoint& lastSeen)
{
    if (!available.isValid() || !anchor.isValid())
        return false;
    const qint64 slack = towardAnchorSlack;
    const QPoint at = anchor.center();
    if (at.y() < available.top())
        return qint64(lastSeen.y()) - available.top() <= slack;
    if (at.y() > available.bottom())
        return qint64(available.bottom()) - lastSeen.y() <= slack;
    if (at.x() < available.left())
        return qint64(lastSeen.x()) - available.left() <= slack;
    if (at.x() > available.right())
        return qint64(available.right()) - lastSeen.x() <= slack;
    return false;
}

void Popover::checkPointerClient()
{
    if (!m_xwayland || !isVisible())
        return;
    const std::optional<WId> under = platform::x11::windowUnderPointer();
    if (!under)
        return;
    if (*under != 0) {
        notePointerOnX11(QCursor::pos());
        return;
    }
    // X11 names no window under the pointer and keeps it where it last saw it: a Wayland
    // client's surface has it now
    if (!std::exchange(m_pointerOnX11, false))
        return;
    if (!leftTowardPanel(m_available, m_anchor, QCursor::pos()))
        closePopover();
}

void Popover::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    notePointerOnX11(event->globalPosition().toPoint());
}

void Popover::notePointerOnX11(const QPoint& at)
{
    // sway maps the popover at the middle of the output before it is put in place, where X11 may
    // keep a pointer it lost to a Wayland client: that pointer has not moved, and is no user's
    if (m_managedBySway && at == m_pointerAtOpen)
        return;
    m_pointerOnX11 = true;
}

void Popover::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    checkPointerClient();
}

void Popover::closePopover()
{
    // hidden, never closed: Qt destroys a closed window, and each opening would map a new one
    if (isVisible())
        hide();
}

void Popover::closeEvent(QCloseEvent* event)
{
    // Qt closes popups itself (the application losing the focus): the window stays for the next
    // opening
    event->ignore();
    hide();
}

void Popover::noteOutsideClick(const QPoint& globalPos)
{
    m_outsideClick = globalPos;
    m_outsideCloseTimer.start();
}

bool Popover::wasJustClosedAt(const QRect& anchor, const QPoint& pointer) const
{
    if (!m_outsideCloseTimer.isValid() || m_outsideCloseTimer.elapsed() >= reopenGuardMs)
        return false;
    constexpr qint64 slack = 24;
    const qint64 clickX = m_outsideClick.x();
    const qint64 clickY = m_outsideClick.y();
    const bool nearClick = clickX >= qint64(anchor.left()) - slack && clickX <= qint64(anchor.right()) + slack
        && clickY >= qint64(anchor.top()) - slack && clickY <= qint64(anchor.bottom()) + slack;
    const auto distance = [](const QPoint& a, const QPoint& b) {
        return std::abs(qint64(a.x()) - b.x()) + std::abs(qint64(a.y()) - b.y());
    };
    // the same place as the last opening, and the hand has not moved since the press
    const bool sameClick
        = distance(anchor.center(), m_anchor.center()) <= slack && distance(pointer, m_outsideClick) <= slack;
    return nearClick || sameClick;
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
    if (!isVisible() || !m_anchor.isValid() || !m_available.isValid())
        return;
    if (!m_managedBySway) {
        move(placement(m_anchor, size(), m_available).topLeft());
        return;
    }
    const QMargins reach = layout()->contentsMargins();
    const QPoint at
        = placement(m_anchor, size().shrunkBy(reach), m_available).topLeft() - QPoint(reach.left(), reach.top());
    // in sway through sway, which places its windows itself (a move of the toolkit's would be
    // one more configure request, which sway answers by centring the window)
    if (event->spontaneous())
        return;
    placeBySway(at);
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
    m_activeWindowPoll->stop();
    m_grabRetry->stop();
    m_swayPlacement->stop();
    reveal();
    if (m_rawPresses)
        m_rawPresses->setListening(false);
    QWidget::hideEvent(event);
    emit hidden();
}

bool Popover::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // the popup's grab is taken when the window is shown and may be taken again once it is
    // mapped; let go of the keyboard part each time (and of the pointer where raw presses are seen)
    // X11 sees the pointer over the popover (a popup is told of every move, enter or not)
    if (event->type() == QEvent::MouseMove)
        notePointerOnX11(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    else if (event->type() == QEvent::Enter)
        notePointerOnX11(static_cast<QEnterEvent*>(event)->globalPosition().toPoint());
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
        releaseKeyboard();
        if (m_rawPresses && windowHandle() && isVisible())
            windowHandle()->setMouseGrabEnabled(false);
    }
    return handled;
}
