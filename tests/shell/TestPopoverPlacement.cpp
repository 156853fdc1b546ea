/*
 * Checks the geometry behind the popover with plain data, so no panel, window manager or sway
 * needs to run. Most tests are tables: a _data function builds a Desktop of monitors, docks, work
 * areas and pointer, and the test of the same name passes it to PopoverPlacement or Popover. The
 * path under test runs from the work area of a monitor, through the choice of an anchor, to
 * toolkit coordinates and the final rectangle. The sway tests feed fixed JSON to the parsers and
 * compare the command strings built for it. Desktop rectangles are in device pixels, while placed
 * popovers are in toolkit pixels, and the two differ as soon as a scale is not 1.
 */
#include "Popover.h"
#include "PopoverPlacement.h"

#include "platform/linux/SwayIpc.h"

#include <QTest>

#include <climits>

using Desktop = PopoverPlacement::Desktop;
using Dock = PopoverPlacement::Dock;
using Monitor = PopoverPlacement::Monitor;
using Source = PopoverPlacement::Source;
using Strut = PopoverPlacement::Strut;

// Lets the test tables hold these types as columns and QFETCH read them back.
Q_DECLARE_METATYPE(PopoverPlacement::Desktop)
Q_DECLARE_METATYPE(PopoverPlacement::Source)

namespace {

// _NET_WM_STRUT_PARTIAL as panels set it
Strut strut(std::initializer_list<quint32> values, const QRect& root)
{
    // The optional is dereferenced unchecked, so rows may pass only lists that fromValues accepts;
    // the ones here have twelve values or the older four. The root matters because struts count
    // from the edges of the whole screen, not of a monitor.
    return *Strut::fromValues(QList<quint32>(values), root);
}

// Takes device pixels and derives the toolkit's rectangle. A 3840 × 2160 monitor at x 3840 with
// scale 1.5 becomes 2560 × 1440, still at x 3840, so logical monitors can have holes between them.
Monitor monitor(const QRect& native, bool primary = false, qreal scale = 1.0)
{
    // the toolkit keeps a screen's origin and divides its size
    const QRect logical(native.topLeft(), QSize(qRound(native.width() / scale), qRound(native.height() / scale)));
    return { native, logical, primary };
}

// As a screen root this goes with one monitor; twoWide is the root for the left and right halves
// together.
const QRect fullHd(0, 0, 1920, 1080);
const QRect leftHalf(0, 0, 1920, 1080);
const QRect rightHalf(1920, 0, 1920, 1080);
const QRect twoWide(0, 0, 3840, 1080);

// one monitor, a 26-pixel panel along the top that reserves its strip (xfce4-panel, mate-panel)
Desktop oneMonitorTopPanel(std::optional<QPoint> pointer)
{
    Desktop desktop { fullHd, { monitor(fullHd, true) }, {}, std::nullopt, pointer };
    // The frame covers rows 0 to 25, so the first free row is 26. The strut's third value is the
    // depth at the top, and 0 to 1919 is the stretch of that edge it applies to, with the end
    // included.
    desktop.docks.append({ QRect(0, 0, 1920, 26), strut({ 0, 0, 26, 0, 0, 0, 0, 0, 0, 1919, 0, 0 }, fullHd) });
    return desktop;
}

// two monitors side by side, the panel along the top of the right one only
Desktop twoMonitorsPanelOnRight(std::optional<QPoint> pointer)
{
    Desktop desktop { twoWide, { monitor(leftHalf, true), monitor(rightHalf) }, {}, std::nullopt, pointer };
    // The span 1920 to 3839 is what ties the strip to the right monitor; the depth alone would
    // take 26 rows from both.
    desktop.docks.append({ QRect(1920, 0, 1920, 26), strut({ 0, 0, 26, 0, 0, 0, 0, 0, 1920, 3839, 0, 0 }, twoWide) });
    // openbox's one work area for the whole screen takes the strip off both monitors
    desktop.netWorkArea = QRect(0, 26, 3840, 1054);
    return desktop;
}

} // namespace

// Where the popover may go (each monitor's work area) and what it hangs from (a host's point
// checked against the panels and the pointer), for the hosts and screens users have.
class TestPopoverPlacement : public QObject
{
    Q_OBJECT

private slots:
    void workArea_data();
    void workArea();
    void anchor_data();
    void anchor();
    void scaledScreens_data();
    void scaledScreens();
    void swayReplies();
    void swayFocusEvents_data();
    void swayFocusEvents();
    void leftTowardPanel_data();
    void leftTowardPanel();
    void reachToEdges_data();
    void reachToEdges();
};

