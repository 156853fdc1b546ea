/*
 * Holds the state the panel shows and drives it with two timers, one for sampling passes and one
 * for icon frames. Setters run on the main thread and wrap each write between objectWillChange and
 * changed. Slow maintenance work goes to a thread pool, whose tasks use the store through a raw
 * this, so the destructor has to wait for them. Worker threads read the snapshot through a locked
 * copy and report back through a queued banner call. Settings are opened anew for each use and may
 * be unavailable, in which case a choice lasts only as long as the store.
 */
#include "TelemetryStore.h"

#include "StoreFormulas.h"

#include "agent/maintenance/MaintenanceActions.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include <sys/stat.h>

#include <cerrno>

namespace {

constexpr int samplingIntervalMs = 3000;
constexpr int bannerDurationMs = 4500;
constexpr int cpuHistoryLength = 22;

// These names are the keys in the settings file, shared by storedIconSettings and the setters;
// changing one makes the store forget what users have saved.
const QString themeKey = QStringLiteral("ZelVoraWidgetTheme");
const QString coloredKey = QStringLiteral("ZelVoraWidgetColored");

// Called from the constructor's initialiser list, so a missing service throws before the body
// calls any of them. The message lists all the gaps at once, for example "missing services: clock,
// settings".
StoreServices requireAll(StoreServices services)
{
    const QStringList missing = missingServices(services);
    if (!missing.isEmpty())
        throw std::invalid_argument(
            "TelemetryStore: missing services: " + missing.join(QStringLiteral(", ")).toStdString());
    return services;
}

} // namespace

