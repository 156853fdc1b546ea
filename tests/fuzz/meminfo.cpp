// /proc/meminfo: used, total and swap memory.
#include "FuzzSystemInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    static platform::LinuxSystemInfo info = fuzz::systemInfoOver(tree);
    // The file must be written before the three reads; info is static, so one reader meets each
    // input's content in turn.
    tree.write(QStringLiteral("proc/meminfo"), fuzz::bytes(data, size));
    info.usedMemoryBytes();
    info.physicalMemoryBytes();
    info.swapUsedBytes();
    return 0;
}
