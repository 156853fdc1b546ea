// /proc/uptime: the seconds since boot and their text.
#include "FuzzSystemInfo.h"

#include "agent/telemetry/StoreFormulas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    static platform::LinuxSystemInfo info = fuzz::systemInfoOver(tree);
    tree.write(QStringLiteral("proc/uptime"), fuzz::bytes(data, size));
    uptimeText(info.uptimeSeconds());
    return 0;
}
