/*
 * Hands out one stored process list through two calls that share a mutex: scan() gives it as it
 * is, list() gives it with the cpu figures zeroed. Both also count their calls in atomics, which
 * can be read without the lock. While held, scan() blocks but list() and setProcesses() go on
 * working.
 */
#pragma once

#include "platform/ProcessSource.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {

/// ProcessSource returning the processes the test set. Thread-safe.
///
/// hold() makes scan() wait until release(), so a test can keep a sampling pass running.
class FakeProcessSource : public ProcessSource
{
public:
    void setProcesses(std::optional<QList<ProcessSample>> processes)
    {
        std::lock_guard lock(m_mutex);
        m_processes = std::move(processes);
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
        // The wait gives up the mutex, so a list set during the hold is what the scan returns, and
        // the scan is counted after release().
        m_released.wait(lock, [this] { return !m_held; });
        ++m_scans;
        return m_processes;
    }
    std::optional<QList<ProcessSample>> list() override
    {
        std::lock_guard lock(m_mutex);
        ++m_lists;
        if (!m_processes)
            return std::nullopt;
        // Zeroing works on a copy, so a later scan() still sees the cpu values that were set.
        QList<ProcessSample> copy = *m_processes;
        for (ProcessSample& sample : copy)
            sample.cpu = 0;
        return copy;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::optional<QList<ProcessSample>> m_processes = QList<ProcessSample> {};
    std::atomic<int> m_scans { 0 };
    std::atomic<int> m_lists { 0 };
};

} // namespace platform
