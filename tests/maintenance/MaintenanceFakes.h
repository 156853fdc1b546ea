/*
 * In-memory implementations of the platform interfaces, bundled by FakeMachine, whose services()
 * hands a TelemetryStore shared pointers to them. A test sets their public fields, drives the
 * store, then reads the recorded calls back from the same objects. Recorded lists are guarded by
 * mutexes because calls can arrive on worker threads; unguarded fields such as the clock's current
 * time should be changed while the store is idle. A FakeMachine has to outlive its store, since
 * the command runner points into it and its temporary directory holds the settings file.
 */
#pragma once

// Stand-ins for the machine in the maintenance tests: a desktop, a process listing, process
// control, memory figures, caches and a hand-driven clock.
#include "TelemetryStoreTestAccess.h"

#include "agent/telemetry/TelemetryStore.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

class FakeWorkspace : public platform::Workspace
{
public:
    QString frontName;
    QList<platform::RunningApplication> apps;
    QSet<QString> refusing; // applications that refuse to quit
    // Both hooks run on the calling thread with the mutex released, so a hook may lock it or block
    // for a while.
    std::function<void()> onFrontRead;
    std::function<void(qint32)> onQuitProcess;

    // Guards the recorded fields below and the read of apps. frontName and the hooks are read
    // without it, so set them before the store starts calling.
    mutable QMutex mutex;
    QStringList quitRequests;
    QList<qint32> quitProcesses;
    int runningReads = 0;
    bool readOffMainThread = false;

    QString frontmostApplicationName() override
    {
        noteThread();
        if (onFrontRead)
            onFrontRead();
        return frontName;
    }
    QList<platform::RunningApplication> runningApplications() override
    {
        noteThread();
        QMutexLocker lock(&mutex);
        ++runningReads;
        return apps;
    }
    bool requestQuit(const platform::RunningApplication& app) override
    {
        QMutexLocker lock(&mutex);
        // Recorded before the refusal is decided, so this lists attempts rather than successes.
        // The application stays in apps either way.
        quitRequests << app.displayName;
        return !refusing.contains(app.displayName);
    }
    bool quitApplicationOfProcess(qint32 pid) override
    {
        {
            // The inner scope releases the lock before the hook runs: QMutex is not recursive, and
            // a hook that locked it again would deadlock.
            QMutexLocker lock(&mutex);
            quitProcesses << pid;
        }
        if (onQuitProcess)
            onQuitProcess(pid);
        // Reports the request as delivered even when the process ignores it; whether it really
        // ended shows in FakeProcessControl's alive table.
        return true;
    }
    bool open(const QUrl&) override { return true; }

    static platform::RunningApplication app(const QString& name, bool active = false, qint32 pid = 0)
    {
        platform::RunningApplication a;
        a.displayName = name;
        a.active = active;
        a.pid = pid;
        return a;
    }

private:
    // Needs a live QCoreApplication. Call it before taking the mutex, because off the main thread
    // it locks the mutex itself. The flag is sticky: later main-thread reads do not reset it.
    void noteThread()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            QMutexLocker lock(&mutex);
            readOffMainThread = true;
        }
    }
};

class FakeProcessSource : public platform::ProcessSource
{
public:
    mutable QMutex mutex;
    // The default is a successful listing with no processes; assign std::nullopt to make list()
    // fail. list() and scan() have separate data, and list() leaves the scan counter alone, so
    // scanCount() measures sampling passes without it.
    std::optional<QList<platform::ProcessSample>> listing = QList<platform::ProcessSample> {};
    QList<platform::ProcessSample> scanned;
    int scans = 0;

    std::optional<QList<platform::ProcessSample>> scan() override
    {
        QMutexLocker lock(&mutex);
        ++scans;
        return scanned;
    }
    std::optional<QList<platform::ProcessSample>> list() override
    {
        QMutexLocker lock(&mutex);
        return listing;
    }
    int scanCount() const
    {
        QMutexLocker lock(&mutex);
        return scans;
    }

    static platform::ProcessSample sample(
        qint32 pid, const QString& command, double rssKiB, quint32 uid = 1000, quint64 startTime = 0)
    {
        platform::ProcessSample s;
        s.pid = pid;
        s.command = command;
        s.rssKiB = rssKiB;
        s.uid = uid;
        // A start time of 0 asks for a derived one: pid 7 gets 70. Widening before the
        // multiplication keeps large pids from overflowing 32 bits.
        s.startTime = startTime ? startTime : quint64(pid) * 10;
        return s;
    }
};

// Records every step; a process "exists" when its pid is in alive with the matching start time.
class FakeProcessControl : public platform::ProcessControl
{
public:
    // Held by shared_ptr so that handles stay valid after the control object is gone. One mutex
    // covers everything, which gives the log a single order across threads.
    struct Shared
    {
        QMutex mutex;
        // Maps pid to start time. Replacing the value under the same pid models a recycled pid.
        // Use nonzero start times, because the handles read an absent pid as 0.
        QHash<qint32, quint64> alive;
        // For these pids terminate() is logged but returns false and leaves the process alive.
        QSet<qint32> undeliverable;
        QStringList log; // "open 7@70", "terminate 7", ...
        QList<qint32> terminated;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    quint32 uid = 1000;

