#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QPointer>

#include <functional>
#include <map>
#include <mutex>

namespace platform {

/// A clock the test moves by hand. Delayed steps wait until the clock passes their time
/// (advanceTo) or the test runs them all (runDelayedSteps); a step whose context is gone is
/// dropped. setNow() moves the time without running anything.
class FakeClock : public Clock
{
public:
    explicit FakeClock(const QDateTime& start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
        : m_now(start.toMSecsSinceEpoch())
    {
    }

    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return QDateTime::fromMSecsSinceEpoch(m_now, Qt::UTC);
    }
    void setNow(const QDateTime& time)
    {
        std::lock_guard lock(m_mutex);
        m_now = time.toMSecsSinceEpoch();
    }
    void callLater(int ms, QObject* context, std::function<void()> fn) override
    {
        std::lock_guard lock(m_mutex);
        m_steps.emplace(m_now + ms, Step { QPointer<QObject>(context), std::move(fn) });
    }
    /// Moves the time to ms since the epoch, running the steps due on the way in their order.
    void advanceTo(qint64 ms)
    {
        for (;;) {
            Step step;
            {
                std::lock_guard lock(m_mutex);
                if (m_steps.empty() || m_steps.begin()->first > ms)
                    break;
                auto node = m_steps.extract(m_steps.begin());
                m_now = node.key();
                step = std::move(node.mapped());
            }
            if (step.context)
                step.fn();
        }
        std::lock_guard lock(m_mutex);
        m_now = ms;
    }
    /// Runs every step asked for so far, whatever its time, without moving the clock.
    void runDelayedSteps()
    {
        std::multimap<qint64, Step> due;
        {
            std::lock_guard lock(m_mutex);
            due.swap(m_steps);
        }
        for (auto& [time, step] : due) {
            if (step.context)
                step.fn();
        }
    }
    int pendingSteps() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_steps.size());
    }

private:
    struct Step
    {
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    mutable std::mutex m_mutex;
    qint64 m_now;
    std::multimap<qint64, Step> m_steps;
};

} // namespace platform
