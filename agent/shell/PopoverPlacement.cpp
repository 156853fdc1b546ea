#include "PopoverPlacement.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

QRect at(const QPoint& point)
{
    // a one-pixel rectangle from its two corners: QRect(point, QSize(1, 1)) adds before it subtracts
    return QRect(point, point);
}

bool containsPoint(const QRect& rect, const QPoint& point)
{
    // edge by edge: QRect::contains builds left - 1, which wraps at INT_MIN
    return rect.isValid() && point.x() >= rect.left() && point.x() <= rect.right() && point.y() >= rect.top()
        && point.y() <= rect.bottom();
}

qint64 distance(const QPoint& a, const QPoint& b)
{
    return std::max(std::abs(qint64(a.x()) - b.x()), std::abs(qint64(a.y()) - b.y()));
}

// the point moved onto the nearest monitor (extreme values from the bus included)
std::optional<QPoint> ontoMonitors(const PopoverPlacement::Desktop& desktop, const QPoint& point)
{
    std::optional<QPoint> nearest;
    qint64 nearestDistance = 0;
    for (const PopoverPlacement::Monitor& monitor : desktop.monitors) {
        const QRect& rect = monitor.native;
        if (!rect.isValid())
            continue;
        const QPoint on(
            std::clamp(point.x(), rect.left(), rect.right()), std::clamp(point.y(), rect.top(), rect.bottom()));
        const qint64 d = distance(point, on);
        if (!nearest || d < nearestDistance) {
            nearest = on;
            nearestDistance = d;
        }
    }
    return nearest;
}

QList<PopoverPlacement::Monitor> primaryFirst(const PopoverPlacement::Desktop& desktop)
{
    QList<PopoverPlacement::Monitor> monitors = desktop.monitors;
    std::stable_partition(monitors.begin(), monitors.end(), [](const auto& monitor) { return monitor.primary; });
    return monitors;
}

// Where the icon most likely is when nothing said: on the panel beside the work area's corner
// (top first, then bottom, right, left; the right-hand end of a horizontal panel).
std::optional<QPoint> cornerBesidePanel(const QRect& monitor, const QRect& area)
{
    if (area.top() > monitor.top())
        return QPoint(area.right(), area.top() - 1);
    if (area.bottom() < monitor.bottom())
        return QPoint(area.right(), area.bottom() + 1);
    if (area.right() < monitor.right())
        return QPoint(area.right() + 1, area.bottom());
    if (area.left() > monitor.left())
        return QPoint(area.left() - 1, area.bottom());
    return std::nullopt;
}

} // namespace

std::optional<PopoverPlacement::Strut> PopoverPlacement::Strut::fromValues(
    const QList<quint32>& values, const QRect& root)
{
    if (values.size() != 12 && values.size() != 4)
        return std::nullopt;
    // widths beyond the screen are someone's mistake, not a reason to reserve everything
    const auto width = [&](int i, int limit) { return int(std::min<quint32>(values[i], quint32(limit))); };
    const auto coordinate = [&](int i, int limit) { return int(std::min<quint32>(values[i], quint32(limit))); };
    Strut strut;
    strut.left = width(0, root.width());
    strut.right = width(1, root.width());
    strut.top = width(2, root.height());
    strut.bottom = width(3, root.height());
    if (values.size() == 4) {
        // the older property reserves the whole edge
        strut.leftStartY = strut.rightStartY = 0;
        strut.leftEndY = strut.rightEndY = root.height() - 1;
        strut.topStartX = strut.bottomStartX = 0;
        strut.topEndX = strut.bottomEndX = root.width() - 1;
        return strut;
    }
    const int maxX = std::max(0, root.width() - 1);
    const int maxY = std::max(0, root.height() - 1);
    strut.leftStartY = coordinate(4, maxY);
    strut.leftEndY = coordinate(5, maxY);
    strut.rightStartY = coordinate(6, maxY);
    strut.rightEndY = coordinate(7, maxY);
    strut.topStartX = coordinate(8, maxX);
    strut.topEndX = coordinate(9, maxX);
    strut.bottomStartX = coordinate(10, maxX);
    strut.bottomEndX = coordinate(11, maxX);
    return strut;
}