    class Handle : public platform::ProcessHandle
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
            // A handle opened as 7@70 reports dead both when pid 7 is gone and when it now maps to
            // another start time such as 71.
            return m_s->alive.value(m_pid, 0) == m_start;
        }
        bool terminate() override
        {
            QMutexLocker lock(&m_s->mutex);
            m_s->log << QStringLiteral("terminate %1").arg(m_pid);
            if (m_s->alive.value(m_pid, 0) != m_start || m_s->undeliverable.contains(m_pid))
                return false;
            m_s->terminated << m_pid;
            // Removing the entry makes later isAlive() calls false, and a second terminate() fails
            // instead of being counted twice.
            m_s->alive.remove(m_pid);
            return true;
        }

    private:
        std::shared_ptr<Shared> m_s;
        qint32 m_pid;
        quint64 m_start;
    };

    std::unique_ptr<platform::ProcessHandle> open(qint32 pid, quint64 startTime) override
    {
        QMutexLocker lock(&shared->mutex);
        // Logged before the check, so a rejected open leaves a trace too: with 42 mapped to 777,
        // open(42, 420) logs "open 42@420" and returns null.
        shared->log << QStringLiteral("open %1@%2").arg(pid).arg(startTime);
        if (!shared->alive.contains(pid) || shared->alive.value(pid) != startTime)
            return nullptr;
        return std::make_unique<Handle>(shared, pid, startTime);
    }
    // The name is logged but not compared, and uid is not consulted. The handle takes the start
    // time found now, so a later recycling of the pid makes it report dead.
    std::unique_ptr<platform::ProcessHandle> openOwnByName(qint32 pid, const QString& name) override
    {
        QMutexLocker lock(&shared->mutex);
        shared->log << QStringLiteral("openOwn %1 %2").arg(pid).arg(name);
        if (!shared->alive.contains(pid))
            return nullptr;
        return std::make_unique<Handle>(shared, pid, shared->alive.value(pid));
    }
    quint32 currentUid() override { return uid; }

    QList<qint32> terminated() const
    {
        QMutexLocker lock(&shared->mutex);
        return shared->terminated;
    }
    QStringList log() const
    {
        QMutexLocker lock(&shared->mutex);
        return shared->log;
    }
};

class FakeSystemInfo : public platform::SystemInfo
{
public:
    // Half of the 16 GiB reported below. Atomic, so a test can change it while a sampling pass
    // reads it on another thread.
    std::atomic<quint64> used { 8ULL << 30 };

    // The same ticks on each call, so the difference between two passes is zero.
    std::optional<platform::CpuTicks> cpuTicks() override { return platform::CpuTicks {}; }
    std::optional<quint64> usedMemoryBytes() override { return used.load(); }
    quint64 physicalMemoryBytes() override { return 16ULL << 30; }
    std::optional<quint64> swapUsedBytes() override { return 0; }
    int loadAverage(double values[3]) override
    {
        values[0] = values[1] = values[2] = 0;
        return 3;
    }
    std::optional<platform::VolumeCapacity> dataVolume() override { return std::nullopt; }
    double uptimeSeconds() override { return 100; }
    QString localIPv4() override { return {}; }
    QString batteryText() override { return {}; }
    QString trashFolder() override { return {}; }
};

class FakeCacheCleaner : public platform::CacheCleaner
{
public:
    std::atomic<int> cleared { 0 };
    QString tool;

    void clearPreviewCache() override { ++cleared; }
    QString dnsFlushTool() override { return tool; }
};

class FakeClock : public Clock
{
public:
    QDateTime current = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

    QDateTime now() const override { return current; }
    // banners stay up: the tests read them at leisure
    void callLater(int, QObject*, std::function<void()>) override { }
};

struct CommandLog
{
    QMutex mutex;
    QList<QStringList> calls;
    // Looked up by path alone, whatever the arguments; an unlisted path yields an empty string.
    QHash<QString, QString> outputs; // path -> output

    CommandRunner runner()
    {
        // Captures this, so the log must stay in place for as long as the runner can be called.
        return [this](const QString& path, const QStringList& args) {
            QMutexLocker lock(&mutex);
            calls << (QStringList { path } + args);
            return outputs.value(path);
        };
    }
    QList<QStringList> snapshot()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

// A store wired to fakes only.
struct FakeMachine
{
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeProcessSource> processes = std::make_shared<FakeProcessSource>();
    std::shared_ptr<FakeProcessControl> control = std::make_shared<FakeProcessControl>();
    std::shared_ptr<FakeSystemInfo> system = std::make_shared<FakeSystemInfo>();
    std::shared_ptr<FakeCacheCleaner> caches = std::make_shared<FakeCacheCleaner>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    CommandLog commands;
    QTemporaryDir settingsDir;

    StoreServices services()
    {
        StoreServices s;
        s.system = system;
        s.processes = processes;
        s.processControl = control;
        s.workspace = workspace;
        s.cacheCleaner = caches;
        s.clock = clock;
        s.commandRunner = commands.runner();
        const QString file = settingsDir.filePath(QStringLiteral("settings.ini"));
        // Each call opens a fresh QSettings on the same file, so values persist between calls
        // without one object being shared across threads.
        s.settings = [file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
        return s;
    }
};
