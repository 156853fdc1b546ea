#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace platform {

/// Time one processor has spent in each state since boot, in seconds (the kernel's own counters).
struct CoreTimes
{
    QString cpu; ///< the processor's number, "0", "1", …
    double user = 0; ///< guest time included, as the kernel counts it
    double nice = 0;
    double system = 0;
    double idle = 0;
    double iowait = 0;
    double irq = 0;
    double softirq = 0;
    double steal = 0;
};

/// The I/O counters of one whole block device since boot.
struct DiskCounters
{
    QString device;
    quint64 reads = 0; ///< read requests completed
    quint64 readBytes = 0;
    quint64 writes = 0; ///< write requests completed
    quint64 writtenBytes = 0;
    double readSeconds = 0; ///< time spent on reads
    double writeSeconds = 0;
    double ioSeconds = 0; ///< time the device was busy
};

/// The counters of one network interface since it was created.
struct NetworkCounters
{
    QString device;
    quint64 receiveBytes = 0;
    quint64 receivePackets = 0;
    quint64 receiveErrors = 0;
    quint64 receiveDrops = 0;
    quint64 transmitBytes = 0;
    quint64 transmitPackets = 0;
    quint64 transmitErrors = 0;
    quint64 transmitDrops = 0;
};

/// One temperature input of a hardware monitoring chip.
struct TemperatureSensor
{
    QString chip; ///< the driver's name of the chip, e.g. "coretemp"
    QString device; ///< the chip's device, e.g. "coretemp.0"; tells two chips of one driver apart
    QString sensor; ///< the input, e.g. "temp1"
    QString label; ///< the driver's label of the input, e.g. "Core 0"; "" when it has none
    double celsius = 0;
    std::optional<double> criticalCelsius;
};

/// One thermal zone of the kernel's thermal framework.
struct ThermalZone
{
    QString zone; ///< e.g. "thermal_zone0"
    QString type; ///< e.g. "x86_pkg_temp", "acpitz"
    double celsius = 0;
};

/// Pressure stall information of one resource: total time some (or all) tasks were stalled on it.
struct PressureStall
{
    QString resource; ///< "cpu", "memory" or "io"
    double someSeconds = 0;
    std::optional<double> fullSeconds;
};

/// The system battery's charge and state.
struct BatteryCharge
{
    double ratio = 0; ///< 0 to 1
    QString state; ///< "charging", "discharging", "full", "not_charging" or "unknown"
};

/**
 * @brief The machine's cumulative counters and sensors, as a monitoring system wants them.
 *
 * Every call may be made from any thread and never throws; a figure the machine does not offer
 * is an empty list or an empty optional.
 */
class HostCounters
{
public:
    virtual ~HostCounters() = default;

    /// Per-processor times, in processor order.
    virtual QList<CoreTimes> coreTimes() = 0;
    /// Memory available for starting new programs without swapping, in bytes.
    virtual std::optional<quint64> memoryAvailableBytes() = 0;
    /// Size of all swap areas together, in bytes.
    virtual std::optional<quint64> swapTotalBytes() = 0;
    /// Temperature inputs of the hardware monitoring chips.
    virtual QList<TemperatureSensor> temperatures() = 0;
    /// Temperatures of the thermal zones.
    virtual QList<ThermalZone> thermalZones() = 0;
    /// Whole block devices (no partitions, loop or RAM disks).
    virtual QList<DiskCounters> disks() = 0;
    /// Network interfaces other than loopback.
    virtual QList<NetworkCounters> networks() = 0;
    /// Pressure stall information of processor, memory and I/O.
    virtual QList<PressureStall> pressure() = 0;
    /// The system battery; empty on a machine without one.
    virtual std::optional<BatteryCharge> battery() = 0;
};

} // namespace platform
