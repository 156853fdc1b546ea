#include "LinuxServices.h"

#include "TelemetryStore.h"

void fillMissingServices(StoreServices&)
{
}
