#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace platform {

/// Cumulative processor ticks of all processors together, in the four classic states.
struct CpuTicks
{
    quint64 user = 0;
    quint64 system = 0;
    quint64 idle = 0;
    quint64 nice = 0;
};

/// Capacity of the volume that holds the user's data, in bytes.
struct VolumeCapacity
{
    qint64 available = 0;
    qint64 total = 0;
};

/**
 * @brief Machine-wide figures: processor, memory, swap, disk, load, uptime, network, battery, trash.
 *
 * Every call may be made from any thread and never throws; an unreadable figure is reported as
 * an empty optional (or the documented neutral value) so the caller can apply its own rule.
 */
class SystemInfo
{
public:
    virtual ~SystemInfo() = default;

    /// Processor ticks since boot; empty when the counters cannot be read.
    virtual std::optional<CpuTicks> cpuTicks() = 0;
    /// Memory in use in bytes; empty when the statistics cannot be read.
    virtual std::optional<quint64> usedMemoryBytes() = 0;
    /// Installed physical memory in bytes (0 when unknown).
    virtual quint64 physicalMemoryBytes() = 0;
    /// Swap space in use in bytes; empty when unreadable.
    virtual std::optional<quint64> swapUsedBytes() = 0;
    /// Same contract as getloadavg(3): fills up to three values, returns how many (or -1).
    virtual int loadAverage(double values[3]) = 0;
    /// Capacity of the data volume; empty when the query fails.
    virtual std::optional<VolumeCapacity> dataVolume() = 0;
    /// Seconds since the system started.
    virtual double uptimeSeconds() = 0;
    /// The local IPv4 address as text, or "" when the machine has none.
    virtual QString localIPv4() = 0;
    /// The battery as a short text such as "87%; discharging", or "" without a battery.
    virtual QString batteryText() = 0;
    /// The folder whose entries make up the user's trash.
    virtual QString trashFolder() = 0;
};

} // namespace platform
