#pragma once

#include "platform/HostCounters.h"

#include <QList>

#include <optional>

// The machine's counters and sensors of one moment, beside the snapshot, for monitoring systems:
// cumulative counters as the kernel keeps them (rates are the reader's business).
struct HostFigures
{
    QList<platform::CoreTimes> cores;
    std::optional<quint64> memoryAvailableBytes;
    std::optional<quint64> swapTotalBytes;
    QList<platform::TemperatureSensor> temperatures;
    QList<platform::ThermalZone> thermalZones;
    QList<platform::DiskCounters> disks;
    QList<platform::NetworkCounters> networks;
    QList<platform::PressureStall> pressure;
    std::optional<platform::BatteryCharge> battery;
};

HostFigures sampleHostFigures(platform::HostCounters& counters);
