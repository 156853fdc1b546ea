#pragma once

// The one friend of TelemetryStore: reaches its private members for the tests and benchmarks.
#include "agent/telemetry/TelemetryStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <functional>
#include <mutex>

class TelemetryStoreTestAccess
{
public:
    explicit TelemetryStoreTestAccess(TelemetryStore& store)
        : m_store(store)
    {
    }

    // timers
    QTimer* animTimer() const { return m_store.m_animTimer; }
    // the sampling timer only; the icon keeps moving
    void stopSamplingTimer()
    {
        if (m_store.m_timer)
            m_store.m_timer->stop();
    }
    void stopTimers()
    {
        stopSamplingTimer();
        if (m_store.m_animTimer)
            m_store.m_animTimer->stop();
    }
    // Waits for every worker while the main thread keeps serving their queued steps.
    void drain()
    {
        while (!m_store.m_workers.waitForDone(10))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Waits, without serving events, until no sampling pass runs.
    void waitIdle()
    {
        while (m_store.m_isRefreshing)
            QThread::msleep(5);
    }

    // sampling
    // One pass on this thread, holding the store's pass flag like refresh() does.
    void runPass()
    {
        while (m_store.m_isRefreshing.exchange(true))
            QThread::yieldCurrentThread();
        m_store.samplingPass();
        m_store.m_isRefreshing = false;
    }
    // One pass with the given slow counter, then its main-thread step without letting the timer in.
    void pass(qint64 slowCounter)
    {
        m_store.m_slowCounter = slowCounter;
        m_store.samplingPass();
        QCoreApplication::sendPostedEvents(&m_store, QEvent::MetaCall);
    }
    void publish(const SystemSnapshot& snapshot) { m_store.publishPass(snapshot); }
    bool isRefreshing() const { return m_store.m_isRefreshing; }
    qint64 slowCounter() const { return m_store.m_slowCounter; }
    QString runQuick(const QString& path, const QStringList& arguments) { return m_store.runQuick(path, arguments); }
    QString sampleTrash() { return m_store.sampleTrash(); }
    // Runs fn on the store's workers, which the store's destructor waits for.
    void startOnWorkers(std::function<void(TelemetryStore&)> fn)
    {
        m_store.m_workers.start([this, fn = std::move(fn)] { fn(m_store); });
    }

    // maintenance
    void checkAutoRAMClean(const SystemSnapshot& snapshot) { m_store.checkAutoRAMClean(snapshot); }
    QHash<qint32, quint64> rowStartTimes()
    {
        std::lock_guard lock(m_store.m_rowStartMutex);
        return m_store.m_rowStartTimes;
    }
    void setRowStartTime(qint32 pid, quint64 start)
    {
        std::lock_guard lock(m_store.m_rowStartMutex);
        m_store.m_rowStartTimes.insert(pid, start);
    }

    // icon animation
    qint64 frameIdx() const { return m_store.m_frameIdx; }
    void setFrameIdx(qint64 index) { m_store.m_frameIdx = index; }
    qint64 currentTier() const { return m_store.m_currentTier; }
    const QVariantList& cachedFrames() const { return m_store.m_cachedFrames; }
    void step() { m_store.animationStep(); }

private:
    TelemetryStore& m_store;
};
