#include "LinuxServices.h"

#include "TelemetryStore.h"

#include "platform/linux/LinuxCacheCleaner.h"
#include "platform/linux/LinuxProcessControl.h"

void fillMissingServices(StoreServices& services)
{
    if (!services.processControl)
        services.processControl = std::make_shared<platform::LinuxProcessControl>();
    if (!services.cacheCleaner)
        services.cacheCleaner = std::make_shared<platform::LinuxCacheCleaner>();
}
