// /sys/class/power_supply: one supply whose attribute files are the lines of the input, in the
// order below (fewer lines: the later files are absent), then the battery text's parser.
#include "FuzzSystemInfo.h"

#include "agent/telemetry/StoreFormulas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const attributes[] = { "type", "scope", "present", "status", "capacity", "energy_now",
        "energy_full", "charge_now", "charge_full" };
    static const fuzz::FixtureTree tree;
    static platform::LinuxSystemInfo info = fuzz::systemInfoOver(tree);
    const QList<QByteArray> lines = fuzz::bytes(data, size).split('\n');
    for (size_t i = 0; i < std::size(attributes); ++i) {
        const QString file = QStringLiteral("sys/class/power_supply/BAT0/") + QLatin1String(attributes[i]);
        if (qsizetype(i) < lines.size())
            tree.write(file, lines.at(qsizetype(i)) + '\n');
        else
            tree.remove(file);
    }
    parseBatteryText(info.batteryText());
    return 0;
}