QRect PopoverPlacement::workArea(const Desktop& desktop, const QRect& monitor)
{
    if (!monitor.isValid())
        return monitor;
    int top = monitor.top();
    int bottom = monitor.bottom();
    int left = monitor.left();
    int right = monitor.right();
    const QRect& root = desktop.root;
    bool anyStrut = false;
    // a reserved strip cuts the monitor where its inner edge falls inside the monitor and it
    // overlaps the monitor along the edge (a strip for the lower of two stacked monitors reaches
    // through the upper one, which it does not reserve)
    const auto spans = [](int start, int end, int from, int to) { return start <= to && end >= from; };
    for (const Dock& dock : desktop.docks) {
        if (const std::optional<Strut>& s = dock.strut;
            s && (s->top > 0 || s->bottom > 0 || s->left > 0 || s->right > 0)) {
            anyStrut = true;
            if (s->top > 0) {
                const int edge = root.top() + s->top - 1;
                if (edge >= monitor.top() && edge <= monitor.bottom()
                    && spans(s->topStartX, s->topEndX, monitor.left(), monitor.right()))
                    top = std::max(top, edge + 1);
            }
            if (s->bottom > 0) {
                const int edge = root.bottom() - s->bottom + 1;
                if (edge >= monitor.top() && edge <= monitor.bottom()
                    && spans(s->bottomStartX, s->bottomEndX, monitor.left(), monitor.right()))
                    bottom = std::min(bottom, edge - 1);
            }
            if (s->left > 0) {
                const int edge = root.left() + s->left - 1;
                if (edge >= monitor.left() && edge <= monitor.right()
                    && spans(s->leftStartY, s->leftEndY, monitor.top(), monitor.bottom()))
                    left = std::max(left, edge + 1);
            }
            if (s->right > 0) {
                const int edge = root.right() - s->right + 1;
                if (edge >= monitor.left() && edge <= monitor.right()
                    && spans(s->rightStartY, s->rightEndY, monitor.top(), monitor.bottom()))
                    right = std::min(right, edge - 1);
            }
            continue;
        }
        // a dock that reserves nothing (a tray such as trayer) still must not be covered where it
        // sits along an edge of the monitor
        const QRect frame = dock.frame.intersected(monitor);
        if (frame.isEmpty())
            continue;
        constexpr int edgeSlack = 2;
        if (frame.width() >= frame.height()) {
            if (frame.top() <= monitor.top() + edgeSlack)
                top = std::max(top, frame.bottom() + 1);
            else if (frame.bottom() >= monitor.bottom() - edgeSlack)
                bottom = std::min(bottom, frame.top() - 1);
        } else {
            if (frame.left() <= monitor.left() + edgeSlack)
                left = std::max(left, frame.right() + 1);
            else if (frame.right() >= monitor.right() - edgeSlack)
                right = std::min(right, frame.left() - 1);
        }
    }
    QRect area(QPoint(left, top), QPoint(right, bottom));
    // no panel says what it reserves: the window manager's word for the whole screen
    if (!anyStrut && desktop.netWorkArea && desktop.netWorkArea->isValid()) {
        const QRect both = area.intersected(*desktop.netWorkArea);
        if (!both.isEmpty())
            area = both;
    }
    // a compositor's own bars (Wayland surfaces, unseen by X11)
    for (const QRect& usable : desktop.compositorAreas) {
        const QRect both = area.intersected(usable);
        if (!both.isEmpty() && usable.intersects(monitor)) {
            area = both;
            break;
        }
    }
    // a monitor covered whole (or a nonsense strut) keeps its own area
    if (area.isEmpty() || area.width() < monitor.width() / 4 || area.height() < monitor.height() / 4)
        return monitor;
    return area;
}

bool PopoverPlacement::panelsKnown(const Desktop& desktop)
{
    if (!desktop.docks.isEmpty())
        return true;
    return std::any_of(desktop.monitors.cbegin(), desktop.monitors.cend(),
        [&](const Monitor& monitor) { return workArea(desktop, monitor.native) != monitor.native; });
}

bool PopoverPlacement::isOnPanel(const Desktop& desktop, const QPoint& point)
{
    for (const Dock& dock : desktop.docks) {
        if (containsPoint(dock.frame, point))
            return true;
    }
    for (const Monitor& monitor : desktop.monitors) {
        if (containsPoint(monitor.native, point))
            return !containsPoint(workArea(desktop, monitor.native), point);
    }
    return false;
}

