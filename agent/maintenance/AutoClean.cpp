// Automatic cleaning under memory pressure, and closing the application behind a process row.
#include "MaintenanceActions.h"

#include "MaintenanceRules.h"
#include "WorkerSupport.h"

#include "agent/telemetry/TelemetryStore.h"

namespace {

constexpr qint64 autoCleanIntervalMs = 300 * 1000;
constexpr int quitWaitMs = 700;
constexpr int refreshDelayMs = 500;

} // namespace

namespace maintenance {

void Actions::checkAutoClean(const SystemSnapshot& snapshot)
{
    if (!m_store.m_autoCleanRAM || !memoryUnderPressure(snapshot))
        return;
    const QDateTime now = m_store.m_services.clock->now();
    if (m_store.m_lastAutoCleanTime.msecsTo(now) <= autoCleanIntervalMs)
        return;
    m_store.m_lastAutoCleanTime = now;
    m_store.optimizeMemoryNow(true);
}

void Actions::closeProcess(const ProcRow& row)
{
    const std::shared_ptr<platform::Workspace> workspace = m_store.m_services.workspace;
    const std::shared_ptr<platform::ProcessControl> control = m_store.m_services.processControl;

    // Hold the row's process before anything else: the handle refuses a pid that already names
    // another process, and keeps naming this one if the pid is reused during the wait.
    std::optional<quint64> startTime;
    {
        std::lock_guard lock(m_store.m_rowStartMutex);
        const auto it = m_store.m_rowStartTimes.constFind(row.id);
        if (it != m_store.m_rowStartTimes.cend())
            startTime = *it;
    }
    const std::unique_ptr<platform::ProcessHandle> handle
        = startTime && control ? control->open(row.id, *startTime) : nullptr;

    // polite quit through the desktop (its windows), never a command built from the row
    if (row.bundlePath) {
        if (handle && handle->isAlive() && workspace)
            workspace->quitApplicationOfProcess(row.id);
        if (!maintenance::sleepUnlessStopping(quitWaitMs, m_store.m_stopping))
            return;
    }

    if (handle && handle->isAlive())
        handle->terminate();

    m_store.showBanner(QStringLiteral("Cerrado: ") + row.name);
    if (!maintenance::sleepUnlessStopping(refreshDelayMs, m_store.m_stopping))
        return;
    m_store.refresh();
}

} // namespace maintenance
