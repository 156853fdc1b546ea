// Freeing memory on request: caches, background helpers, extra browsers, then the banner.
#include "MaintenanceActions.h"

#include "MaintenanceRules.h"
#include "WorkerSupport.h"

#include "agent/telemetry/TelemetryStore.h"

namespace {

constexpr int releaseWaitMs = 1000;

} // namespace

namespace maintenance {

void Actions::optimizeMemory(bool includeBackgroundHelpersOnly)
{
    const std::shared_ptr<platform::Workspace> workspace = m_store.m_services.workspace;
    const std::shared_ptr<platform::ProcessControl> control = m_store.m_services.processControl;

    // memory before
    const double before = m_store.sampleUsedRAMGB();

    // front name, read where the desktop lives
    const std::optional<QString> frontName = maintenance::readOnThreadOf(&m_store, m_store.m_stopping,
        [workspace] { return workspace ? workspace->frontmostApplicationName() : QString(); });
    if (!frontName)
        return;

    // caches; their outcome is not examined
    if (m_store.m_services.cacheCleaner) {
        m_store.m_services.cacheCleaner->clearPreviewCache();
        const QString dnsTool = m_store.m_services.cacheCleaner->dnsFlushTool();
        if (!dnsTool.isEmpty())
            m_store.runQuick(dnsTool, { QStringLiteral("flush-caches") });
    }

    // helpers: only the user's own processes, each signalled as the very process the listing saw
    int ended = 0;
    if (control) {
        const quint32 uid = control->currentUid();
        const std::optional<QList<platform::ProcessSample>> listing
            = m_store.m_services.processes ? m_store.m_services.processes->list() : std::nullopt;
        if (listing) {
            for (const platform::ProcessSample& sample : *listing) {
                if (sample.uid != uid || !isHelperToEnd(lastPathComponent(sample.command), sample.rssKiB))
                    continue;
                const auto handle = control->open(sample.pid, sample.startTime);
                if (handle && handle->terminate())
                    ++ended;
            }
        } else {
            const QString output = m_store.runQuick(
                QStringLiteral("/bin/ps"), { QStringLiteral("-axo"), QStringLiteral("pid,rss,comm") });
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
        const std::optional<QList<platform::RunningApplication>> apps = maintenance::readOnThreadOf(
            &m_store, m_store.m_stopping, [workspace] { return workspace->runningApplications(); });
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
    if (!maintenance::sleepUnlessStopping(releaseWaitMs, m_store.m_stopping))
        return;

    const qint64 freed = freedMegabytes(before, m_store.sampleUsedRAMGB());
    m_store.showBanner(optimizerBanner(freed, closed));
    m_store.refresh();
}

} // namespace maintenance
