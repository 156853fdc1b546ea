// Freeing memory on request: caches, background helpers, extra browsers, then the banner.
#include "agent/telemetry/TelemetryStore.h"

#include "MaintenanceRules.h"
#include "WorkerSupport.h"

namespace {

constexpr int releaseWaitMs = 1000;

} // namespace

void TelemetryStore::optimizeMemoryNow(bool includeBackgroundHelpersOnly)
{
    if (m_stopping)
        return;
    m_workers.start([this, includeBackgroundHelpersOnly] {
        if (!m_stopping)
            optimizeMemoryWork(includeBackgroundHelpersOnly);
    });
}

void TelemetryStore::optimizeMemoryWork(bool includeBackgroundHelpersOnly)
{
    const std::shared_ptr<platform::Workspace> workspace = m_services.workspace;
    const std::shared_ptr<platform::ProcessControl> control = m_services.processControl;

    // memory before
    const double before = sampleUsedRAMGB();

    // front name, read where the desktop lives
    const std::optional<QString> frontName = maintenance::readOnThreadOf(
        this, m_stopping, [workspace] { return workspace ? workspace->frontmostApplicationName() : QString(); });
    if (!frontName)
        return;

    // caches; their outcome is not examined
    if (m_services.cacheCleaner) {
        m_services.cacheCleaner->clearPreviewCache();
        const QString dnsTool = m_services.cacheCleaner->dnsFlushTool();
        if (!dnsTool.isEmpty())
            runQuick(dnsTool, { QStringLiteral("flush-caches") });
    }

    // helpers: only the user's own processes, each signalled as the very process the listing saw
    int ended = 0;
    if (control) {
        const quint32 uid = control->currentUid();
        const std::optional<QList<platform::ProcessSample>> listing
            = m_services.processes ? m_services.processes->list() : std::nullopt;
        if (listing) {
            for (const platform::ProcessSample& sample : *listing) {
                if (sample.uid != uid || !isHelperToEnd(lastPathComponent(sample.command), sample.rssKiB))
                    continue;
                const auto handle = control->open(sample.pid, sample.startTime);
                if (handle && handle->terminate())
                    ++ended;
            }
        } else {
            const QString output
                = runQuick(QStringLiteral("/bin/ps"), { QStringLiteral("-axo"), QStringLiteral("pid,rss,comm") });
            for (const HelperListingLine& line : parseHelperListing(output)) {
                // 0 and negative numbers address process groups or every process, never one helper
                if (line.pid <= 0 || !isHelperToEnd(line.name, line.rssKiB))
                    continue;
                const auto handle = control->openOwnByName(line.pid, line.name);
                if (handle && handle->terminate())
                    ++ended;
            }
        }
    }

    QStringList closed;
    if (ended > 0)
        closed << QString::number(ended) + QStringLiteral(" helper(s)");

    // browsers: with two or more, quit those the user is not looking at
    if (!includeBackgroundHelpersOnly && workspace) {
        const std::optional<QList<platform::RunningApplication>> apps
            = maintenance::readOnThreadOf(this, m_stopping, [workspace] { return workspace->runningApplications(); });
        if (!apps)
            return;
        const QList<platform::RunningApplication> browsers = collectBrowsers(*apps);
        if (browsers.size() >= 2) {
            for (const platform::RunningApplication& browser : browsers) {
                const QString& name = browser.displayName;
                if (name == *frontName || browser.active)
                    continue;
                if (workspace->requestQuit(browser))
                    closed << name;
            }
        }
    }

    // let the ended processes hand back their memory
    if (!maintenance::sleepUnlessStopping(releaseWaitMs, m_stopping))
        return;

    const qint64 freed = freedMegabytes(before, sampleUsedRAMGB());
    showBanner(optimizerBanner(freed, closed));
    refresh();
}
