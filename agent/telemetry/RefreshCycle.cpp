// Sampling cycle: refresh(), the background pass and its main-thread step, the quick samplers,
// the command runner and the process, battery and trash samplers.
#include "TelemetryStore.h"

#include "StoreFormulas.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <tuple>

namespace {

constexpr double bytesPerGB = 1073741824.0;
constexpr int cpuHistoryLength = 22;
// Battery, address, uptime and trash are sampled only on passes where the counter is a multiple of
// this.
constexpr qint64 slowPassEvery = 5;

} // namespace

void TelemetryStore::refresh()
{
    // The exchange tests and claims the flag in one step, so of two simultaneous calls only one
    // starts a pass. A call made during a pass is dropped, not queued.
    if (m_isRefreshing.exchange(true))
        return;
    if (m_stopping) {
        m_isRefreshing = false;
        return;
    }
    m_workers.start([this] {
        // the destructor waits for the pool, so the store outlives the pass; once it is going
        // away the pass does nothing
        if (!m_stopping)
            samplingPass();
        m_isRefreshing = false;
    });
}

void TelemetryStore::samplingPass()
{
    // Starting from a copy of the current snapshot lets values not sampled in this pass, such as
    // the slow ones or the disk figures without a volume, keep their last reading.
    SystemSnapshot snapshot = snapCopy();

    snapshot.cpuPercent = sampleCPU();

    double load[3] = { 0, 0, 0 };
    if (m_services.system->loadAverage(load) > 0)
        snapshot.loadAvg = loadAverageText(load);

    snapshot.ramTotalGB = double(m_services.system->physicalMemoryBytes()) / bytesPerGB;
    snapshot.ramUsedGB = sampleUsedRAMGB();

    const std::optional<quint64> swap = m_services.system->swapUsedBytes();
    // A missing swap reading becomes 0 instead of keeping the previous value.
    snapshot.swapUsedGB = swap ? double(*swap) / bytesPerGB : 0;

    if (const auto volume = m_services.system->dataVolume(); volume && volume->total > 0) {
        const double available = double(volume->available);
        const double total = double(volume->total);
        snapshot.diskFreeGB = available / bytesPerGB;
        snapshot.diskTotalGB = total / bytesPerGB;
        // With 125 GB available of 500 GB this gives 75. The clamp keeps the result within 0 to
        // 100, for instance when available exceeds total.
        snapshot.diskUsedPct = std::max(std::min((1.0 - available / total) * 100.0, 100.0), 0.0);
    }

    std::tie(snapshot.topCPU, snapshot.topRAM) = sampleProcesses();

    if (m_slowCounter % slowPassEvery == 0) {
        std::tie(snapshot.batteryPct, snapshot.batteryState) = sampleBattery();
        snapshot.localIP = sampleLocalIP();
        snapshot.uptime = uptimeText(m_services.system->uptimeSeconds());
        snapshot.trashText = sampleTrash();
    }

    ++m_slowCounter;

    // The pass runs on a worker, so the finished snapshot is copied into a queued call that
    // publishes it on the store's own thread.
    QPointer<TelemetryStore> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, snapshot] {
            if (self)
                self->publishPass(snapshot);
        },
        Qt::QueuedConnection);
}

void TelemetryStore::publishPass(const SystemSnapshot& snapshot)
{
    setSnap(snapshot);

    // The list is extended and trimmed as a local copy, oldest value first, so setCpuHistory
    // receives it once and already within its length limit.
    QList<double> history = m_cpuHistory;
    history.append(snapshot.cpuPercent);
    while (history.size() > cpuHistoryLength)
        history.removeFirst();
    setCpuHistory(history);

    const int tier = loadTier(snapshot.cpuPercent);
    // Only these three themes have their frames rebuilt here, and only when the load crosses into
    // another tier, not on every pass.
    if (tier != m_currentTier) {
        m_currentTier = tier;
        if (m_selectedTheme == WidgetTheme::rupee || m_selectedTheme == WidgetTheme::pokeball
            || m_selectedTheme == WidgetTheme::rocket)
            rebuildFrames();
    }

    const QString title = statusTitle(snapshot.cpuPercent, snapshot.diskFreeGB);
    if (onTitleUpdate)
        onTitleUpdate(title);

    checkAutoRAMClean(snapshot);
}

