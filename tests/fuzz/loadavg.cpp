// /proc/loadavg: the three load averages and their text.
#include "FuzzSupport.h"

#include "agent/telemetry/StoreFormulas.h"
#include "platform/linux/LinuxSystemInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    static platform::LinuxSystemInfo info = [] {
        platform::LinuxRoots roots;
        roots.proc = tree.path(QStringLiteral("proc"));
        roots.sys = tree.path(QStringLiteral("sys"));
        return platform::LinuxSystemInfo(roots, [] { return QList<platform::Ipv4Interface> {}; });
    }();
    tree.write(QStringLiteral("proc/loadavg"), fuzz::bytes(data, size));
    double load[3] = { 0, 0, 0 };
    if (info.loadAverage(load) > 0)
        loadAverageText(load);
    return 0;
}
