// The point of Activate, SecondaryActivate and ContextMenu: any program on the bus may send any x
// and y. The input is that point, the popover's size and a few screens (geometry and available
// area, each as its four edges, so no edge is out of reach); it goes the way the agent takes it:
// onto the screens, a one-pixel anchor there, the popover placed within the available area. The
// corner the agent falls back on without a host's point goes the same way.
#include "FuzzSupport.h"

#include "agent/shell/Popover.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace {

struct Screen
{
    QRect geometry;
    QRect available;
};

// The rectangle from its edges: QRect(QPoint, QPoint) does no arithmetic, so every edge can be had.
QRect readRect(fuzz::Reader& in)
{
    const int left = in.i32();
    const int top = in.i32();
    const int right = in.i32();
    const int bottom = in.i32();
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// 64-bit, unlike QRect's own tests, which build x - 1 and x + 1 from the edges
bool valid(const QRect& r)
{
    return r.left() <= r.right() && r.top() <= r.bottom();
}

bool inside(const QPoint& p, const QRect& r)
{
    return valid(r) && p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

bool within(const QRect& inner, const QRect& outer)
{
    return valid(inner) && valid(outer) && inner.left() >= outer.left() && inner.right() <= outer.right()
        && inner.top() >= outer.top() && inner.bottom() <= outer.bottom();
}

qint64 width(const QRect& r)
{
    return qint64(r.right()) - r.left() + 1;
}

qint64 height(const QRect& r)
{
    return qint64(r.bottom()) - r.top() + 1;
}

qint64 distance(const QPoint& a, const QPoint& b)
{
    return std::abs(qint64(a.x()) - b.x()) + std::abs(qint64(a.y()) - b.y());
}

// The popover of size hanging from anchor, inside available.
void checkPlacement(const QRect& anchor, const QSize& size, const QRect& available)
{
    const QRect placed = Popover::placement(anchor, size, available);
    const qint64 w = std::max(0, size.width());
    const qint64 h = std::max(0, size.height());
    // the asked size, whatever the rectangles; the edges are those of a rectangle of that size
    if (width(placed) != w || height(placed) != h)
        __builtin_trap();
    // room enough: wholly within the available area
    if (w > 0 && h > 0 && valid(available) && w <= width(available) && h <= height(available)
        && !within(placed, available))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    const QPoint point(in.i32(), in.i32());
    const int popoverWidth = in.i32();
    const int popoverHeight = in.i32();
    const QSize popoverSize(popoverWidth, popoverHeight);
    QList<Screen> screens;
    for (int n = in.u8() % 5; n > 0 && !in.atEnd(); --n) {
        const QRect geometry = readRect(in);
        screens.append({ geometry, readRect(in) });
    }
    QList<QRect> geometries;
    for (const Screen& screen : screens)
        geometries.append(screen.geometry);

    // 1. the host's point onto the nearest screen
    const QPoint clamped = Popover::clampToScreens(point, geometries);
    std::optional<qint64> nearest;
    bool onAScreen = false;
    for (const QRect& screen : geometries) {
        if (!valid(screen))
            continue;
        const QPoint onScreen(
            std::clamp(point.x(), screen.left(), screen.right()), std::clamp(point.y(), screen.top(), screen.bottom()));
        nearest = std::min(nearest.value_or(distance(point, onScreen)), distance(point, onScreen));
        onAScreen = onAScreen || inside(clamped, screen);
    }
    if (!nearest) {
        // no screen to be on
        if (clamped != QPoint(0, 0))
            __builtin_trap();
    } else {
        // on a screen, the nearest one, and unmoved when it already was on one
        if (!onAScreen || distance(point, clamped) != *nearest)
            __builtin_trap();
        if (*nearest == 0 && clamped != point)
            __builtin_trap();
    }

    // 2. the popover hanging from that point, within the available area of the screen holding it
    // (the first screen's when none does, as the agent takes the primary one)
    QRect available = QRect(QPoint(0, 0), Popover::contentSize);
    for (const Screen& screen : screens) {
        if (inside(clamped, screen.geometry)) {
            available = screen.available;
            break;
        }
    }
    if (!screens.isEmpty() && !nearest)
        available = screens.first().available;
    // (a pixel as QRect(point, point): QRect(point, QSize(1, 1)) adds 1 first, past INT_MAX)
    checkPlacement(QRect(clamped, clamped), popoverSize, available);
    // also from the raw rectangle of a screen, as an icon's geometry may be anything
    if (!screens.isEmpty())
        checkPlacement(screens.first().geometry, popoverSize, available);

    // 3. without a host's point: the corner beside the panel, on the panel itself
    for (const Screen& screen : screens) {
        const std::optional<QPoint> corner = Popover::panelCorner(screen.geometry, screen.available);
        const bool nested = valid(screen.geometry) && within(screen.available, screen.geometry);
        if (!corner) {
            // none only when there is no panel: a bad pair, or the available area is the screen
            if (nested && screen.available != screen.geometry)
                __builtin_trap();
            continue;
        }
        if (!nested || !inside(*corner, screen.geometry) || inside(*corner, screen.available))
            __builtin_trap();
        checkPlacement(QRect(*corner, *corner), popoverSize, screen.available);
    }
    return 0;
}
