// /proc/loadavg: the three load averages and their text.
#include "FuzzSystemInfo.h"

#include "agent/telemetry/StoreFormulas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    static platform::LinuxSystemInfo info = fuzz::systemInfoOver(tree);
    tree.write(QStringLiteral("proc/loadavg"), fuzz::bytes(data, size));
    double load[3] = { 0, 0, 0 };
    // The formatter runs only when loadAverage() returns a positive value; the zero initialisers
    // keep the array defined whatever the reader leaves unwritten.
    if (info.loadAverage(load) > 0)
        loadAverageText(load);
    return 0;
}
