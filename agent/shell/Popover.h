#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractNativeEventFilter;
class QTimer;

class PanelHost;

namespace platform::x11 {
class RawPresses;
}
namespace platform::sway {
class FocusWatcher;
}

// The panel hanging from the status item: a frameless Qt::Popup exactly as large as the panel view
// (356 wide, 590 high for the usual content; taller with the banner and every process row). On X11
// with XInput 2 it takes no pointer grab: it watches the raw presses, so the first click outside
// it closes it and still reaches what was clicked (a launcher opens, a right click on the item
// gives its menu). Only without raw presses does it hold the popup's pointer grab while shown (see
// the outside-click monitor of AppDelegate); a host may still hold the pointer when it asks for
// the popover (GNOME Shell answers the second press of a double click, with the button still
// down), so the grab is then taken again as soon as the pointer is free, and once more over its
// first moments. It leaves the keyboard to the other windows (no keyboard grab) and closes, as a
// transient popover does, when another window becomes active.
// Through XWayland the Wayland clients' windows are out of X11's sight: the popover closes when
// the keyboard goes to one (the active window becomes none; in sway, sway's own focus events),
// and when the pointer goes from the popover or another X11 window to one, unless it goes back to
// the status item's panel.
// In sway the popover is a window sway manages (a floating dialog without border, on every
// workspace, placed through sway's IPC), not one it leaves alone: sway gives it the keyboard as it
// maps it, so Escape closes it, and any click elsewhere, into the Wayland window that had the
// keyboard too, is a focus change sway reports; sway hands the keyboard back when it goes.
class Popover : public QWidget
{
    Q_OBJECT

public:
    // the nominal size of the content; the popover takes the panel view's own size
    static constexpr QSize contentSize { 356, 590 };
    // the gap between the status item and the popover's edge
    static constexpr int anchorGap = 4;
    // an activation this soon after an outside click at the same place belongs to that click
    static constexpr qint64 reopenGuardMs = 300;
    // how often the active window is looked at while the popover is shown
    static constexpr int activeWindowPollMs = 150;
    // how often the pointer grab is taken again over the popover's first moments, and while a
    // button is held at its opening
    static constexpr int grabRetryMs = 50;
    // how long after opening the grab is taken again: the X server answers "already grabbed"
    // while another client holds the pointer, which Qt does not report
    static constexpr int grabSettleMs = 300;
    // a pointer last seen this close to the work area's edge at the status item's panel went there
    static constexpr int towardAnchorSlack = 12;
    // in sway: how often, and how many times, sway is asked to place the popover it has not
    // shown yet; and how many times a move of sway's own (its centring at a configure request) is
    // put right for one placement
    static constexpr int swayPlaceRetryMs = 25;
    static constexpr int swayPlaceTries = 40;
    static constexpr int swayCorrections = 3;
    // how long after sway took the placement the popover is drawn, at the latest
    static constexpr int swayRevealMs = 200;

    explicit Popover(QWidget* view, QWidget* parent = nullptr);
    ~Popover() override;

    QWidget* view() const;
    bool isShown() const { return isVisible(); }

    // Shows the popover hanging below anchor (above it when there is no room below), inside
    // available (without one, the available area Qt gives the screen that holds the anchor).
    void showRelativeTo(const QRect& anchor, std::optional<QRect> available = std::nullopt);
    // Closes the popover (does nothing when hidden).
    void closePopover();

    // Remembers an outside click that is about to close the popover.
    void noteOutsideClick(const QPoint& globalPos);
    // True when the popover was closed by an outside click moments ago at this anchor: that click
    // also reaches the status item, and must not open the popover again. The click was on the
    // item when it lies near the anchor, or, the anchor being where the popover hung (a host
    // whose point is not the icon's), when the pointer is still where it was pressed; a click
    // elsewhere followed by a quick one on the item opens the popover.
    bool wasJustClosedAt(const QRect& anchor, const QPoint& pointer) const;

    QRect lastAnchor() const { return m_anchor; }
    // the area the popover was last kept inside
    QRect lastAvailable() const { return m_available; }

