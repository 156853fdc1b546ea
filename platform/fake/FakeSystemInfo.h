/*
 * Answers machine-wide queries from one block of figures that a test sets. Each getter takes a
 * copy of the whole block under the mutex and returns one field, so two getter calls may see
 * different settings if a change falls between them. Setting an optional figure to empty makes its
 * getter report it as unreadable.
 */
#pragma once

#include "platform/SystemInfo.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace platform {

/// SystemInfo with figures set by the test. Thread-safe: the store reads it on its worker.
class FakeSystemInfo : public SystemInfo
{
public:
    struct Figures
    {
        std::optional<CpuTicks> ticks = CpuTicks {};
        // The defaults describe 8 GiB in use out of 16 GiB, with no swap used.
        std::optional<quint64> usedMemory = quint64(8) << 30;
        quint64 physicalMemory = quint64(16) << 30;
        std::optional<quint64> swapUsed = 0;
        /// How many values loadAverage() fills (its return value).
        int loadCount = 3;
        double load[3] = { 0, 0, 0 };
        std::optional<VolumeCapacity> volume = VolumeCapacity { qint64(100) << 30, qint64(500) << 30 };
        double uptime = 0;
        QString ipv4;
        QString battery;
        QString trash;
    };

    Figures figures() const
    {
        std::lock_guard lock(m_mutex);
        return m_figures;
    }
    void setFigures(const Figures& figures)
    {
        std::lock_guard lock(m_mutex);
        m_figures = figures;
    }
    /// Changes some figures in place.
    template <typename F> void update(F&& change)
    {
        // The lock is held while change runs, so the read and the write form one step. The
        // callable must not call back into this object, since the mutex is not recursive.
        std::lock_guard lock(m_mutex);
        change(m_figures);
    }
    /// Adds ticks to the counters: busy to user, idle to idle.
    void advanceTicks(quint64 busy, quint64 idle)
    {
        update([&](Figures& f) {
            // Unreadable counters restart from zero. From there, advanceTicks(30, 70) leaves user
            // 30 and idle 70, which is 30% busy over 100 ticks.
            if (!f.ticks)
                f.ticks = CpuTicks {};
            f.ticks->user += busy;
            f.ticks->idle += idle;
        });
    }
    void setUsedMemory(std::optional<quint64> bytes)
    {
        update([&](Figures& f) { f.usedMemory = bytes; });
    }
    int cpuTickReads() const { return m_cpuTickReads; }

    std::optional<CpuTicks> cpuTicks() override
    {
        // Counts each read, including those that return empty.
        ++m_cpuTickReads;
        return figures().ticks;
    }
    std::optional<quint64> usedMemoryBytes() override { return figures().usedMemory; }
    quint64 physicalMemoryBytes() override { return figures().physicalMemory; }
    std::optional<quint64> swapUsedBytes() override { return figures().swapUsed; }
    int loadAverage(double values[3]) override
    {
        const Figures f = figures();
        // With loadCount 2 only the first two values are written; with -1 none are, and the caller
        // gets -1 as its failure result.
        for (int i = 0; i < f.loadCount && i < 3; ++i)
            values[i] = f.load[i];
        return f.loadCount;
    }
    std::optional<VolumeCapacity> dataVolume() override { return figures().volume; }
    double uptimeSeconds() override { return figures().uptime; }
    QString localIPv4() override { return figures().ipv4; }
    QString batteryText() override { return figures().battery; }
    QString trashFolder() override { return figures().trash; }

private:
    mutable std::mutex m_mutex;
    Figures m_figures;
    std::atomic<int> m_cpuTickReads { 0 };
};

} // namespace platform
