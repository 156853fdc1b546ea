// /proc/PID/cgroup: the desktop application a process's unit names.
#include "FuzzSupport.h"

#include "platform/linux/AppEntryIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::AppEntryIndex::appIdFromCgroup(fuzz::bytes(data, size));
    return 0;
}
