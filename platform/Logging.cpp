/*
 * Defines the category objects; QtWarningMsg is the lowest level enabled at first, so qCDebug and
 * qCInfo output is skipped until rules enable it.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcShell, "zv.shell", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSni, "zv.shell.sni", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTray, "zv.shell.tray", QtWarningMsg)
Q_LOGGING_CATEGORY(lcProc, "zv.platform.proc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTool, "zv.platform.tool", QtWarningMsg)
Q_LOGGING_CATEGORY(lcX11, "zv.platform.x11", QtWarningMsg)
Q_LOGGING_CATEGORY(lcServer, "zv.dashboard.server", QtWarningMsg)