bool PopoverPlacement::isBelievable(const Desktop& desktop, const QPoint& hostPoint)
{
    const bool onAMonitor = std::any_of(desktop.monitors.cbegin(), desktop.monitors.cend(),
        [&](const Monitor& monitor) { return containsPoint(monitor.native, hostPoint); });
    if (!onAMonitor)
        return false;
    if (desktop.docks.isEmpty() && !desktop.compositorAreas.isEmpty()) {
        // the compositor's bars are Wayland surfaces: their hosts give points in their own
        // surface's or icon's coordinates, and X11 never sees the pointer over them
        const std::optional<Monitor> monitor = monitorFor(desktop, hostPoint);
        return isOnPanel(desktop, hostPoint)
            && (!monitor || hostPoint.x() - monitor->native.left() >= relativeLimit
                || hostPoint.y() - monitor->native.top() >= relativeLimit);
    }
    if (!panelsKnown(desktop)) {
        // no panel is an X11 window (a Wayland compositor's, through XWayland), and the pointer
        // X11 knows may be where it last was over an X11 window: a point beside it stands, and
        // so does any point but one that looks relative to an icon or an applet (waybar's 10, 15)
        if (desktop.pointer && distance(*desktop.pointer, hostPoint) <= nearPointer)
            return true;
        const std::optional<Monitor> monitor = monitorFor(desktop, hostPoint);
        return !monitor || hostPoint.x() - monitor->native.left() >= relativeLimit
            || hostPoint.y() - monitor->native.top() >= relativeLimit;
    }
    if (!isOnPanel(desktop, hostPoint))
        return false;
    // a pointer away from every panel did not click (a keyboard's activation): the point stands
    if (desktop.pointer && isOnPanel(desktop, *desktop.pointer))
        return distance(*desktop.pointer, hostPoint) <= nearPointer;
    return true;
}

PopoverPlacement::Anchor PopoverPlacement::chooseAnchor(
    const Desktop& desktop, std::optional<QPoint> hostPoint, std::optional<QRect> icon, std::optional<QRect> earlier)
{
    // 1. where the host says it was clicked, when that can be so
    if (hostPoint && !hostPoint->isNull() && isBelievable(desktop, *hostPoint))
        return { at(*hostPoint), Source::HostPoint };
    // 2. the tray icon's own place
    if (icon && icon->isValid() && !icon->isEmpty()) {
        if (const auto on = ontoMonitors(desktop, icon->center()); on && *on == icon->center())
            return { *icon, Source::Icon };
    }
    // 3. the pointer, where it is on a panel: the click was there (X11 does not see it over a
    // compositor's bars: where it says so, it is where it last was over an X11 window)
    const bool compositorPanels = desktop.docks.isEmpty() && !desktop.compositorAreas.isEmpty();
    if (desktop.pointer && !compositorPanels && panelsKnown(desktop) && isOnPanel(desktop, *desktop.pointer))
        return { at(*desktop.pointer), Source::Pointer };
    // 4. the last good anchor (the monitors may have changed since)
    if (earlier && earlier->isValid()) {
        if (const auto on = ontoMonitors(desktop, earlier->center()); on && *on == earlier->center())
            return { *earlier, Source::Earlier };
    }
    // 5. the corner of the work area beside a panel, the primary monitor first
    const QList<Monitor> monitors = primaryFirst(desktop);
    for (const Monitor& monitor : monitors) {
        if (const auto corner = cornerBesidePanel(monitor.native, workArea(desktop, monitor.native)))
            return { at(*corner), Source::PanelCorner };
    }
    // 6. where trays most often are: the primary monitor's top-right corner
    if (!monitors.isEmpty())
        return { at(QPoint(monitors.first().native.right(), monitors.first().native.top())), Source::ScreenCorner };
    return { at(QPoint(0, 0)), Source::ScreenCorner };
}

std::optional<PopoverPlacement::Monitor> PopoverPlacement::monitorFor(const Desktop& desktop, const QPoint& point)
{
    const std::optional<QPoint> on = ontoMonitors(desktop, point);
    if (!on)
        return std::nullopt;
    for (const Monitor& monitor : desktop.monitors) {
        if (containsPoint(monitor.native, *on))
            return monitor;
    }
    return std::nullopt;
}

namespace {

double scaleOf(const PopoverPlacement::Monitor& monitor)
{
    if (monitor.scale > 0.0)
        return monitor.scale;
    if (monitor.logical.width() <= 0 || monitor.native.width() <= 0)
        return 1.0;
    return double(monitor.native.width()) / monitor.logical.width();
}

} // namespace

QPoint PopoverPlacement::toLogical(const Monitor& monitor, const QPoint& point)
{
    const double scale = scaleOf(monitor);
    const double x = monitor.logical.left() + (double(point.x()) - monitor.native.left()) / scale;
    const double y = monitor.logical.top() + (double(point.y()) - monitor.native.top()) / scale;
    return { int(std::clamp(std::floor(x), double(INT_MIN), double(INT_MAX))),
        int(std::clamp(std::floor(y), double(INT_MIN), double(INT_MAX))) };
}

QRect PopoverPlacement::toLogical(const Monitor& monitor, const QRect& rect)
{
    // the far edge maps as an edge (one past the last pixel), so a scaled area keeps its extent
    const QPoint topLeft = toLogical(monitor, rect.topLeft());
    const double scale = scaleOf(monitor);
    const double right = monitor.logical.left() + (double(rect.right()) + 1 - monitor.native.left()) / scale;
    const double bottom = monitor.logical.top() + (double(rect.bottom()) + 1 - monitor.native.top()) / scale;
    const QPoint bottomRight(int(std::ceil(right)) - 1, int(std::ceil(bottom)) - 1);
    return QRect(topLeft, QPoint(std::max(topLeft.x(), bottomRight.x()), std::max(topLeft.y(), bottomRight.y())));
}

