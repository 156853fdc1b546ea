#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QtGlobal>

#include <optional>

namespace platform::x11 {

/// A mapped dock window (_NET_WM_WINDOW_TYPE_DOCK): its place on the screen and what it reserves.
struct DockWindow
{
    /// root coordinates, in the display's pixels
    QRect frame;
    /// _NET_WM_STRUT_PARTIAL (12 values) and _NET_WM_STRUT (4), empty when unset
    QList<quint32> strutPartial;
    QList<quint32> strut;
};

/// What the display says about its panels, in the display's pixels.
struct PanelGeometry
{
    QRect root;
    QList<DockWindow> docks;
    /// _NET_WORKAREA of the current desktop, when the window manager sets it
    std::optional<QRect> workArea;
    /// where the pointer is, when it is on this screen
    std::optional<QPoint> pointer;
};

/**
 * @brief Reads the dock windows, their struts, the work area and the pointer.
 *
 * Dock windows are found among the window manager's clients (_NET_CLIENT_LIST) and the root
 * window's children (unmanaged bars). Absent without X11.
 */
std::optional<PanelGeometry> readPanelGeometry();

} // namespace platform::x11
