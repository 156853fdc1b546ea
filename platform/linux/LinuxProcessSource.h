#pragma once

#include "AppEntryIndex.h"
#include "platform/ProcessSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <string_view>
#include <sys/resource.h>
#include <unordered_map>

namespace platform {

/**
 * @brief ProcessSource reading /proc in-process.
 *
 * Processor use is the change of utime + stime (a kernel thread's run time, see below) since the
 * previous measuring scan (100 = one processor), taken over each process's own interval; a scan
 * that would follow the previous measuring scan (or priming) by less than the shortest interval
 * first waits for the rest of it.
 * Resident memory is stat's rss field (the counter statm shows as resident; statm is read only
 * when a stat line lacks it), the command from the exe link, else the program of the command
 * line, else the process name. Each process's stat file stays open between scans (up to the
 * descriptor limit less a reserve for the rest of the program) and is re-read with one pread per
 * scan; a kernel thread, once listed, keeps its schedstat instead (its run time in nanoseconds,
 * a fraction of stat's cost to make; it has one thread and no memory of its own); out of
 * descriptors the source gives kept ones back, and a scan that cannot read a listed process at
 * all fails rather than leaving it out; the exe link, owner and desktop application are looked up
 * when a process is first listed and again after an exec (its name changes, or its program's text
 * moves: stat's startcode and endcode). Thread-safe.
 */
class LinuxProcessSource : public ProcessSource
{
public:
    /// The shortest interval a scan measures over, in seconds.
    static constexpr double defaultShortestInterval = 0.5;

    /// entries finds desktop applications; null means no process is an application.
    explicit LinuxProcessSource(QString procRoot = QStringLiteral("/proc"),
        std::shared_ptr<AppEntryIndex> entries = std::make_shared<AppEntryIndex>(),
        double shortestIntervalSeconds = defaultShortestInterval);
    ~LinuxProcessSource() override;

    void prime() override;
    std::optional<QList<ProcessSample>> scan() override;
    std::optional<QList<ProcessSample>> list() override;

    /// How many stat files may stay open under a soft descriptor limit of softLimit.
    static int descriptorBudget(rlim_t softLimit);

    /// Program names of desktop shells and session components: never an application of their own.
    static const QSet<QString>& sessionComponents();

private:
    struct Tracked
    {
        quint64 startTime = 0;
        // processor time in nanoseconds when last measured
        quint64 cpuNs = 0;
        // boot-clock seconds when cpuNs was read; negative before the first measuring read
        double sampledAt = -1;
        int statFd = -1;
        // a kernel thread's kept file is its schedstat, not its stat
        bool keepsSchedstat = false;
        bool schedstatTried = false;
        quint64 generation = 0;
        // the name in stat when the process was identified; exec changes it
        QByteArray comm;
        // where its program's text lay when last read (0 unknown); exec moves it, also when the
        // name stays
        quint64 startCode = 0;
        quint64 endCode = 0;
        bool identified = false;
        QString command;
        std::optional<QString> appName;
        std::optional<QString> appPath;
        quint32 uid = 0;
    };

    enum class Walk
    {
        prime,
        scan,
        list
    };
    std::optional<QList<ProcessSample>> walk(Walk mode);
    void identify(
        int procFd, const char* pidName, std::string_view comm, bool kernelThread, bool hasTerminal, Tracked& tracked);
    void release(Tracked& tracked);
    enum class Read
    {
        ok,
        gone,
        noDescriptors
    };
    Read readStat(int procFd, const char* pidName, Tracked& tracked);
    bool readOnce(int procFd, const char* pidName, const char* name, QByteArray& out);
    bool shrinkKept();
    void keepSchedstat(int procFd, const char* pidName, Tracked& tracked);

    QString m_procRoot;
    QByteArray m_procRootPath;
    std::shared_ptr<AppEntryIndex> m_entries;
    std::mutex m_mutex;
    std::unordered_map<qint32, Tracked> m_tracked;
    quint64 m_generation = 0;
    double m_shortestInterval = defaultShortestInterval;
    // boot-clock seconds at the start and end of the previous measuring walk; negative before the first
    double m_previousScanStart = -1;
    double m_previousScanEnd = -1;
    int m_openFds = 0;
    // set by a walk that ran out of descriptors even after giving back the kept ones
    bool m_outOfFiles = false;
    int m_fdBudget = 0;
    quint64 m_nsPerTick = 10'000'000;
    quint64 m_pageKiB = 4;
    QByteArray m_buffer;
    QByteArray m_statmBuffer;
    // the files read once when a process is identified (command line, status, cgroup)
    QByteArray m_scratch;
};

} // namespace platform