std::unique_ptr<QSettings> openSettingsFile(const QString& path)
{
    // QSettings reads the whole file as it is made: a FIFO would block the agent's start, a
    // device or a huge file would be read without end, and the next write would replace it
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        // stat follows symbolic links, so a link is judged by its target. A file of exactly
        // 1,048,576 bytes is still accepted.
        if (!S_ISREG(info.st_mode) || info.st_size > settingsFileLimit)
            return nullptr;
    } else if (errno != ENOENT) {
        // Only a missing file is fine, as QSettings can create it on the first write. Other
        // errors, such as a folder that may not be searched, leave the type and size unknown.
        return nullptr;
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QStringList missingServices(const StoreServices& services)
{
    QStringList missing;
    // Both shared_ptr and std::function convert to false when empty. A new required member of
    // StoreServices needs a row here, or its absence goes unnoticed until it is used. toolsStop
    // has no row because a default-made stop_source already works.
    const std::pair<bool, const char*> members[] = {
        { bool(services.system), "system" },
        { bool(services.processes), "processes" },
        { bool(services.processControl), "processControl" },
        { bool(services.workspace), "workspace" },
        { bool(services.cacheCleaner), "cacheCleaner" },
        { bool(services.clock), "clock" },
        { bool(services.frameRenderer), "frameRenderer" },
        { bool(services.commandRunner), "commandRunner" },
        { bool(services.settings), "settings" },
    };
    for (const auto& [present, name] : members) {
        if (!present)
            missing.append(QLatin1String(name));
    }
    return missing;
}

IconSettings storedIconSettings(const QSettings& settings)
{
    IconSettings icon;
    const QString stored = settings.value(themeKey, QStringLiteral("triforce")).toString();
    // An unknown theme name falls back to triforce. The colour flag follows QVariant's text rules:
    // "false", "0" and "" are false, other text is true.
    icon.theme = WidgetThemes::fromRawValue(stored).value_or(WidgetTheme::triforce);
    icon.colored = settings.contains(coloredKey) ? settings.value(coloredKey).toBool() : true;
    return icon;
}

// UTC keeps differences between two readings right across changes of time zone or daylight saving.
QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

void SystemClock::callLater(int ms, QObject* context, std::function<void()> fn)
{
    // With a context object the call runs in that object's thread, and it is dropped if the object
    // is destroyed first.
    QTimer::singleShot(ms, context, std::move(fn));
}

TelemetryStore::TelemetryStore(StoreServices services, QObject* parent)
    : QObject(parent)
    , m_services(requireAll(std::move(services)))
    , m_cpuHistory(cpuHistoryLength, 0.0)
    , m_lastAutoCleanTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
{
    // Further tasks wait in the pool's queue, so one may start long after it was requested; the
    // tasks check m_stopping again for that reason.
    m_workers.setMaxThreadCount(8);

    // settings: initial values only, nothing is written back
    if (const std::unique_ptr<QSettings> settings = m_services.settings()) {
        const IconSettings stored = storedIconSettings(*settings);
        m_selectedTheme = stored.theme;
        m_coloredIcon = stored.colored;
    }

    // Comes after the settings are read, as the frames are drawn from theme and colour.
    // onIconUpdate cannot be set yet, so this only fills the cache.
    rebuildFrames();
    sampleCPU();
    // the per-process counters too, so that the first pass ranks processes by a real interval
    m_services.processes->prime();
    // Starts a pass now, so that the panel does not wait three seconds for the first timeout.
    refresh();

    m_timer = new QTimer(this);
    m_timer->setInterval(samplingIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &TelemetryStore::refresh);
    m_timer->start();

    // repeating, so that a step at an unchanged delay re-registers (and allocates) nothing: each
    // step still comes one delay after the previous one, and a new delay restarts it (see below)
    m_animTimer = new QTimer(this);
    // Frame delays run from 75 to 280 ms, where the drift a coarse timer allows could show as
    // uneven motion.
    m_animTimer->setTimerType(Qt::PreciseTimer);
    connect(m_animTimer, &QTimer::timeout, this, &TelemetryStore::animationStep);
    scheduleNextFrame();
}

// The order matters. The flag comes first so that tasks still in the queue return without working,
// then running tools are asked to stop, and only then does it wait. Waiting before the stop
// request could block for as long as a tool hangs.
TelemetryStore::~TelemetryStore()
{
    m_stopping = true;
    // a tool that hangs (a stalled mount) must not hold up quitting: the runner kills it
    m_services.toolsStop.request_stop();
    m_workers.waitForDone();
}

SystemSnapshot TelemetryStore::snapCopy() const
{
    std::lock_guard lock(m_snapMutex);
    return m_snapShared;
}

// Keeps two copies: m_snap is read on the main thread without a lock, m_snapShared by other
// threads through snapCopy. The lock is released before changed is emitted, because a slot that
// called snapCopy would otherwise deadlock on the non-recursive mutex.
void TelemetryStore::setSnap(const SystemSnapshot& snap)
{
    emit objectWillChange();
    m_snap = snap;
    {
        std::lock_guard lock(m_snapMutex);
        m_snapShared = snap;
    }
    emit changed();
}

void TelemetryStore::setCpuHistory(const QList<double>& history)
{
    emit objectWillChange();
    m_cpuHistory = history;
    emit changed();
}

void TelemetryStore::setProcMode(qint64 mode)
{
    emit objectWillChange();
    m_procMode = mode;
    emit changed();
}

void TelemetryStore::setIsPinned(bool pinned)
{
    emit objectWillChange();
    m_isPinned = pinned;
    emit changed();
}

void TelemetryStore::setSelectedTheme(WidgetTheme theme)
{
    emit objectWillChange();
    m_selectedTheme = theme;
    emit changed();
    // The QSettings object lives only for this statement, and its destructor writes the change to
    // disk.
    if (const std::unique_ptr<QSettings> settings = m_services.settings())
        settings->setValue(themeKey, WidgetThemes::rawValue(theme));
    // Must follow the assignment above, since the renderer is given m_selectedTheme.
    rebuildFrames();
}

void TelemetryStore::setColoredIcon(bool colored)
{
    emit objectWillChange();
    m_coloredIcon = colored;
    emit changed();
    if (const std::unique_ptr<QSettings> settings = m_services.settings())
        settings->setValue(coloredKey, colored);
    rebuildFrames();
}

void TelemetryStore::setAutoCleanRAM(bool enabled)
{
    emit objectWillChange();
    m_autoCleanRAM = enabled;
    emit changed();
}

void TelemetryStore::setStatusBanner(const std::optional<QString>& banner)
{
    emit objectWillChange();
    m_statusBanner = banner;
    emit changed();
}

void TelemetryStore::showBanner(const QString& text)
{
    // always a queued step, also from the main thread
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            setStatusBanner(text);
            m_services.clock->callLater(bannerDurationMs, this, [this, text] {
                // Clears only its own text. If A appears at 0 s and B at 2 s, A's timer at 4.5 s
                // finds B and leaves it; B's own timer removes it at 6.5 s.
                if (m_statusBanner && *m_statusBanner == text)
                    setStatusBanner(std::nullopt);
            });
        },
        Qt::QueuedConnection);
}

