#pragma once

#include <QWindow>

namespace platform::x11 {

/// The window that has the X keyboard focus now; 0 without X11 or when the focus is on no window
/// (none, the root window, or the window under the pointer).
WId inputFocus();

/**
 * @brief Gives a viewable window the X keyboard focus (it reverts to the parent if that window
 * goes away).
 *
 * For windows the window manager does not manage (the popover is override-redirect): the
 * keyboard goes to it without a grab, so the window manager's own keys (Alt+Tab) still work.
 * Returns false when the window is not viewable or without X11.
 */
bool setInputFocus(WId window);

/**
 * @brief Tells the window manager that no user action asked for the window (_NET_WM_USER_TIME 0,
 * on the window the toolkit keeps that time in), so mapping it again does not give it the focus.
 *
 * For a window that takes the keyboard when clicked but is brought forward without it. Does
 * nothing without X11.
 */
void clearUserTime(WId window);

} // namespace platform::x11
