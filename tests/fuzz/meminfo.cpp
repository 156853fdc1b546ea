// /proc/meminfo: used, total and swap memory.
#include "FuzzSupport.h"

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
    tree.write(QStringLiteral("proc/meminfo"), fuzz::bytes(data, size));
    info.usedMemoryBytes();
    info.physicalMemoryBytes();
    info.swapUsedBytes();
    return 0;
}