// Load is the difference between two tick readings, so the first call only stores a baseline and
// returns 0. A failed reading also returns 0 but keeps the old baseline, and the next success then
// covers the longer interval.
double TelemetryStore::sampleCPU()
{
    const std::optional<platform::CpuTicks> ticks = m_services.system->cpuTicks();
    if (!ticks)
        return 0;
    if (!m_prevCPUInfo) {
        m_prevCPUInfo = ticks;
        return 0;
    }
    const double percent = cpuLoadPercent(*m_prevCPUInfo, *ticks);
    m_prevCPUInfo = ticks;
    return percent;
}

double TelemetryStore::sampleUsedRAMGB()
{
    const std::optional<quint64> used = m_services.system->usedMemoryBytes();
    return used ? double(*used) / bytesPerGB : 0;
}

QString TelemetryStore::sampleLocalIP()
{
    const QString address = m_services.system->localIPv4();
    return address.isEmpty() ? QStringLiteral("Sin conexión") : address;
}

QString TelemetryStore::runQuick(const QString& path, const QStringList& arguments)
{
    // Without a runner the result is an empty string, which callers hand to their parsers like any
    // other output.
    return m_services.commandRunner ? m_services.commandRunner(path, arguments) : QString();
}

std::pair<QList<ProcRow>, QList<ProcRow>> TelemetryStore::sampleProcesses()
{
    std::optional<QList<platform::ProcessSample>> samples = m_services.processes->scan();
    if (!samples) {
        // no /proc: the system's own listing
        const QString output
            = runQuick(QStringLiteral("/bin/ps"), { QStringLiteral("-axo"), QStringLiteral("pid,pcpu,rss,comm") });
        samples = parsePsOutput(output);
    }
    auto top = topRows(groupProcessRows(*samples, PROTECTED_APPS));

    // remember which process each shown row stands for, so closing it later cannot hit a reused pid
    QHash<qint32, quint64> startTimes;
    for (const platform::ProcessSample& sample : std::as_const(*samples)) {
        // A start time of 0 counts as unknown and is not remembered, so no entry for that pid
        // comes from this pass.
        if (sample.startTime == 0)
            continue;
        const auto rowFor = [&](const QList<ProcRow>& rows) {
            return std::any_of(rows.cbegin(), rows.cend(), [&](const ProcRow& row) { return row.id == sample.pid; });
        };
        // Only processes whose pid is the id of a row in either list are kept, not the whole scan.
        if (rowFor(top.first) || rowFor(top.second))
            startTimes.insert(sample.pid, sample.startTime);
    }
    {
        // the rows of the previous pass may still be on screen: keep theirs for one more pass
        std::lock_guard lock(m_rowStartMutex);
        // If the last pass showed pids 10 and 20 and this one shows 20 and 30, the merged table
        // holds all three, with the newer start time for 20. Only 20 and 30 are carried forward,
        // so 10 drops out on the next pass unless it is shown again.
        QHash<qint32, quint64> merged = m_lastPassStartTimes;
        for (auto it = startTimes.cbegin(); it != startTimes.cend(); ++it)
            merged.insert(it.key(), it.value());
        m_rowStartTimes = merged;
        m_lastPassStartTimes = startTimes;
    }
    return top;
}

std::pair<qint64, QString> TelemetryStore::sampleBattery()
{
    return parseBatteryText(m_services.system->batteryText());
}

QString TelemetryStore::sampleTrash()
{
    const QString folder = m_services.system->trashFolder();
    QDir dir(folder);
    // The empty path needs its own test because QDir treats it as the current directory, which
    // would then be counted as trash.
    if (folder.isEmpty() || !dir.exists() || !dir.isReadable())
        return QStringLiteral("Vacía");
    // Counts top-level entries, hidden ones included; du runs only when there is at least one.
    const qsizetype count = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
    if (count == 0)
        return QStringLiteral("Vacía");
    return trashTextFrom(runQuick(QStringLiteral("/usr/bin/du"), { QStringLiteral("-sh"), folder }), count);
}
