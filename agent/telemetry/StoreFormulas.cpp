#include "StoreFormulas.h"

#include <algorithm>

double animationDelaySeconds(double cpuPercent)
{
    // NaN fails the comparison and takes the slowest pace, like a negative load
    double delay = cpuPercent >= 0 ? 0.28 - 0.205 * std::min(cpuPercent, 100.0) / 100.0 : 0.28;
    return std::max(delay, 0.075);
}

int loadTier(double cpuPercent)
{
    if (cpuPercent >= 65)
        return 2;
    if (cpuPercent >= 32)
        return 1;
    return 0;
}