// Each row names one monitor of a desktop and the part of it that should stay free. Desktops with
// two monitors mostly appear twice, to show that a panel on one leaves the other whole.
void TestPopoverPlacement::workArea_data()
{
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<QRect>("monitor");
    QTest::addColumn<QRect>("area");

    QTest::newRow("top panel on one monitor") << oneMonitorTopPanel(std::nullopt) << fullHd << QRect(0, 26, 1920, 1054);
    // The desktop also carries a net work area that starts at row 26 on both monitors. The left
    // one still keeps row 0, so a known dock's strut has to win over that coarser figure.
    QTest::newRow("two monitors, top panel on the right: the left keeps all")
        << twoMonitorsPanelOnRight(std::nullopt) << leftHalf << leftHalf;
    QTest::newRow("two monitors, top panel on the right: the right loses the strip")
        << twoMonitorsPanelOnRight(std::nullopt) << rightHalf << QRect(1920, 26, 1920, 1054);
    {
        // a bottom panel on the left monitor, the right one taller: the strut counts from the
        // screen's bottom, 1440 - 1080 + 30
        const QRect root(0, 0, 4480, 1440);
        Desktop desktop { root, { monitor(leftHalf, true), monitor(QRect(1920, 0, 2560, 1440)) }, {}, {}, {} };
        // The strut of 390 reaches up to 1440 - 390 = 1050, the panel's top row on the left
        // monitor. Applied to the right monitor as well it would cost 390 rows there, and only the
        // span 0 to 1919 prevents that.
        desktop.docks.append({ QRect(0, 1050, 1920, 30), strut({ 0, 0, 0, 390, 0, 0, 0, 0, 0, 0, 0, 1919 }, root) });
        QTest::newRow("bottom panel on the shorter left monitor") << desktop << leftHalf << QRect(0, 0, 1920, 1050);
        QTest::newRow("bottom panel on the shorter left monitor: the right keeps all")
            << desktop << QRect(1920, 0, 2560, 1440) << QRect(1920, 0, 2560, 1440);
    }
    {
        Desktop desktop { twoWide, { monitor(leftHalf, true), monitor(rightHalf) }, {}, {}, {} };
        desktop.docks.append(
            { QRect(1920, 1050, 1920, 30), strut({ 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 1920, 3839 }, twoWide) });
        QTest::newRow("bottom panel on the right monitor") << desktop << rightHalf << QRect(1920, 0, 1920, 1050);
        QTest::newRow("bottom panel on the right monitor: the left keeps all") << desktop << leftHalf << leftHalf;
    }
    {
        // stacked monitors: the lower one's top panel reserves 1080 + 26 from the screen's top
        const QRect root(0, 0, 1920, 2160);
        const QRect lower(0, 1080, 1920, 1080);
        Desktop desktop { root, { monitor(leftHalf, true), monitor(lower) }, {}, {}, {} };
        // Both monitors share the columns 0 to 1919, so the span cannot tell them apart, and a
        // depth of 1106 covers the whole upper monitor. The strip must still count for the lower
        // one alone, which keeps 2160 - 1106 = 1054 rows.
        desktop.docks.append({ QRect(0, 1080, 1920, 26), strut({ 0, 0, 1106, 0, 0, 0, 0, 0, 0, 1919, 0, 0 }, root) });
        QTest::newRow("stacked, panel atop the lower monitor") << desktop << lower << QRect(0, 1106, 1920, 1054);
        QTest::newRow("stacked, panel atop the lower monitor: the upper keeps all") << desktop << leftHalf << leftHalf;
    }
    {
        // a tray that reserves nothing (trayer) still is not covered
        Desktop desktop { fullHd, { monitor(fullHd, true) }, {}, {}, {} };
        // With no strut the frame itself decides. It touches the top edge and is 24 high, so a
        // strip of 24 rows goes across the full width, although the dock is only 120 wide.
        desktop.docks.append({ QRect(1800, 0, 120, 24), std::nullopt });
        QTest::newRow("dock without a strut at the top edge") << desktop << fullHd << QRect(0, 24, 1920, 1056);
        // At the left edge the dock's width counts, 30 columns, and not its height of 400.
        desktop.docks.first().frame = QRect(0, 300, 30, 400);
        QTest::newRow("dock without a strut at the left edge") << desktop << fullHd << QRect(30, 0, 1890, 1080);
        // Touching no edge of the monitor, this frame gives no side to take a strip from.
        desktop.docks.first().frame = QRect(600, 500, 200, 40);
        QTest::newRow("dock in the middle: nothing reserved") << desktop << fullHd << fullHd;
    }
    {
        // GNOME's top bar is no window: only the window manager's work area tells
        const Desktop desktop { fullHd, { monitor(fullHd, true) }, {}, QRect(0, 27, 1920, 1053), {} };
        QTest::newRow("no dock: _NET_WORKAREA") << desktop << fullHd << QRect(0, 27, 1920, 1053);
        // The area spans both monitors, so it has to be cut to the one asked about: columns 1920
        // to 3839, from row 27 down.
        QTest::newRow("no dock: _NET_WORKAREA ∩ monitor")
            << Desktop { twoWide, { monitor(leftHalf, true), monitor(rightHalf) }, {}, QRect(0, 27, 3840, 1053), {} }
            << rightHalf << QRect(1920, 27, 1920, 1053);
    }
    {
        // sway's bars are Wayland surfaces: sway's own word for each output (layout coordinates)
        Desktop desktop { twoWide, { monitor(leftHalf, true), monitor(rightHalf) }, {}, {}, {} };
        // One area for each output, in the coordinates of the whole layout. Each monitor must pick
        // its own: the left loses 28 rows at the top, the right 30 at the bottom.
        desktop.compositorAreas = { QRect(0, 28, 1920, 1052), QRect(1920, 0, 1920, 1050) };
        QTest::newRow("sway: waybar atop the left output") << desktop << leftHalf << QRect(0, 28, 1920, 1052);
        QTest::newRow("sway: a bar along the bottom of the right output")
            << desktop << rightHalf << QRect(1920, 0, 1920, 1050);
    }
    {
        Desktop desktop { fullHd, { monitor(fullHd, true) }, {}, {}, {} };
        // Four values carry no spans, so the reservation holds along the whole bottom edge.
        desktop.docks.append({ QRect(0, 1050, 1920, 30), strut({ 0, 0, 0, 30 }, fullHd) });
        QTest::newRow("the older four-value strut") << desktop << fullHd << QRect(0, 0, 1920, 1050);
        // A depth of 50000 on a screen 1080 high would leave an empty or negative area. The whole
        // monitor comes back instead, so there is always room to place the popover.
        desktop.docks.first().strut = strut({ 0, 0, 0, 50000 }, fullHd);
        QTest::newRow("a strut as large as the screen: the monitor stays") << desktop << fullHd << fullHd;
    }
}

