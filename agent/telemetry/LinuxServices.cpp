/*
 * Assembles what a telemetry store needs on Linux: shared objects for figures, processes, caches
 * and time, a runner for tools and a way to open the settings.
 */
#include "LinuxServices.h"

#include "platform/linux/LinuxCacheCleaner.h"
#include "platform/linux/LinuxProcessControl.h"
#include "platform/linux/LinuxProcessSource.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/ToolRunner.h"

#include <QStandardPaths>

StoreServices linuxStoreServices()
{
    StoreServices services;
    services.system = std::make_shared<platform::LinuxSystemInfo>();
    services.processes = std::make_shared<platform::LinuxProcessSource>();
    services.processControl = std::make_shared<platform::LinuxProcessControl>();
    services.cacheCleaner = std::make_shared<platform::LinuxCacheCleaner>();
    services.clock = std::make_shared<SystemClock>();
    // The token belongs to this set's own toolsStop, so a stop requested there reaches the tools
    // this runner starts.
    services.commandRunner = linuxCommandRunner(services.toolsStop.get_token());
    // Stores the function without calling it: the file is opened when the settings are asked for.
    services.settings = userSettings;
    return services;
}

CommandRunner linuxCommandRunner(std::stop_token stop)
{
    // The token is captured by value, so the runner can outlive this call.
    return [stop](const QString& path, const QStringList& arguments) {
        return platform::runTool(path, arguments, platform::toolTimeLimit, stop);
    };
}

std::unique_ptr<QSettings> userSettings()
{
    // where QSettings("ZelVora", "ZelVoraMenu") keeps them: $XDG_CONFIG_HOME/ZelVora/ZelVoraMenu.conf,
    // opened only when it is a file of settings size
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return openSettingsFile(config + QStringLiteral("/ZelVora/ZelVoraMenu.conf"));
}
