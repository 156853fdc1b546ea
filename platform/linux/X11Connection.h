#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace platform::x11 {

/// The toolkit's own X connection, or null where the program does not run on X11 (Wayland,
/// offscreen, no application object yet).
inline xcb_connection_t* connection()
{
    if (!qGuiApp)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace platform::x11