void TestPopoverPlacement::workArea()
{
    QFETCH(Desktop, desktop);
    QFETCH(QRect, monitor);
    QFETCH(QRect, area);
    QCOMPARE(PopoverPlacement::workArea(desktop, monitor), area);
}

// Rows give the three possible sources, which are the host's point, the icon's rectangle and an
// earlier anchor, and then the source that should win and its top-left corner. The optionals are
// spelled out in full because a streamed value must have exactly its column's type; a bare QPoint
// or nullopt would not match.
void TestPopoverPlacement::anchor_data()
{
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<std::optional<QPoint>>("hostPoint");
    QTest::addColumn<std::optional<QRect>>("icon");
    QTest::addColumn<std::optional<QRect>>("earlier");
    QTest::addColumn<Source>("source");
    QTest::addColumn<QPoint>("at");

    const std::nullopt_t none = std::nullopt;
    const QPoint onIcon(1700, 12);
    // The host's point lies on the panel, two columns from the pointer, so the two confirm each
    // other and the host's own coordinates are kept.
    QTest::newRow("Plasma: the icon's point, the pointer on it")
        << oneMonitorTopPanel(onIcon) << std::optional<QPoint>(QPoint(1702, 13)) << std::optional<QRect>()
        << std::optional<QRect>() << Source::HostPoint << QPoint(1702, 13);
    // The pointer at (900, 500) is on no panel, so its distance from the host's point says nothing
    // against that point.
    QTest::newRow("keyboard activation: the pointer off the panels, the point stands")
        << oneMonitorTopPanel(QPoint(900, 500)) << std::optional<QPoint>(QPoint(1702, 13)) << std::optional<QRect>()
        << std::optional<QRect>() << Source::HostPoint << QPoint(1702, 13);
    QTest::newRow("MATE: Activate(0, 25) below its applet: the pointer") <<
        [] {
            // Shrinking the panel to rows 0 to 23 puts the host's y of 25 below it. Frame and
            // strut change together so that both describe the same panel.
            Desktop desktop = oneMonitorTopPanel(QPoint(1700, 12));
            desktop.docks.first().frame.setHeight(24);
            desktop.docks.first().strut->top = 24;
            return desktop;
        }() << std::optional<QPoint>(QPoint(0, 25)) << std::optional<QRect>()
                                                                         << std::optional<QRect>() << Source::Pointer
                                                                         << onIcon;
    {
        Desktop bottom { fullHd, { monitor(fullHd, true) }, {}, {}, QPoint(1700, 1068) };
        bottom.docks.append({ QRect(0, 1056, 1920, 24), strut({ 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1919 }, fullHd) });
        // The panel starts at row 1056, so a y of 25 is at the wrong end of the screen, while the
        // pointer at row 1068 is on the panel.
        QTest::newRow("MATE, bottom panel: Activate(0, 25) is off it: the pointer")
            << bottom << std::optional<QPoint>(QPoint(0, 25)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::Pointer << QPoint(1700, 1068);
    }
    {
        // XFCE at GDK_SCALE=2: a 52-pixel panel that sends its own half-size coordinates
        const QRect uhd(0, 0, 3840, 2160);
        Desktop desktop { uhd, { monitor(uhd, true) }, {}, {}, QPoint(2534, 24) };
        desktop.docks.append({ QRect(0, 0, 3840, 52), strut({ 0, 0, 52, 0, 0, 0, 0, 0, 0, 3839, 0, 0 }, uhd) });
        // (1267, 12) is exactly half of the pointer's (2534, 24) and does fall on the 52-row
        // panel. Being on the panel is therefore not enough: more than 1200 columns from a pointer
        // that is also on it, the point is refused.
        QTest::newRow("XFCE 2x: half-size point on the panel, far from the pointer")
            << desktop << std::optional<QPoint>(QPoint(1267, 12)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::Pointer << QPoint(2534, 24);
        // Here the factor is 1.5: 2527 × 1.5 is about 3790 and 20 × 1.5 is 30, which is where the
        // pointer is.
        desktop.pointer = QPoint(3790, 30);
        QTest::newRow("XFCE 1.5x: two-thirds point, far from the pointer")
            << desktop << std::optional<QPoint>(QPoint(2527, 20)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::Pointer << QPoint(3790, 30);
    }
    {
        // Cinnamon draws its panel inside the compositor: no dock window, only the work area. Its
        // status applet sends the icon's left edge and the panel's top edge (a bottom panel), or
        // the panel's lower edge (a top panel), in its own units, half-size at 2x.
        const QRect screen(0, 0, 1280, 800);
        const Desktop bottom { screen, { monitor(screen, true) }, {}, QRect(0, 0, 1280, 760), QPoint(1198, 779) };
        // The work area ends at row 759, so row 760 is the first of the panel and the point counts
        // as on it, 14 columns from the pointer.
        QTest::newRow("Cinnamon: the applet's point on the panel's top edge")
            << bottom << std::optional<QPoint>(QPoint(1184, 760)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::HostPoint << QPoint(1184, 760);
        const Desktop top { screen, { monitor(screen, true) }, {}, QRect(0, 40, 1280, 760), QPoint(1198, 20) };
        // With the work area starting at row 40, a y of 40 is already in the windows' space, one
        // row past the panel, and the pointer at row 20 is taken.
        QTest::newRow("Cinnamon, top panel: the point below the panel: the pointer")
            << top << std::optional<QPoint>(QPoint(1184, 40)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::Pointer << QPoint(1198, 20);
        const QRect large(0, 0, 2560, 1600);
        const Desktop scaled { large, { monitor(large, true) }, {}, QRect(0, 0, 2560, 1520), QPoint(2396, 1560) };
        // Doubled, the point would be (2368, 1520), the panel's first row. As sent it is in the
        // middle of the work area, so the pointer on the panel is used.
        QTest::newRow("Cinnamon 2x: the applet's half-size point: the pointer")
            << scaled << std::optional<QPoint>(QPoint(1184, 760)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::Pointer << QPoint(2396, 1560);
    }
    {
        // sway through XWayland: no dock, no work area, the pointer where X last saw it
        const Desktop sway { QRect(0, 0, 1280, 800), { monitor(QRect(0, 0, 1280, 800), true) }, {}, {},
            QPoint(640, 400) };
        // The pointer at (640, 400) is known but not used: with no panel to check it against,
        // nothing ties it to the icon.
        QTest::newRow("waybar: Activate(10, 15) relative to the icon: the screen's top-right corner")
            << sway << std::optional<QPoint>(QPoint(10, 15)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::ScreenCorner << QPoint(1279, 0);
        Desktop unknown = sway;
        unknown.pointer.reset();
        QTest::newRow("no panel known, no pointer: the screen's corner")
            << unknown << std::optional<QPoint>(QPoint(10, 15)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::ScreenCorner << QPoint(1279, 0);
        Desktop near = sway;
        near.pointer = QPoint(1200, 12);
        // No panel is known here either, yet this point is kept although the pointer is far away.
        // Only the one close to the screen's origin, as icon-relative coordinates are, is turned
        // down.
        QTest::newRow("a Wayland panel (no X11 window): a global point stands")
            << sway << std::optional<QPoint>(QPoint(1100, 780)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::HostPoint << QPoint(1100, 780);
        QTest::newRow("no panel known: a point beside the pointer stands")
            << near << std::optional<QPoint>(QPoint(1190, 10)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::HostPoint << QPoint(1190, 10);
    }
    {
        // sway through XWayland, with what sway says its 28-pixel waybar leaves; X last saw the
        // pointer over the bar's place (an X11 window under it)
        Desktop sway { QRect(0, 0, 1280, 800), { monitor(QRect(0, 0, 1280, 800), true) }, {}, {}, QPoint(8, 12) };
        sway.compositorAreas = { QRect(0, 28, 1280, 772) };
        // The point is on the bar and within a few pixels of the pointer at (8, 12), which would
        // normally confirm it. That pointer is stale, so the agreement must not count. The corner
        // is the bar's last row, 27, at the last column.
        QTest::newRow("sway: waybar's Activate(10, 15) on its bar: the corner below the bar")
            << sway << std::optional<QPoint>(QPoint(10, 15)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::PanelCorner << QPoint(1279, 27);
        QTest::newRow("sway, \"Abrir panel\": the corner below the bar, never the stale pointer")
            << sway << std::optional<QPoint>() << std::optional<QRect>() << std::optional<QRect>()
            << Source::PanelCorner << QPoint(1279, 27);
        // The stale pointer is more than 1200 columns away, and that must not count against the
        // point either.
        QTest::newRow("sway: a point on the bar away from the corner stands")
            << sway << std::optional<QPoint>(QPoint(1262, 14)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::HostPoint << QPoint(1262, 14);
        QTest::newRow("sway: a point off the bar, in the windows' area, is not the icon's")
            << sway << std::optional<QPoint>(QPoint(600, 400)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::PanelCorner << QPoint(1279, 27);
        // With the area ending at row 771, the bar's first row is 772 and the corner moves there.
        // The same (10, 15) now lies among the windows.
        Desktop bottom = sway;
        bottom.compositorAreas = { QRect(0, 0, 1280, 772) };
        QTest::newRow("sway, bar at the bottom: the icon-relative point, the corner above the bar")
            << bottom << std::optional<QPoint>(QPoint(10, 15)) << std::optional<QRect>() << std::optional<QRect>()
            << Source::PanelCorner << QPoint(1279, 772);
    }
    // Coordinates at the limits of int would overflow in a plain subtraction, so this row also
    // guards the distance and containment checks. The result is the panel's last row, 25, at the
    // screen's last column.
    QTest::newRow("a point off every screen: the corner beside the panel")
        << oneMonitorTopPanel(QPoint(900, 500)) << std::optional<QPoint>(QPoint(INT_MAX, INT_MIN))
        << std::optional<QRect>() << std::optional<QRect>() << Source::PanelCorner << QPoint(1919, 25);
    // The pointer is on the panel too, but the icon's real rectangle is the better answer and
    // comes first.
    QTest::newRow("XEmbed: the icon's place")
        << oneMonitorTopPanel(onIcon) << std::optional<QPoint>() << std::optional<QRect>(QRect(1690, 1, 24, 24))
        << std::optional<QRect>() << Source::Icon << QPoint(1690, 1);
    // At row 80 the pointer is below the panel, on the menu that was clicked, so it cannot stand
    // for the icon. The anchor of the previous opening can.
    QTest::newRow("\"Abrir panel\": the pointer on the menu, the earlier anchor")
        << oneMonitorTopPanel(QPoint(1650, 80)) << std::optional<QPoint>() << std::optional<QRect>()
        << std::optional<QRect>(QRect(1700, 12, 1, 1)) << Source::Earlier << QPoint(1700, 12);
    QTest::newRow("nothing known: the corner beside the top panel")
        << oneMonitorTopPanel(QPoint(900, 500)) << std::optional<QPoint>() << std::optional<QRect>()
        << std::optional<QRect>() << Source::PanelCorner << QPoint(1919, 25);
    // The work area is dropped, which leaves only the dock to tell where the panel is. The corner
    // must come from the monitor with the panel, not from the primary one on the left.
    QTest::newRow("two monitors, the panel on the right one: its corner") <<
        [] {
            Desktop desktop = twoMonitorsPanelOnRight(QPoint(900, 500));
            desktop.netWorkArea.reset();
            return desktop;
        }() << std::optional<QPoint>() << std::optional<QRect>() << std::optional<QRect>()
                                                                          << Source::PanelCorner << QPoint(3839, 25);
    QTest::newRow("two monitors: a point on the right panel, the pointer there")
        << twoMonitorsPanelOnRight(QPoint(3500, 10)) << std::optional<QPoint>(QPoint(3504, 13))
        << std::optional<QRect>() << std::optional<QRect>() << Source::HostPoint << QPoint(3504, 13);
    Q_UNUSED(none);
}

// Checks the choice of anchor first, then runs that anchor through the remaining steps to a placed
// popover, so every row also proves that its result can be used.
void TestPopoverPlacement::anchor()
{
    QFETCH(Desktop, desktop);
    QFETCH(std::optional<QPoint>, hostPoint);
    QFETCH(std::optional<QRect>, icon);
    QFETCH(std::optional<QRect>, earlier);
    QFETCH(Source, source);
    QFETCH(QPoint, at);
    const PopoverPlacement::Anchor anchor = PopoverPlacement::chooseAnchor(desktop, hostPoint, icon, earlier);
    // Names are compared instead of enum values so that a failure prints words.
    QCOMPARE(PopoverPlacement::sourceName(anchor.source), PopoverPlacement::sourceName(source));
    // Only the corner is compared, since a point and an icon give rectangles of different sizes.
    QCOMPARE(anchor.rect.topLeft(), at);

    // wherever it hangs from, the popover stays inside its monitor's work area, off every panel
    const auto placed = PopoverPlacement::inToolkitCoordinates(desktop, anchor.rect);
    QVERIFY(placed);
    const QRect popover = Popover::placement(placed->anchor, Popover::contentSize, placed->available);
    QVERIFY(placed->available.contains(popover));
    // Dock frames are in device pixels and the popover in toolkit pixels. They can be compared
    // directly because every monitor in these rows has scale 1.
    for (const Dock& dock : desktop.docks)
        QVERIFY2(!dock.frame.intersects(popover), "over a panel");
}

// The click and the docks are in device pixels, the expected area in toolkit pixels, so a
// conversion that is left out or done twice shows up as a wrong rectangle.
void TestPopoverPlacement::scaledScreens_data()
{
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<QPoint>("click"); // device pixels
    QTest::addColumn<QRect>("available"); // toolkit pixels

    for (const qreal scale : { 1.5, 2.0 }) {
        const QByteArray name = QByteArray::number(scale);
        {
            // one 4K monitor, a panel of 26 toolkit pixels along the top, the icon at the right end
            const QRect uhd(0, 0, 3840, 2160);
            Desktop desktop { uhd, { monitor(uhd, true, scale) }, {}, {}, {} };
            // The panel is 39 device pixels high at 1.5 and 52 at 2. Both must come back as 26 in
            // the toolkit's area.
            const quint32 panel = quint32(qRound(26 * scale));
            desktop.docks.append(
                { QRect(0, 0, 3840, int(panel)), strut({ 0, 0, panel, 0, 0, 0, 0, 0, 0, 3839, 0, 0 }, uhd) });
            const QRect logical = desktop.monitors.first().logical;
            QTest::newRow(name + "x, top panel, icon at the right end")
                << desktop << QPoint(3830, 10) << QRect(0, 26, logical.width(), logical.height() - 26);
        }
        {
            // two 4K monitors side by side, the panel along the bottom of the right one
            const QRect root(0, 0, 7680, 2160);
            const QRect right(3840, 0, 3840, 2160);
            // At 1.5 the right monitor's logical rectangle starts at x 3840 and is 2560 wide,
            // while its device columns run from 3840 to 7679. Dividing the origin as well would
            // put the popover on the wrong monitor.
            Desktop desktop { root, { monitor(QRect(0, 0, 3840, 2160), true, scale), monitor(right, false, scale) }, {},
                {}, {} };
            const quint32 panel = quint32(qRound(30 * scale));
            desktop.docks.append({ QRect(3840, 2160 - int(panel), 3840, int(panel)),
                strut({ 0, 0, 0, panel, 0, 0, 0, 0, 0, 0, 3840, 7679 }, root) });
            const QRect logical = desktop.monitors.last().logical;
            QTest::newRow(name + "x, two monitors, bottom panel on the right one")
                << desktop << QPoint(7670, 2150) << QRect(logical.left(), 0, logical.width(), logical.height() - 30);
        }
    }
    {
        // XFCE's 2560x1600 at Qt's 1.5 (a DPI of 144), its 26-pixel panel along the top, the
        // screen as Qt reports it: 1707x1067, whose device size would be 2560.5 wide
        const QRect root(0, 0, 2560, 1600);
        Desktop desktop { root, PopoverPlacement::monitorsOf({ { QRect(0, 0, 1707, 1067), 1.5, true } }, root), {}, {},
            {} };
        desktop.docks.append({ QRect(0, 0, 2560, 26), strut({ 0, 0, 26, 0, 0, 0, 0, 0, 0, 2559, 0, 0 }, root) });
        // Partial pixels are given up on both sides. The panel's 26 / 1.5 = 17.3 rounds up to 18
        // and the height 1600 / 1.5 = 1066.7 down to 1066, which leaves 1048 rows. The width is
        // 1706, as 1707 × 1.5 = 2560.5 would pass the screen's edge.
        QTest::newRow("1.5x as the toolkit reports it, top panel")
            << desktop << QPoint(2546, 12) << QRect(0, 18, 1706, 1048);
        // two of them side by side, the panel on the right one: the left one ends where the
        // right one starts
        const QRect wide(0, 0, 5120, 1600);
        // Scaled back, the left monitor's reported width would reach half a pixel into its
        // neighbour at 2560. monitorsOf gets the root and both screens, so it can settle where
        // each one ends.
        Desktop two { wide,
            PopoverPlacement::monitorsOf(
                { { QRect(0, 0, 1707, 1067), 1.5, true }, { QRect(2560, 0, 1707, 1067), 1.5, false } }, wide),
            {}, {}, {} };
        two.docks.append({ QRect(2560, 0, 2560, 26), strut({ 0, 0, 26, 0, 0, 0, 0, 0, 2560, 5119, 0, 0 }, wide) });
        QTest::newRow("1.5x as the toolkit reports it, two monitors, top panel on the right one")
            << two << QPoint(5106, 12) << QRect(2560, 18, 1706, 1048);
    }
}

void TestPopoverPlacement::scaledScreens()
{
    QFETCH(Desktop, desktop);
    QFETCH(QPoint, click);
    QFETCH(QRect, available);
    // Pointer and host's point are the same, so the source is certain and the row tests only the
    // scaling.
    desktop.pointer = click;
    const PopoverPlacement::Anchor anchor = PopoverPlacement::chooseAnchor(desktop, click, std::nullopt, std::nullopt);
    QCOMPARE(anchor.source, Source::HostPoint);
    const auto placed = PopoverPlacement::inToolkitCoordinates(desktop, anchor.rect);
    QVERIFY(placed);
    QCOMPARE(placed->available, available);
    const QRect popover = Popover::placement(placed->anchor, Popover::contentSize, placed->available);
    // on the screen and beside the icon: its right edge at the work area's, no pixel past the
    // monitor's last one, and never over the panel
    const PopoverPlacement::Monitor screen = *PopoverPlacement::monitorFor(desktop, click);
    QVERIFY(available.contains(popover));
    // QRect's right and bottom name the last pixel inside, so one is added before scaling to
    // convert the outer edge. At 1.5 a last column of 1705 gives 1706 × 1.5 = 2559, where scaling
    // 1705 itself would fall short of the real edge.
    const QPoint farCorner = PopoverPlacement::toNative(screen, popover.bottomRight() + QPoint(1, 1));
    QVERIFY2(farCorner.x() <= screen.native.right() + 1, "off the screen's right edge");
    QVERIFY(farCorner.y() <= screen.native.bottom() + 1);
    // Each click is 10 or 14 device pixels from its monitor's right edge, so the popover is pushed
    // flush against the work area.
    QCOMPARE(popover.right(), available.right());
    // Goes back from the outer edge to the last pixel inside, in device pixels, so that it can be
    // compared with the dock frames.
    const QRect native(PopoverPlacement::toNative(screen, popover.topLeft()), farCorner - QPoint(1, 1));
    for (const Dock& dock : desktop.docks)
        QVERIFY2(!dock.frame.intersects(native), "over the panel");
}

// Covers replies first, good and malformed, then the commands built for a window, and last the
// calls that need a socket. The environment is changed only at the end, as the parsers take all
// they need as arguments.
void TestPopoverPlacement::swayReplies()
{
    namespace sway = platform::sway;
    // GET_WORKSPACES of sway 1.7 (trimmed): two outputs, waybar atop the first; a workspace
    // that no output shows does not count
    const QByteArray workspaces = R"([
        {"id": 4, "name": "1", "type": "workspace", "visible": true, "focused": true, "output": "HEADLESS-1",
         "rect": {"x": 0, "y": 28, "width": 1280, "height": 772}},
        {"id": 9, "name": "2", "type": "workspace", "visible": false, "focused": false, "output": "HEADLESS-1",
         "rect": {"x": 0, "y": 28, "width": 1280, "height": 772}},
        {"id": 12, "name": "3", "type": "workspace", "visible": true, "focused": false, "output": "HEADLESS-2",
         "rect": {"x": 1280, "y": 0, "width": 1280, "height": 800}}
    ])";
    // Workspace 2 has the same rectangle as workspace 1 but is hidden; counting it would list the
    // first output twice.
    QCOMPARE(sway::usableAreasFromWorkspaces(workspaces),
        QList<QRect>({ QRect(0, 28, 1280, 772), QRect(1280, 0, 1280, 800) }));
    // Broken JSON and an object in place of the array both give an empty list, the same answer as
    // having no areas.
    QVERIFY(sway::usableAreasFromWorkspaces("not json").isEmpty());
    QVERIFY(sway::usableAreasFromWorkspaces(R"({"error": "x"})").isEmpty());

    // RUN_COMMAND: one result per part of the command
    QVERIFY(sway::commandSucceeded(R"([{"success": true}, {"success": true}])"));
    // One failed part makes the whole command fail, even after a part that succeeded.
    QVERIFY(!sway::commandSucceeded(R"([{"success": true}, {"success": false, "error": "No matching node."}])"));
    QVERIFY(!sway::commandSucceeded(R"([{"success": false, "parse_error": true, "error": "Unknown command"}])"));
    // An empty result list or an empty reply confirms nothing, so neither is a success.
    QVERIFY(!sway::commandSucceeded("[]"));
    QVERIFY(!sway::commandSucceeded(""));

    // GET_SEATS
    QCOMPARE(sway::focusedContainerFromSeats(R"([{"name": "seat0", "focus": 5, "devices": []}])"), 5);
    // A missing seat or focus field gives no value instead of 0, which could pass for a container
    // id.
    QCOMPARE(sway::focusedContainerFromSeats("[]"), std::nullopt);
    QCOMPARE(sway::focusedContainerFromSeats(R"([{"name": "seat0"}])"), std::nullopt);

    // GET_TREE (trimmed): the pinned panel floating on workspace 1, its title bar 25 high; the
    // X11 window sits 2 right and 25 below the frame, which is where sway moves a window to
    const QByteArray tree = R"({"id": 1, "type": "root", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
        "nodes": [{"id": 3, "type": "output", "name": "HEADLESS-1", "nodes": [
          {"id": 4, "type": "workspace", "name": "1", "rect": {"x": 0, "y": 28, "width": 1280, "height": 772},
           "nodes": [{"id": 7, "type": "con", "window": null, "app_id": "foot",
                      "rect": {"x": 0, "y": 28, "width": 1280, "height": 772}, "deco_rect": {"height": 0}}],
           "floating_nodes": [{"id": 11, "type": "floating_con", "window": 4194326, "sticky": true,
                               "rect": {"x": 904, "y": 73, "width": 360, "height": 568},
                               "deco_rect": {"x": 0, "y": 0, "width": 360, "height": 25},
                               "window_rect": {"x": 2, "y": 0, "width": 356, "height": 566}}]}]}]})";
    // The node's rect leaves out the title bar, so the frame starts at 73 - 25 = 48. The window is
    // found among the floating nodes, by its X11 id and not by the node's own id of 11.
    QCOMPARE(sway::frameOriginFromTree(tree, WId(4194326)), QPoint(904, 48));
    const std::optional<sway::Frame> frame = sway::frameFromTree(tree, WId(4194326));
    QVERIFY(frame);
    // The title bar is added to the height as well: 568 + 25 = 593.
    QCOMPARE(frame->rect, QRect(904, 48, 360, 593));
    // The client's size comes from window_rect, which is smaller than the frame by the borders:
    // 356 wide against 360.
    QCOMPARE(frame->window, QSize(356, 566));
    QCOMPARE(sway::frameFromTree(tree, WId(4194327)).has_value(), false);
    // the frame's size before its place: sway keeps the centre of a frame it resizes
    QCOMPARE(sway::stickyCommand(WId(4194326), QPoint(904, 48), QSize(360, 593)),
        QStringLiteral(
            "[id=4194326] sticky enable, resize set width 360 px height 593 px, move absolute position 904 48"));
    // Size and place are optional, and a missing one leaves out its part of the command without a
    // stray comma. Enabling sticky is the part that stays.
    QCOMPARE(sway::stickyCommand(WId(4194326), QPoint(904, 48), std::nullopt),
        QStringLiteral("[id=4194326] sticky enable, move absolute position 904 48"));
    QCOMPARE(
        sway::stickyCommand(WId(4194326), std::nullopt, std::nullopt), QStringLiteral("[id=4194326] sticky enable"));
    QCOMPARE(sway::frameOriginFromTree(tree, WId(4194327)), std::nullopt);
    // the popover: no border first, so that the frame sway moves is the window itself
    QCOMPARE(sway::popupCommand(WId(4194309), QPoint(924, 32)),
        QStringLiteral("[id=4194309] floating enable, border none, sticky enable, move absolute position 924 32"));
    // a Wayland window's null "window" is no X11 window 0
    QCOMPARE(sway::frameOriginFromTree(tree, WId(0)), std::nullopt);
    QCOMPARE(sway::frameOriginFromTree("not json", WId(4194326)), std::nullopt);

    // without a sway session nothing is asked
    qunsetenv("SWAYSOCK");
    // With the variable gone there is no socket path, and each call below must return its empty
    // answer or false instead of trying to connect.
    QCOMPARE(sway::socketPath(), std::nullopt);
    QVERIFY(!sway::makeSticky(WId(0x400007)));
    QVERIFY(!sway::placePopup(WId(0x400007), QPoint(924, 32)));
    QCOMPARE(sway::frameOrigin(WId(0x400007)), std::nullopt);
    QVERIFY(sway::usableAreas().isEmpty());
    // A path that leads nowhere tests the failed connection, as opposed to the missing session
    // above.
    qputenv("SWAYSOCK", "/nonexistent/sway-ipc.sock");
    QCOMPARE(sway::request(sway::getWorkspacesType), std::nullopt);
    qunsetenv("SWAYSOCK");
}

// The container, xWindow and workspace columns matter only where isFocus is true; the other rows
// fill them with zeros and false.
void TestPopoverPlacement::swayFocusEvents_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("isFocus");
    QTest::addColumn<qint64>("container");
    QTest::addColumn<quint32>("xWindow");
    QTest::addColumn<bool>("workspace");

    // Events have the high bit set in their type, which keeps them apart from replies on the same
    // connection, such as the type 2 used further down.
    constexpr quint32 window = 0x80000003u;
    constexpr quint32 workspace = 0x80000000u;
    // A null window is reported as xWindow 0, which here means that the focused window is not an
    // X11 one.
    QTest::newRow("a Wayland window takes the focus")
        << window
        << QByteArray(R"({"change": "focus", "container": {"id": 5, "type": "con", "app_id": "foot", "window": null}})")
        << true << qint64(5) << quint32(0) << false;
    QTest::newRow("an X11 window takes the focus")
        << window << QByteArray(R"({"change": "focus", "container": {"id": 7, "type": "con", "window": 10485761}})")
        << true << qint64(7) << quint32(10485761) << false;
    // The event has the right type and a container, so only its change field shows that the focus
    // did not move.
    QTest::newRow("a window's title changes")
        << window << QByteArray(R"({"change": "title", "container": {"id": 7, "window": 1}})") << false << qint64(0)
        << quint32(0) << false;
    // A change of workspace names no container. It still counts as a focus change, with both ids
    // at 0 and the workspace flag set.
    QTest::newRow("another workspace") << workspace
                                       << QByteArray(
                                              R"({"change": "focus", "current": {"name": "2"}, "old": {"name": "1"}})")
                                       << true << qint64(0) << quint32(0) << true;
    QTest::newRow("a workspace made") << workspace << QByteArray(R"({"change": "init", "current": {"name": "2"}})")
                                      << false << qint64(0) << quint32(0) << false;
    QTest::newRow("the reply to the subscription")
        << quint32(2) << QByteArray(R"({"success": true})") << false << qint64(0) << quint32(0) << false;
    QTest::newRow("not JSON") << window << QByteArray("focus") << false << qint64(0) << quint32(0) << false;
}

void TestPopoverPlacement::swayFocusEvents()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, payload);
    QFETCH(bool, isFocus);
    const auto change = platform::sway::focusChangeFromEvent(type, payload);
    QCOMPARE(change.has_value(), isFocus);
    // Rows without a focus change are done here, and dereferencing the empty optional below would
    // be undefined.
    if (!change)
        return;
    QTEST(change->container, "container");
    QTEST(change->xWindow, "xWindow");
    QTEST(change->workspace, "workspace");
}

// Decides from the last position seen whether a pointer that left the agent's windows went to the
// panel. The anchor tells which side the panel is on: outside the available area, above or below
// it.
void TestPopoverPlacement::leftTowardPanel_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QPoint>("lastSeen");
    QTest::addColumn<bool>("towardPanel");

    // waybar 28 px high along the top, the popover below it at the right
    const QRect belowBar(0, 28, 1280, 772);
    // Row 27 is just above the area's first row, 28, so the panel is at the top. A last position
    // in row 33 or 29 is close enough to that edge to count, while row 300 is not.
    const QRect corner(1279, 27, 1, 1);
    QTest::newRow("out through the popover's top edge: to the bar") << belowBar << corner << QPoint(1100, 33) << true;
    QTest::newRow("out of a window's top edge: to the bar") << belowBar << corner << QPoint(300, 29) << true;
    QTest::newRow("out through the popover's left edge: to another window")
        << belowBar << corner << QPoint(925, 300) << false;
    QTest::newRow("out through the popover's bottom: to another window")
        << belowBar << corner << QPoint(1100, 620) << false;
    const QRect aboveBar(0, 0, 1280, 772);
    // Row 772 is the first below the area, whose last row is 771. Now row 768 counts as toward the
    // panel and row 180 does not.
    const QRect bottomCorner(1279, 772, 1, 1);
    QTest::newRow("bar at the bottom: out through the popover's bottom edge")
        << aboveBar << bottomCorner << QPoint(1100, 768) << true;
    QTest::newRow("bar at the bottom: out through its top edge")
        << aboveBar << bottomCorner << QPoint(1100, 180) << false;
    // The anchor is inside the area, so no side has a panel, and even row 5 at the very top gives
    // false.
    QTest::newRow("no panel known: nowhere is the panel")
        << QRect(0, 0, 1280, 800) << QRect(1279, 0, 1, 1) << QPoint(1100, 5) << false;
}

void TestPopoverPlacement::leftTowardPanel()
{
    QFETCH(QRect, available);
    QFETCH(QRect, anchor);
    QFETCH(QPoint, lastSeen);
    QTEST(Popover::leftTowardPanel(available, anchor, lastSeen), "towardPanel");
}

// The expected margins say how far the popover's window must grow to close the gap to the panel.
// They are written with Popover::anchorGap, so the rows follow if that constant changes.
void TestPopoverPlacement::reachToEdges_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QMargins>("reach");

    // the popover as it hangs from sway's corner of the bar: its window covers the gap, and no more
    QTest::newRow("waybar along the top: up to the bar")
        << QRect(0, 28, 1280, 772) << QRect(1279, 27, 1, 1) << QMargins(0, Popover::anchorGap, 0, 0);
    QTest::newRow("a bar along the bottom: down to the bar")
        << QRect(0, 0, 1280, 772) << QRect(1279, 772, 1, 1) << QMargins(0, 0, 0, Popover::anchorGap);
    // The icon ends at row 69, ten rows into an area that starts at 60. The popover hangs below
    // the icon, so its distance from the area's edge is more than the gap and the window is not
    // stretched.
    QTest::newRow("an icon lower in a tall bar: farther than the gap, nothing")
        << QRect(0, 60, 1280, 740) << QRect(1200, 50, 20, 20) << QMargins();
    QTest::newRow("against the area's edge: nothing") << QRect(0, 0, 1280, 800) << QRect(1279, 0, 1, 1) << QMargins();
}

void TestPopoverPlacement::reachToEdges()
{
    QFETCH(QRect, available);
    QFETCH(QRect, anchor);
    // The rectangle comes from the real placement instead of fixed numbers, so this also checks
    // that the two functions agree on the gap.
    const QRect popover = Popover::placement(anchor, Popover::contentSize, available);
    QTEST(Popover::reachToEdges(popover, available), "reach");
}

QTEST_MAIN(TestPopoverPlacement)
#include "TestPopoverPlacement.moc"
