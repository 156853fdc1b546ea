// /proc/PID/statm through the process source: read for a stat line that ends before rss.
#include "FuzzSupport.h"

#include "platform/linux/LinuxProcessSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    static const bool once = [] {
        // The line stops at field 22, the start time, while rss would be field 24, so the resident
        // size has to come from elsewhere. The space in the name means fields can't be found by
        // splitting the whole line.
        tree.write(QStringLiteral("proc/4242/stat"),
            "4242 (zv fuzz) S 1 4242 4242 0 -1 4194560 100 0 0 0 25 12 0 0 20 0 1 0 12345\n");
        tree.write(QStringLiteral("proc/4242/cmdline"), QByteArray("/usr/bin/zv-fuzz\0", 17));
        return true;
    }();
    (void)once;
    tree.write(QStringLiteral("proc/4242/statm"), fuzz::bytes(data, size));
    platform::LinuxProcessSource source(tree.path(QStringLiteral("proc")), nullptr, 0);
    source.scan();
    source.scan();
    return 0;
}
