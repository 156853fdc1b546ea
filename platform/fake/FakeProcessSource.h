/*
 * Serves process listings from values a test sets, and counts the calls. Setters, scan() and
 * list() share one mutex, while the counters are atomic and are read without it. A scan() that
 * finds the source held sleeps on a condition variable until release() wakes it.
 */
#pragma once

#include "platform/ProcessSource.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

/// ProcessSource returning the processes the test set. Thread-safe.
///
/// scan() returns setProcesses(); list() returns the same without CPU figures, or what
/// setListing() gave it once called. hold() makes scan() wait until release(), so a test can keep
/// a sampling pass running.
class FakeProcessSource : public ProcessSource
{
public:
    void setProcesses(std::optional<QList<ProcessSample>> processes)
    {
        std::lock_guard lock(m_mutex);
        m_processes = std::move(processes);
    }
    void setListing(std::optional<QList<ProcessSample>> listing)
    {
        std::lock_guard lock(m_mutex);
        m_listing = std::move(listing);
    }
    int scans() const { return m_scans; }
    int lists() const { return m_lists; }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_released.notify_all();
    }

    std::optional<QList<ProcessSample>> scan() override
    {
        std::unique_lock lock(m_mutex);
        // Waiting gives up the mutex, so setters and list() still work meanwhile. A held scan is
        // counted only after release, and returns the processes set by then.
        m_released.wait(lock, [this] { return !m_held; });
        ++m_scans;
        return m_processes;
    }
    std::optional<QList<ProcessSample>> list() override
    {
        std::lock_guard lock(m_mutex);
        ++m_lists;
        if (m_listing)
            return *m_listing;
        if (!m_processes)
            return std::nullopt;
        // Zeroes cpu in a copy, so the next scan() still reports the figures the test set.
        QList<ProcessSample> copy = *m_processes;
        for (ProcessSample& sample : copy)
            sample.cpu = 0;
        return copy;
    }

    static ProcessSample sample(
        qint32 pid, const QString& command, double rssKiB, quint32 uid = 1000, quint64 startTime = 0)
    {
        ProcessSample s;
        s.pid = pid;
        s.command = command;
        s.rssKiB = rssKiB;
        s.uid = uid;
        // A start time of 0 means derive one from the pid: pid 7 gets 70.
        s.startTime = startTime ? startTime : quint64(pid) * 10;
        return s;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::optional<QList<ProcessSample>> m_processes = QList<ProcessSample> {};
    // The outer optional tells whether setListing() was called, the inner whether a listing is
    // available. After setListing(std::nullopt), list() therefore returns empty instead of falling
    // back to m_processes.
    std::optional<std::optional<QList<ProcessSample>>> m_listing;
    std::atomic<int> m_scans { 0 };
    std::atomic<int> m_lists { 0 };
};

} // namespace platform
