#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QWindow>
#include <QtGlobal>

#include <optional>

namespace platform::x11 {

/// The _NET_WM_DESKTOP value that puts a window on every virtual desktop.
inline constexpr quint32 allDesktops = 0xFFFFFFFF;

/// True when the application talks to an X11 display.
bool isAvailable();

/**
 * @brief Puts a window on every virtual desktop.
 *
 * Call once before the window is mapped (sets the property the window manager reads at map time)
 * and once after (a client message to the root window, for window managers that own the property
 * of mapped windows). Does nothing without X11.
 */
void setOnAllDesktopsBeforeMap(WId window);
void requestAllDesktops(WId window);

/**
 * @brief Makes a window a floating utility panel for the window manager.
 *
 * Call before the window is first mapped: window type utility; states skip-taskbar, skip-pager,
 * sticky and above; Motif hints allowing only move and close (no minimise or maximise button);
 * the dark theme variant for its title bar. Does nothing without X11.
 */
void setUtilityPanelHintsBeforeMap(WId window);
/// The same states asked of the window manager for a mapped window (client messages).
void requestUtilityPanelStates(WId window);
/// Maps the window: a window the window manager iconified comes back (ICCCM). Does nothing
/// without X11.
void mapWindow(WId window);

/// True while the window is mapped (viewable or not); false without X11.
bool isMapped(WId window);

/// The window's _NET_WM_DESKTOP, if set.
std::optional<quint32> windowDesktop(WId window);
/// The atom names of the window's _NET_WM_STATE.
QList<QString> windowStates(WId window);
/// The input field of WM_HINTS (false: the window never takes keyboard focus); absent when unset.
std::optional<bool> acceptsInputHint(WId window);
/// The window's top-left corner in root (screen) coordinates; absent without X11. Embedded windows
/// (XEmbed tray icons) report their place in the tray through Qt, this gives the place on screen.
std::optional<QPoint> rootPosition(WId window);
/// The window manager's active window (_NET_ACTIVE_WINDOW), 0 when none.
WId activeWindow();
/// The frame window the window manager put around a client, or the window itself.
WId frameWindow(WId window);
/// Removes the window's WM_TRANSIENT_FOR (Qt points popups without a parent at its hidden
/// client-leader window, which window managers report as invalid). Does nothing without X11.
void clearTransientFor(WId window);
/// True while a pointer button is held down; false without X11.
bool pointerButtonDown();
/// The top-level window under the pointer (0 when none: the root window, or under XWayland a
/// Wayland client's surface, over which X11 keeps the pointer where it last saw it); absent
/// without X11.
std::optional<WId> windowUnderPointer();
/// True when the display is XWayland's: a Wayland compositor's clients are on the same screen,
/// and X11 sees neither their windows nor the pointer and keyboard while those have them.
bool isXWayland();

/**
 * @brief Holds the X server for every other client (the window manager among them) while it lives.
 *
 * The toolkit writes a window's properties and maps it in one go; a property it sets that must
 * not be seen (WM_TRANSIENT_FOR naming its hidden client leader) can be removed inside such a
 * grab, before the window manager looks at the new window. Keep it to a few requests that need
 * no other client. Does nothing without X11.
 */
class ServerGrab
{
public:
    ServerGrab();
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;
};

} // namespace platform::x11
