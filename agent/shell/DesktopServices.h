#pragma once

#include "AppDelegate.h"

// The agent's real services on this desktop: the machine's (linuxStoreServices()), the X11
// workspace, the icon renderer, the session bus, the widget panel, the dashboard app started
// into its log, the user's home and trash. ZelVoraMenu's main() is the one caller.
ShellServices desktopShellServices();

// The agent's panel view: the widget panel over the store with the five actions.
std::function<QWidget*(TelemetryStore* store, const WidgetCallbacks& callbacks)> widgetPanelView();
