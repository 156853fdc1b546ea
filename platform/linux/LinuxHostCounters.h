#pragma once

#include "LinuxSystemInfo.h"
#include "platform/HostCounters.h"

namespace platform {

/**
 * @brief HostCounters from /proc/stat, /proc/meminfo, /proc/diskstats, /proc/net/dev,
 * /proc/pressure, /sys/class/hwmon, /sys/class/thermal and /sys/class/power_supply.
 */
class LinuxHostCounters : public HostCounters
{
public:
    /// ticksPerSecond is the unit of /proc/stat (USER_HZ); this machine's when 0.
    explicit LinuxHostCounters(LinuxRoots roots = LinuxRoots::fromEnvironment(), long ticksPerSecond = 0);

    QList<CoreTimes> coreTimes() override;
    std::optional<quint64> memoryAvailableBytes() override;
    std::optional<quint64> swapTotalBytes() override;
    QList<TemperatureSensor> temperatures() override;
    QList<ThermalZone> thermalZones() override;
    QList<DiskCounters> disks() override;
    QList<NetworkCounters> networks() override;
    QList<PressureStall> pressure() override;
    std::optional<BatteryCharge> battery() override;

private:
    std::optional<quint64> meminfoBytes(const char* key);

    LinuxRoots m_roots;
    double m_ticksPerSecond;
    LinuxSystemInfo m_system;
};

} // namespace platform
