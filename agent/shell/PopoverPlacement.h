#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

// Where the popover may go and what it hangs from, from what the screens really offer: the work
// area of each monitor (the monitor less the room the panels reserve), and a host's click point
// checked against the panels and the pointer before it is believed. Everything here is in the
// display's own pixels (X11 root coordinates); toLogical() turns a result into the toolkit's
// coordinates, which differ at a scale factor.
class PopoverPlacement
{
public:
    // A host point this far (in device pixels, either axis) from the pointer on a panel is not
    // where the click was: a scaled panel's half-size coordinates, a point relative to an applet.
    static constexpr int nearPointer = 96;
    // A point this close to a monitor's top-left corner on both axes, where no panel is known,
    // is taken for one relative to the icon or the applet (no tray sits in that corner alone).
    static constexpr int relativeLimit = 48;

    // The room a panel reserves at the screen's edges (_NET_WM_STRUT_PARTIAL): widths from the
    // root window's edges and the span each one covers.
    struct Strut
    {
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
        int leftStartY = 0;
        int leftEndY = 0;
        int rightStartY = 0;
        int rightEndY = 0;
        int topStartX = 0;
        int topEndX = 0;
        int bottomStartX = 0;
        int bottomEndX = 0;

        // From the property's 12 values (or the older 4, which cover the whole edge); none for
        // anything else.
        static std::optional<Strut> fromValues(const QList<quint32>& values, const QRect& root);
    };

    // A dock window (a panel, a tray, a bar) on the screen.
    struct Dock
    {
        QRect frame;
        std::optional<Strut> strut;
    };

    // One monitor, in device pixels and as the toolkit sees it.
    struct Monitor
    {
        QRect native;
        QRect logical;
        bool primary = false;
        // the toolkit's device pixel ratio; 0: the ratio of the two sizes
        double scale = 0.0;
    };
    // A screen as the toolkit reports it: its origin in device pixels, its size divided by its
    // scale and rounded (2560 pixels at 1.5 are 1707).
    struct ToolkitScreen
    {
        QRect geometry;
        double scale = 1.0;
        bool primary = false;
    };
    // The monitors of the toolkit's screens. A size rounded up gives back more device pixels than
    // the monitor has (1707 at 1.5 are 2560.5): each ends at the root window's edge (where root
    // is valid) and before the next monitor's origin.
    static QList<Monitor> monitorsOf(const QList<ToolkitScreen>& screens, const QRect& root);

    // What the display says about its panels.
    struct Desktop
    {
        QRect root;
        QList<Monitor> monitors;
        QList<Dock> docks;
        // the window manager's _NET_WORKAREA for the current desktop
        std::optional<QRect> netWorkArea;
        // where the pointer is now, when the display knows
        std::optional<QPoint> pointer;
        // what a Wayland compositor leaves to windows on each output (its bars are no X11
        // windows), in root coordinates; empty on X11 desktops
        QList<QRect> compositorAreas = {};
    };

    // Where an anchor came from, in the order they are tried.
    enum class Source
    {
        HostPoint,
        Pointer,
        Icon,
        Earlier,
        PanelCorner,
        ScreenCorner,
    };
    struct Anchor
    {
        QRect rect;
        Source source = Source::ScreenCorner;
    };

    // The part of monitor no panel reserves: the struts of the dock windows that cover it, and
    // docks at its edges that reserve nothing; without any dock, _NET_WORKAREA ∩ monitor; and
    // within what the compositor leaves to windows there. Never empty: a monitor covered whole
    // keeps its own area.
    static QRect workArea(const Desktop& desktop, const QRect& monitor);
    // True when there is something to know the panels by: a dock, or a work area smaller than its
    // monitor.
    static bool panelsKnown(const Desktop& desktop);
    // True when point lies on a panel: in a dock window, or on a monitor outside its work area.
    static bool isOnPanel(const Desktop& desktop, const QPoint& point);
    // Whether a point a host gave is where its icon is (see nearPointer): on a panel, unless the
    // pointer is on a panel far from it; where no panel is known, near the pointer or anywhere
    // but the monitor's top-left corner (see relativeLimit). Where the panels are a compositor's
    // (no X11 window), its host knows no screen coordinates: a point on such a panel stands but
    // in the monitor's top-left corner.
    static bool isBelievable(const Desktop& desktop, const QPoint& hostPoint);

    // What the popover hangs from: the host's point where it is believable, else the pointer on a
    // panel, else the tray icon's place, else the earlier good anchor, else the corner of the
    // work area beside a panel (the primary monitor first), else the top-right corner of the
    // primary monitor. (0, 0) counts as no point.
    static Anchor chooseAnchor(const Desktop& desktop, std::optional<QPoint> hostPoint, std::optional<QRect> icon,
        std::optional<QRect> earlier);

    // The monitor holding point (else the nearest); none when there is no monitor.
    static std::optional<Monitor> monitorFor(const Desktop& desktop, const QPoint& point);
    // A device-pixel point or rectangle in the toolkit's coordinates of monitor.
    static QPoint toLogical(const Monitor& monitor, const QPoint& point);
    static QRect toLogical(const Monitor& monitor, const QRect& rect);
    // A toolkit point of monitor in device pixels.
    static QPoint toNative(const Monitor& monitor, const QPoint& point);

    // The work area of the monitor that holds the anchor, in the toolkit's coordinates, and the
    // anchor itself there.
    struct Placed
    {
        QRect anchor;
        QRect available;
    };
    static std::optional<Placed> inToolkitCoordinates(const Desktop& desktop, const QRect& nativeAnchor);
    // A monitor's work area in the toolkit's coordinates, shrunk inward to whole toolkit pixels.
    static QRect availableOf(const Desktop& desktop, const Monitor& monitor);
    // The primary monitor (else the first); none without monitors.
    static std::optional<Monitor> primaryMonitor(const Desktop& desktop);

    static QString sourceName(Source source);
};
