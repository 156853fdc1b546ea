// /proc/stat: the processor counters and the load between two readings.
#include "FuzzSystemInfo.h"

#include "agent/telemetry/StoreFormulas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    static platform::LinuxSystemInfo info = fuzz::systemInfoOver(tree);
    static std::optional<platform::CpuTicks> previous;
    tree.write(QStringLiteral("proc/stat"), fuzz::bytes(data, size));
    const std::optional<platform::CpuTicks> ticks = info.cpuTicks();
    // A load needs two readings, so the first input that parses only fills previous. Later inputs
    // are unrelated to it, so counters may also run backwards here.
    if (ticks && previous)
        cpuLoadPercent(*previous, *ticks);
    if (ticks)
        previous = ticks;
    return 0;
}
