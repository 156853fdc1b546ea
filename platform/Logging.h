#pragma once

#include <QLoggingCategory>

// The programs' logging categories, one per area. All of them are quiet by default (only warnings
// and worse would show, and the code logs at debug level); QT_LOGGING_RULES="zv.*.debug=true"
// turns them all on, "zv.shell.sni.debug=true" one of them. Each line names a failure the program
// otherwise absorbs (it falls back or tries again), so a bug report can say why.
Q_DECLARE_LOGGING_CATEGORY(lcShell) // zv.shell: the agent's delegate, opening the dashboard
Q_DECLARE_LOGGING_CATEGORY(lcSni) // zv.shell.sni: StatusNotifierItem, dbusmenu, sd-bus, the watcher
Q_DECLARE_LOGGING_CATEGORY(lcTray) // zv.shell.tray: the XEmbed tray icon and the status item's choice
Q_DECLARE_LOGGING_CATEGORY(lcProc) // zv.platform.proc: the process listing (/proc)
Q_DECLARE_LOGGING_CATEGORY(lcTool) // zv.platform.tool: the tools the samplers run (du, ps, resolvectl)
Q_DECLARE_LOGGING_CATEGORY(lcX11) // zv.platform.x11: the X11 workspace
Q_DECLARE_LOGGING_CATEGORY(lcServer) // zv.dashboard.server: finding, starting and watching the server
