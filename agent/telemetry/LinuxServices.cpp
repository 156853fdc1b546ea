/*
 * Completes a StoreServices by testing each member in turn and creating the Linux implementation
 * only where it is empty, so a caller can supply some services and leave the others to this
 * function.
 */
#include "LinuxServices.h"

#include "TelemetryStore.h"

#include "platform/linux/LinuxCacheCleaner.h"
#include "platform/linux/LinuxProcessControl.h"
#include "platform/linux/LinuxProcessSource.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/ToolRunner.h"

void fillMissingServices(StoreServices& services, std::stop_token toolsStop)
{
    if (!services.system)
        services.system = std::make_shared<platform::LinuxSystemInfo>();
    if (!services.processes)
        services.processes = std::make_shared<platform::LinuxProcessSource>();
    // The token is captured by value; copies share one stop state, so the runner still sees a stop
    // requested long after this function returned.
    if (!services.commandRunner)
        services.commandRunner = [toolsStop](const QString& path, const QStringList& arguments) {
            return platform::runTool(path, arguments, platform::toolTimeLimit, toolsStop);
        };
    if (!services.processControl)
        services.processControl = std::make_shared<platform::LinuxProcessControl>();
    if (!services.cacheCleaner)
        services.cacheCleaner = std::make_shared<platform::LinuxCacheCleaner>();
}
