/*
 * Simulates opening and signalling processes for tests. The control and its handles work on one
 * Shared block: a test fills alive, code opens a pid and signals through the handle, and the
 * outcome can be read back from the log, the terminated list and the call count. Handles share
 * ownership of that block, so they stay usable after the control is destroyed. Its mutex guards
 * the block's other members, so handles may be used on other threads.
 */
#pragma once

#include "platform/ProcessControl.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <memory>

namespace platform {

/// Records every step; a process "exists" when its pid is in alive with the matching start time.
/// With real set, open() and currentUid() go to that control instead (for processes the test
/// started itself), and only the terminate calls are counted.
class FakeProcessControl : public ProcessControl
{
public:
    struct Shared
    {
        QMutex mutex;
        QHash<qint32, quint64> alive;
        // Pids whose terminate() fails although the process exists; they stay in alive.
        QSet<qint32> undeliverable;
        QStringList log; // "open 7@70", "terminate 7", ...
        QList<qint32> terminated;
        int terminateCalls = 0;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    quint32 uid = 1000;
    std::shared_ptr<ProcessControl> real;

    class Handle : public ProcessHandle
    {
    public:
        Handle(std::shared_ptr<Shared> s, qint32 pid, quint64 start)
            : m_s(std::move(s))
            , m_pid(pid)
            , m_start(start)
        {
        }
        bool isAlive() override
        {
            QMutexLocker lock(&m_s->mutex);
            m_s->log << QStringLiteral("isAlive %1").arg(m_pid);
            // Compares start times, not just pids: once 7@70 is replaced by 7@90 in alive, a
            // handle opened at 70 answers false.
            return m_s->alive.value(m_pid, 0) == m_start;
        }
        bool terminate() override
        {
            QMutexLocker lock(&m_s->mutex);
            // Counted before the outcome is known, so failed attempts show up here but not in
            // terminated.
            ++m_s->terminateCalls;
            m_s->log << QStringLiteral("terminate %1").arg(m_pid);
            if (m_s->alive.value(m_pid, 0) != m_start || m_s->undeliverable.contains(m_pid))
                return false;
            m_s->terminated << m_pid;
            // Delivery ends the process at once, so a second terminate() on 7@70 returns false.
            m_s->alive.remove(m_pid);
            return true;
        }

    private:
        std::shared_ptr<Shared> m_s;
        qint32 m_pid;
        quint64 m_start;
    };

    // a handle of the real control whose terminate calls are counted
    class CountedHandle : public ProcessHandle
    {
    public:
        CountedHandle(std::shared_ptr<Shared> s, std::unique_ptr<ProcessHandle> handle)
            : m_s(std::move(s))
            , m_handle(std::move(handle))
        {
        }
        bool isAlive() override { return m_handle->isAlive(); }
        bool terminate() override
        {
            {
                // The lock covers only the count and is released before the real signal is sent,
                // so other threads are not held up by that call.
                QMutexLocker lock(&m_s->mutex);
                ++m_s->terminateCalls;
            }
            return m_handle->terminate();
        }

    private:
        std::shared_ptr<Shared> m_s;
        std::unique_ptr<ProcessHandle> m_handle;
    };

    std::unique_ptr<ProcessHandle> open(qint32 pid, quint64 startTime) override
    {
        if (real) {
            auto handle = real->open(pid, startTime);
            // A null from the real control is passed on as null, so a CountedHandle always has a
            // handle to forward to.
            return handle ? std::make_unique<CountedHandle>(shared, std::move(handle)) : nullptr;
        }
        QMutexLocker lock(&shared->mutex);
        shared->log << QStringLiteral("open %1@%2").arg(pid).arg(startTime);
        // The contains() test matters for startTime 0, because value() also gives 0 for a pid that
        // is absent.
        if (!shared->alive.contains(pid) || shared->alive.value(pid) != startTime)
            return nullptr;
        return std::make_unique<Handle>(shared, pid, startTime);
    }
    // Success depends only on the pid being in alive; the name just goes into the log. The handle
    // takes the recorded start time, so it matches until that entry changes.
    std::unique_ptr<ProcessHandle> openOwnByName(qint32 pid, const QString& name) override
    {
        QMutexLocker lock(&shared->mutex);
        shared->log << QStringLiteral("openOwn %1 %2").arg(pid).arg(name);
        if (!shared->alive.contains(pid))
            return nullptr;
        return std::make_unique<Handle>(shared, pid, shared->alive.value(pid));
    }
    quint32 currentUid() override { return real ? real->currentUid() : uid; }

    QList<qint32> terminated() const
    {
        QMutexLocker lock(&shared->mutex);
        return shared->terminated;
    }
    int terminateCalls() const
    {
        QMutexLocker lock(&shared->mutex);
        return shared->terminateCalls;
    }
    QStringList log() const
    {
        QMutexLocker lock(&shared->mutex);
        return shared->log;
    }
};

} // namespace platform
