#pragma once

#include "SystemSnapshot.h"
#include "WidgetTheme.h"

#include "platform/CacheCleaner.h"
#include "platform/Clock.h"
#include "platform/ProcessControl.h"
#include "platform/ProcessSource.h"
#include "platform/SystemInfo.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace maintenance {
class Actions;
}

// Draws one cycle of icon frames; the images travel as QVariant so this layer needs no QtGui.
using FrameRenderer = std::function<QVariantList(WidgetTheme theme, bool colored, int cpuTier)>;
// Runs a tool (path, arguments) and returns its trimmed output, "" on any failure.
using CommandRunner = std::function<QString(const QString& path, const QStringList& arguments)>;

// Everything the store needs from outside, every member required: a store built with one left
// empty refuses to start (std::invalid_argument naming it). Programs compose the real ones
// (linuxStoreServices()), the tests the fakes of platform/fake (tests/support).
struct StoreServices
{
    std::shared_ptr<platform::SystemInfo> system;
    std::shared_ptr<platform::ProcessSource> processes;
    std::shared_ptr<platform::ProcessControl> processControl;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::CacheCleaner> cacheCleaner;
    std::shared_ptr<Clock> clock;
    // a program without an icon gives one that draws no frames
    FrameRenderer frameRenderer;
    CommandRunner commandRunner;
    // where the two settings live; null when they cannot be used: the defaults are taken and
    // nothing is written
    std::function<std::unique_ptr<QSettings>()> settings;
    // asked to stop when the store goes away: a runner that can end its tools watches its token
    std::stop_source toolsStop;
};

// The settings file at path, read only when it is a regular file of a settings file's size
// (or missing); null for a FIFO, a device, a folder or a huge file, which are left alone.
std::unique_ptr<QSettings> openSettingsFile(const QString& path);
constexpr qint64 settingsFileLimit = 1024 * 1024;

// The names of the members of services that are empty, in declaration order.
QStringList missingServices(const StoreServices& services);

// The icon settings a store starts with: the stored values, or the defaults where a value is
// absent or damaged.
struct IconSettings
{
    WidgetTheme theme = WidgetTheme::triforce;
    bool colored = true;
};
IconSettings storedIconSettings(const QSettings& settings);

// Background helper names that every memory optimisation ends.
extern const QSet<QString> SAFE_HELPER_NAMES;
// Browser names for the memory optimiser, matched as lower-cased substrings.
extern const QStringList BROWSER_NAMES;
// Process names that are never offered for closing.
extern const QSet<QString> PROTECTED_APPS;

// The agent's one stateful object: published state for the panel, the sampling cycle, the
// maintenance actions and the icon animation. Lives on the main thread.
class TelemetryStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 procMode READ procMode WRITE setProcMode NOTIFY changed)
    Q_PROPERTY(bool isPinned READ isPinned WRITE setIsPinned NOTIFY changed)
    Q_PROPERTY(bool coloredIcon READ coloredIcon WRITE setColoredIcon NOTIFY changed)
    Q_PROPERTY(bool autoCleanRAM READ autoCleanRAM WRITE setAutoCleanRAM NOTIFY changed)

public:
    // Throws std::invalid_argument when a service is missing (missingServices()).
    explicit TelemetryStore(StoreServices services, QObject* parent = nullptr);
    ~TelemetryStore() override;

    // published state (main thread)
    const SystemSnapshot& snap() const { return m_snap; }
    const QList<double>& cpuHistory() const { return m_cpuHistory; }
    qint64 procMode() const { return m_procMode; }
    bool isPinned() const { return m_isPinned; }
    WidgetTheme selectedTheme() const { return m_selectedTheme; }
    bool coloredIcon() const { return m_coloredIcon; }
    bool autoCleanRAM() const { return m_autoCleanRAM; }
    const std::optional<QString>& statusBanner() const { return m_statusBanner; }

    void setSnap(const SystemSnapshot& snap);
    void setCpuHistory(const QList<double>& history);
    void setProcMode(qint64 mode);
    void setIsPinned(bool pinned);
    void setSelectedTheme(WidgetTheme theme);
    void setColoredIcon(bool colored);
    void setAutoCleanRAM(bool enabled);

    // Shows text in the panel's banner for 4.5 s; callable from any thread.
    void showBanner(const QString& text);
    // Starts a sampling pass unless one is running; callable from any thread.
    void refresh();
    // Re-renders the icon cycle and shows the frame at the current index.
    void rebuildFrames();
    // Frees memory on a worker and reports the outcome in the banner.
    void optimizeMemoryNow(bool includeBackgroundHelpersOnly = false);
    // Quits the application behind a row (politely, then SIGTERM) on a worker.
    void closeProcess(const ProcRow& row);

    // Shell callbacks, called on the main thread only.
    std::function<void(const QVariant& image)> onIconUpdate;
    std::function<void(const QString& title)> onTitleUpdate;

    // The last published snapshot, safe to read from any thread.
    SystemSnapshot snapCopy() const;

signals:
    // Before any published property is written (also with an equal value).
    void objectWillChange();
    // After it was written; observers re-read all eight properties.
    void changed();

private:
    friend class TelemetryStoreTestAccess;
    friend class maintenance::Actions;

    void setStatusBanner(const std::optional<QString>& banner);

    // sampling cycle
    void samplingPass();
    void publishPass(const SystemSnapshot& snapshot);
    double sampleCPU();
    double sampleUsedRAMGB();
    QString sampleLocalIP();
    QString runQuick(const QString& path, const QStringList& arguments);
    std::pair<QList<ProcRow>, QList<ProcRow>> sampleProcesses();
    std::pair<qint64, QString> sampleBattery();
    QString sampleTrash();

    // maintenance (agent/maintenance: maintenance::Actions)
    void checkAutoRAMClean(const SystemSnapshot& snapshot);
    void optimizeMemoryWork(bool includeBackgroundHelpersOnly);
    void closeProcessWork(const ProcRow& row);

    // animation
    void scheduleNextFrame();
    void animationStep();

    StoreServices m_services;

    // published
    SystemSnapshot m_snap;
    QList<double> m_cpuHistory;
    qint64 m_procMode = 0;
    bool m_isPinned = false;
    WidgetTheme m_selectedTheme = WidgetTheme::triforce;
    bool m_coloredIcon = true;
    bool m_autoCleanRAM = false;
    std::optional<QString> m_statusBanner;

    // private state
    std::optional<platform::CpuTicks> m_prevCPUInfo;
    QTimer* m_timer = nullptr;
    QTimer* m_animTimer = nullptr;
    qint64 m_frameIdx = 0;
    qint64 m_currentTier = 0;
    QVariantList m_cachedFrames;
    qint64 m_slowCounter = 0;
    std::atomic<bool> m_isRefreshing { false };
    QDateTime m_lastAutoCleanTime;

    // the pass reads the published snapshot under this lock
    mutable std::mutex m_snapMutex;
    SystemSnapshot m_snapShared;
    // start times of the processes behind the published rows (pid -> start time)
    mutable std::mutex m_rowStartMutex;
    QHash<qint32, quint64> m_rowStartTimes;
    QHash<qint32, quint64> m_lastPassStartTimes;

    // workers of the sampling pass and the maintenance actions; the destructor waits for them
    QThreadPool m_workers;
    std::atomic<bool> m_stopping { false };
};