void TelemetryStore::rebuildFrames()
{
    m_cachedFrames = m_services.frameRenderer
        ? m_services.frameRenderer(m_selectedTheme, m_coloredIcon, static_cast<int>(m_currentTier))
        : QVariantList {};
    // Also guards the modulo below against a count of zero.
    if (m_cachedFrames.isEmpty() || !onIconUpdate)
        return;
    const qint64 count = m_cachedFrames.size();
    // The new cycle may be shorter than the old one, so the index is wrapped: 7 with 5 frames
    // shows frame 2. Adding count keeps the result from going negative.
    onIconUpdate(m_cachedFrames.at(static_cast<qsizetype>(((m_frameIdx % count) + count) % count)));
}

void TelemetryStore::scheduleNextFrame()
{
    const double delay = animationDelaySeconds(m_snap.cpuPercent);
    // Rounding to whole milliseconds lets tiny load changes compare as equal and leave the timer
    // alone. A load of 40 % gives 0.28 - 0.082 = 0.198 s, so 198 ms.
    const std::chrono::milliseconds interval(std::lround(delay * 1000.0));
    // the pending step is already one delay away when the delay is the one it runs at
    if (m_animTimer->isActive() && m_animTimer->intervalAsDuration() == interval)
        return;
    m_animTimer->start(interval);
}

void TelemetryStore::animationStep()
{
    if (!m_cachedFrames.isEmpty()) {
        m_frameIdx = (m_frameIdx + 1) % m_cachedFrames.size();
        if (onIconUpdate)
            onIconUpdate(m_cachedFrames.at(static_cast<qsizetype>(m_frameIdx)));
    }
    // Runs even without frames, so the animation picks up again once rebuildFrames supplies some.
    scheduleNextFrame();
}

void TelemetryStore::optimizeMemoryNow(bool includeBackgroundHelpersOnly)
{
    if (m_stopping)
        return;
    m_workers.start([this, includeBackgroundHelpersOnly] {
        if (!m_stopping)
            optimizeMemoryWork(includeBackgroundHelpersOnly);
    });
}

void TelemetryStore::closeProcess(const ProcRow& row)
{
    if (!row.canClose || m_stopping)
        return;
    // The row is captured by value, because the published lists may be replaced before the task
    // runs.
    m_workers.start([this, row] {
        if (!m_stopping)
            closeProcessWork(row);
    });
}

void TelemetryStore::checkAutoRAMClean(const SystemSnapshot& snapshot)
{
    maintenance::Actions(*this).checkAutoClean(snapshot);
}

void TelemetryStore::optimizeMemoryWork(bool includeBackgroundHelpersOnly)
{
    maintenance::Actions(*this).optimizeMemory(includeBackgroundHelpersOnly);
}

// Runs on a pool thread, started by closeProcess. The Actions object is a temporary that lives for
// this one call and reaches the store's private members as a friend.
void TelemetryStore::closeProcessWork(const ProcRow& row)
{
    maintenance::Actions(*this).closeProcess(row);
}