    // Where a popover of size goes for anchor within available. Safe for any rectangles: the
    // arithmetic is 64-bit and the result is kept inside the int range.
    static QRect placement(const QRect& anchor, const QSize& size, const QRect& available);
    // A point a host gave, moved to the nearest point of the nearest screen (empty and invalid
    // screens are ignored). Any program on the bus can send any coordinates, INT_MIN and INT_MAX
    // included; the result is always on a screen, so no later step overflows. No screen: (0, 0).
    static QPoint clampToScreens(QPoint point, const QList<QRect>& screens);
    // Where the status item most likely is when no host said: the corner of the available area on
    // the side where a panel takes room from the screen (top first, then bottom, right, left;
    // the right-hand end on horizontal panels, the bottom end on vertical ones). None when the
    // available area is the whole screen.
    static std::optional<QPoint> panelCorner(const QRect& screen, const QRect& available);

    // True when presses outside are seen without holding the pointer (XInput 2 raw events): the
    // press that closes the popover still reaches what was clicked.
    bool seesPressesWithoutGrab() const;
    // True when the window manager manages the popover, gives it the keyboard as it shows it and
    // hands the keyboard back when it goes (sway, where the compositor's focus events are read).
    bool isManagedWindow() const { return m_managedBySway; }

    // How far the popover's window reaches beyond the popover above and below it, to the edge of
    // available where the gap between them is at most anchorGap (in sway the window covers the gap
    // to the bar, transparent there).
    static QMargins reachToEdges(const QRect& popover, const QRect& available);

    // Through XWayland, whether a pointer that X11 last saw at lastSeen, and then lost to a
    // Wayland client's surface, went back to the panel: lastSeen lies within towardAnchorSlack
    // of the edge of the available area that faces the anchor (the status item's panel).
    static bool leftTowardPanel(const QRect& available, const QRect& anchor, const QPoint& lastSeen);

signals:
    void shown();
    void hidden();
    // A pointer button went down outside the popover (in another application too), at pos; only
    // where seesPressesWithoutGrab().
    void pressedOutside(const QPoint& pos, Qt::MouseButton button);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    // the size the popover takes for the view's current content
    QSize shownSize() const;
    void releaseKeyboard();
    // Takes the pointer grab, and again every grabRetryMs while no button is held, until
    // grabSettleMs have passed and no button is held (a press that went to another client keeps
    // the pointer there until its release).
    void grabPointer();
    void retakePointerGrab();
    void checkActiveWindow();
    // through XWayland: closes once the pointer, seen over an X11 window since the opening, is
    // on a Wayland client's surface away from the panel
    void checkPointerClient();
    bool isOwnWindow(WId window) const;
    // X11 tells of the pointer over one of the popover's windows, at a global position
    void notePointerOnX11(const QPoint& at);
    // In sway: puts the shown popover at (layout coordinates) through sway, which shows a floating
    // window at the middle of the output as it maps it and at each of its configure requests; the
    // popover's content is drawn once it is in place.
    void placeBySway(const QPoint& at);
    // asks sway to put the popover at m_placeAt; again every swayPlaceRetryMs until sway knows it
    void placeThroughSway();
    void conceal();
    void reveal();

    PanelHost* m_host;
    QTimer* m_activeWindowPoll = nullptr;
    QTimer* m_grabRetry = nullptr;
    QElapsedTimer m_grabbedSince;
    std::unique_ptr<QAbstractNativeEventFilter> m_ungrabFilter;
    std::unique_ptr<platform::x11::RawPresses> m_rawPresses;
    std::unique_ptr<platform::sway::FocusWatcher> m_swayFocus;
    // the display is XWayland's
    bool m_xwayland = false;
    // a window sway manages (see above)
    bool m_managedBySway = false;
    QTimer* m_swayPlacement = nullptr;
    QTimer* m_swayReveal = nullptr;
    // sway took the last placement
    bool m_placedBySway = false;
    // the content is not drawn (the window is transparent)
    bool m_concealed = false;
    QPoint m_placeAt;
    int m_placeTries = 0;
    int m_placeCorrections = 0;
    // X11 has seen the pointer over one of its windows since the popover opened
    bool m_pointerOnX11 = false;
    // where X11 had the pointer when the popover opened
    QPoint m_pointerAtOpen;
    WId m_lastActiveWindow = 0;
    QRect m_anchor;
    QRect m_available;
    QPoint m_outsideClick;
    QElapsedTimer m_outsideCloseTimer;
};
