// /proc/net/route: the interface of the default route picks the local address.
#include "FuzzSystemInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    // The interface list is fixed, so the route text is the only thing that varies between inputs.
    // With wlan0 and eth0 both listed, a default route that names either one has an address to
    // pick.
    static platform::LinuxSystemInfo info = fuzz::systemInfoOver(tree, [] {
        return QList<platform::Ipv4Interface> {
            { QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, true },
            { QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"), true, false },
            { QStringLiteral("eth0"), QStringLiteral("10.0.0.5"), true, false },
        };
    });
    tree.write(QStringLiteral("proc/net/route"), fuzz::bytes(data, size));
    info.localIPv4();
    return 0;
}
