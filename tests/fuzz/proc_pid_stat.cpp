// /proc/PID/stat through the process source: one process whose stat file is the input. A kernel
// thread's kept stat is swapped for its schedstat, so the input may carry that file too: after a
// line "schedstat:", the rest is /proc/PID/schedstat (without that line the process has none).
#include "FuzzSupport.h"

#include "platform/linux/LinuxProcessSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    // a source that lives across inputs, as the agent's does, keeps the stat file open
    static platform::LinuxProcessSource kept(tree.path(QStringLiteral("proc")), nullptr, 0);
    static const bool once = [] {
        tree.write(QStringLiteral("proc/4242/statm"), "2000 300 120 10 0 500 0\n");
        tree.write(QStringLiteral("proc/4242/cmdline"), QByteArray("/usr/bin/zv-fuzz\0--flag\0", 24));
        tree.write(QStringLiteral("proc/4242/status"), "Name:\tzv-fuzz\nUid:\t1000\t1000\t1000\t1000\n");
        return true;
    }();
    (void)once;
    const QByteArray input = fuzz::bytes(data, size);
    static const QByteArray marker = QByteArrayLiteral("\nschedstat:");
    const qsizetype split = input.indexOf(marker);
    tree.write(QStringLiteral("proc/4242/stat"), split >= 0 ? input.left(split + 1) : input);
    if (split >= 0)
        tree.write(QStringLiteral("proc/4242/schedstat"), input.mid(split + marker.size()));
    else
        tree.remove(QStringLiteral("proc/4242/schedstat"));
    // twice: a kernel thread swaps to its schedstat in one scan and is measured from it in the next
    kept.scan();
    kept.scan();
    platform::LinuxProcessSource fresh(tree.path(QStringLiteral("proc")), nullptr, 0);
    fresh.scan();
    fresh.list();
    return 0;
}
