// Automatic cleaning under memory pressure, and closing the application behind a process row.
#include "agent/telemetry/TelemetryStore.h"

#include "MaintenanceRules.h"
#include "WorkerSupport.h"

namespace {

constexpr qint64 autoCleanIntervalMs = 300 * 1000;
constexpr int quitWaitMs = 700;
constexpr int refreshDelayMs = 500;

} // namespace

void TelemetryStore::checkAutoRAMClean(const SystemSnapshot& snapshot)
{
    if (!m_autoCleanRAM || !memoryUnderPressure(snapshot))
        return;
    const QDateTime now = m_services.clock->now();
    if (m_lastAutoCleanTime.msecsTo(now) <= autoCleanIntervalMs)
        return;
    m_lastAutoCleanTime = now;
    optimizeMemoryNow(true);
}

void TelemetryStore::closeProcess(const ProcRow& row)
{
    if (!row.canClose || m_stopping)
        return;
    m_workers.start([this, row] {
        if (!m_stopping)
            closeProcessWork(row);
    });
}

void TelemetryStore::closeProcessWork(const ProcRow& row)
{
    const std::shared_ptr<platform::Workspace> workspace = m_services.workspace;
    const std::shared_ptr<platform::ProcessControl> control = m_services.processControl;

    // Hold the row's process before anything else: the handle refuses a pid that already names
    // another process, and keeps naming this one if the pid is reused during the wait.
    std::optional<quint64> startTime;
    {
        std::lock_guard lock(m_rowStartMutex);
        const auto it = m_rowStartTimes.constFind(row.id);
        if (it != m_rowStartTimes.cend())
            startTime = *it;
    }
    const std::unique_ptr<platform::ProcessHandle> handle
        = startTime && control ? control->open(row.id, *startTime) : nullptr;

    // polite quit through the desktop (its windows), never a command built from the row
    if (row.bundlePath) {
        if (handle && handle->isAlive() && workspace)
            workspace->quitApplicationOfProcess(row.id);
        if (!maintenance::sleepUnlessStopping(quitWaitMs, m_stopping))
            return;
    }

    if (handle && handle->isAlive())
        handle->terminate();

    showBanner(QStringLiteral("Cerrado: ") + row.name);
    if (!maintenance::sleepUnlessStopping(refreshDelayMs, m_stopping))
        return;
    refresh();
}