QList<PopoverPlacement::Monitor> PopoverPlacement::monitorsOf(const QList<ToolkitScreen>& screens, const QRect& root)
{
    QList<Monitor> monitors;
    for (const ToolkitScreen& screen : screens) {
        const double scale = screen.scale > 0.0 ? screen.scale : 1.0;
        const QRect& logical = screen.geometry;
        // 64-bit edges: a screen may lie anywhere in the int range
        qint64 right = qint64(logical.left()) + std::llround(logical.width() * scale) - 1;
        qint64 bottom = qint64(logical.top()) + std::llround(logical.height() * scale) - 1;
        if (root.isValid()) {
            if (logical.left() <= root.right())
                right = std::min<qint64>(right, root.right());
            if (logical.top() <= root.bottom())
                bottom = std::min<qint64>(bottom, root.bottom());
        }
        for (const ToolkitScreen& other : screens) {
            const QPoint origin = other.geometry.topLeft();
            if (origin == logical.topLeft())
                continue;
            // a neighbour to the right on the same rows, or one below on the same columns
            if (origin.x() > logical.left() && origin.x() <= right && origin.y() <= bottom
                && qint64(origin.y()) + other.geometry.height() > logical.top())
                right = origin.x() - 1;
            else if (origin.y() > logical.top() && origin.y() <= bottom && origin.x() <= right
                && qint64(origin.x()) + other.geometry.width() > logical.left())
                bottom = origin.y() - 1;
        }
        right = std::clamp<qint64>(right, logical.left(), INT_MAX);
        bottom = std::clamp<qint64>(bottom, logical.top(), INT_MAX);
        monitors.append(
            { QRect(logical.topLeft(), QPoint(int(right), int(bottom))), logical, screen.primary, screen.scale });
    }
    return monitors;
}

QPoint PopoverPlacement::toNative(const Monitor& monitor, const QPoint& point)
{
    const double scale = scaleOf(monitor);
    return { int(std::lround(monitor.native.left() + (double(point.x()) - monitor.logical.left()) * scale)),
        int(std::lround(monitor.native.top() + (double(point.y()) - monitor.logical.top()) * scale)) };
}

QRect PopoverPlacement::availableOf(const Desktop& desktop, const Monitor& monitor)
{
    // the available area shrinks inward: its logical edges stay inside the device pixels it has
    const QRect area = workArea(desktop, monitor.native);
    const double scale = scaleOf(monitor);
    if (scale == 1.0)
        return toLogical(monitor, area);
    const int left = int(std::ceil(monitor.logical.left() + (area.left() - monitor.native.left()) / scale));
    const int top = int(std::ceil(monitor.logical.top() + (area.top() - monitor.native.top()) / scale));
    const int right
        = int(std::floor(monitor.logical.left() + (double(area.right()) + 1 - monitor.native.left()) / scale)) - 1;
    const int bottom
        = int(std::floor(monitor.logical.top() + (double(area.bottom()) + 1 - monitor.native.top()) / scale)) - 1;
    const QRect available = QRect(QPoint(left, top), QPoint(right, bottom)).intersected(monitor.logical);
    return available.isEmpty() ? monitor.logical : available;
}

std::optional<PopoverPlacement::Monitor> PopoverPlacement::primaryMonitor(const Desktop& desktop)
{
    const QList<Monitor> monitors = primaryFirst(desktop);
    if (monitors.isEmpty())
        return std::nullopt;
    return monitors.first();
}

std::optional<PopoverPlacement::Placed> PopoverPlacement::inToolkitCoordinates(
    const Desktop& desktop, const QRect& nativeAnchor)
{
    const std::optional<Monitor> monitor = monitorFor(desktop, nativeAnchor.center());
    if (!monitor)
        return std::nullopt;
    return Placed { toLogical(*monitor, nativeAnchor), availableOf(desktop, *monitor) };
}

QString PopoverPlacement::sourceName(Source source)
{
    switch (source) {
    case Source::HostPoint:
        return QStringLiteral("host point");
    case Source::Pointer:
        return QStringLiteral("pointer");
    case Source::Icon:
        return QStringLiteral("icon");
    case Source::Earlier:
        return QStringLiteral("earlier");
    case Source::PanelCorner:
        return QStringLiteral("panel corner");
    case Source::ScreenCorner:
        return QStringLiteral("screen corner");
    }
    return {};
}
