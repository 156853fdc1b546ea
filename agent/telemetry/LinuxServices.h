#pragma once

#include "TelemetryStore.h"

#include <stop_token>

// The services of this machine for a store: /proc and /sys figures, the process listing, pidfd
// process control, the preview and DNS caches, the system clock, the user's own settings and a
// tool runner that gives up on a running tool (killing it) once the store goes away. The
// desktop (workspace) and the icon (frameRenderer) are the caller's: they need a display.
StoreServices linuxStoreServices();

// The tool runner of linuxStoreServices(): runs a tool without a shell, for at most the tool
// time limit, and kills it once stop is requested.
CommandRunner linuxCommandRunner(std::stop_token stop);

// The user's own settings of the agent (~/.config/ZelVora/ZelVoraMenu.conf).
std::unique_ptr<QSettings> userSettings();
