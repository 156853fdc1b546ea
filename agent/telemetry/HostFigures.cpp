/*
 * Fills one record by asking the counters for each group in turn; the readings follow one another,
 * so they lie close together in time but are not simultaneous.
 */
#include "HostFigures.h"

HostFigures sampleHostFigures(platform::HostCounters& counters)
{
    HostFigures figures;
    figures.cores = counters.coreTimes();
    figures.memoryAvailableBytes = counters.memoryAvailableBytes();
    figures.swapTotalBytes = counters.swapTotalBytes();
    figures.temperatures = counters.temperatures();
    figures.thermalZones = counters.thermalZones();
    figures.disks = counters.disks();
    figures.networks = counters.networks();
    figures.pressure = counters.pressure();
    figures.battery = counters.battery();
    return figures;
}
