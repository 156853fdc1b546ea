// The animation's pace for the floor programs: the frame delay follows the processor load as the
// agent's does (0.28 s idle, down to 0.075 s at full load), from /proc/stat every 3 s.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace floorpace {

inline double nowSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class Pace
{
public:
    // the delay until the next frame, in seconds
    double delay()
    {
        const double now = nowSeconds();
        if (now >= m_nextSample) {
            m_nextSample = now + 3.0;
            sample();
        }
        return std::max(0.28 - 0.205 * std::min(m_cpu, 100.0) / 100.0, 0.075);
    }

private:
    void sample()
    {
        unsigned long long v[8] = {};
        FILE* f = std::fopen("/proc/stat", "re");
        if (!f)
            return;
        const int n = std::fscanf(
            f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
        std::fclose(f);
        if (n < 4)
            return;
        const unsigned long long idle = v[3] + v[4];
        unsigned long long total = 0;
        for (unsigned long long x : v)
            total += x;
        if (m_total && total > m_total)
            m_cpu = 100.0 * double((total - m_total) - (idle - m_idle)) / double(total - m_total);
        m_total = total;
        m_idle = idle;
    }

    double m_nextSample = 0;
    double m_cpu = 0;
    unsigned long long m_total = 0;
    unsigned long long m_idle = 0;
};

} // namespace floorpace
