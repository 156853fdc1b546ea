/*
 * Gathers the desktop's objects, paths and callables into one ShellServices value, where the panel
 * factory and the program starter are only stored, to run when the holder calls them.
 */
#include "DesktopServices.h"

#include "agent/icon/IconThemeRenderer.h"
#include "agent/panel/WidgetContentView.h"
#include "agent/telemetry/LinuxServices.h"
#include "platform/linux/X11Workspace.h"

#include <QDir>
#include <QStandardPaths>

ShellServices desktopShellServices()
{
    ShellServices services;
    // Assigned whole before the next two lines, as it would overwrite the workspace and frame
    // renderer they set.
    services.store = linuxStoreServices();
    services.store.workspace = std::make_shared<platform::X11Workspace>();
    services.store.frameRenderer = IconThemeRenderer::frameRenderer();
    services.bus = QDBusConnection::sessionBus();
    services.panelView = widgetPanelView();
    services.launchImage = &IconThemeRenderer::previewIcon;
    // The state directory and home are read at each launch, not when the services are built.
    services.startDetached = [](const QString& program) {
        return AppDelegate::startDetachedLogged(
            program, AppDelegate::dashboardAppLogPath(qEnvironmentVariable("XDG_STATE_HOME"), QDir::homePath()));
    };
    services.homePath = QDir::homePath();
    // With XDG_DATA_HOME unset this comes to ~/.local/share/Trash/files.
    services.trashFilesPath
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    services.desktop = &AppDelegate::desktopNow;
    return services;
}

std::function<QWidget*(TelemetryStore* store, const WidgetCallbacks& callbacks)> widgetPanelView()
{
    return [](TelemetryStore* store, const WidgetCallbacks& callbacks) -> QWidget* {
        // Created with no parent passed: the host that shows the view adopts it, as PanelHost does
        // through setParent().
        return new WidgetContentView(store, callbacks.onOpenMainApp, callbacks.onTogglePin, callbacks.onClosePopover,
            callbacks.onOpenTrash, callbacks.onQuit);
    };
}
