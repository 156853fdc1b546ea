// /proc/uptime: the seconds since boot and their text.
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
    tree.write(QStringLiteral("proc/uptime"), fuzz::bytes(data, size));
    uptimeText(info.uptimeSeconds());
    return 0;
}
