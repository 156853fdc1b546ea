#pragma once

#include "AppEntryIndex.h"
#include "platform/ProcessSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace platform {

/**
 * @brief ProcessSource reading /proc in-process.
 *
 * Processor use is the change of utime + stime since the previous scan (100 = one processor),
 * resident memory is stat's rss field (the counter statm shows as resident; statm is read only
 * when a stat line lacks it), the command from the exe link, else the program of the command
 * line, else the process name. Each process's stat file stays open between scans (within a
 * budget of descriptors) and is re-read with one pread per scan; the exe link, owner and desktop
 * application are looked up once per process. Thread-safe.
 */
class LinuxProcessSource : public ProcessSource
{
public:
    /// entries finds desktop applications; null means no process is an application.
    explicit LinuxProcessSource(QString procRoot = QStringLiteral("/proc"),
        std::shared_ptr<AppEntryIndex> entries = std::make_shared<AppEntryIndex>());
    ~LinuxProcessSource() override;

    std::optional<QList<ProcessSample>> scan() override;
    std::optional<QList<ProcessSample>> list() override;

    /// Program names of desktop shells and session components: never an application of their own.
    static const QSet<QString>& sessionComponents();

private:
    struct Tracked
    {
        quint64 startTime = 0;
        quint64 ticks = 0;
        int statFd = -1;
        quint64 generation = 0;
        QString command;
        std::optional<QString> appName;
        std::optional<QString> appPath;
        quint32 uid = 0;
    };

    std::optional<QList<ProcessSample>> walk(bool measure);
    void identify(
        int procFd, const char* pidName, std::string_view comm, bool kernelThread, bool hasTerminal, Tracked& tracked);
    void release(Tracked& tracked);

    QString m_procRoot;
    std::shared_ptr<AppEntryIndex> m_entries;
    std::mutex m_mutex;
    std::unordered_map<qint32, Tracked> m_tracked;
    quint64 m_generation = 0;
    // boot-clock seconds of the previous measuring scan; negative before the first
    double m_previousScanTime = -1;
    int m_openFds = 0;
    int m_fdBudget = 0;
    double m_ticksPerSecond = 100;
    quint64 m_pageKiB = 4;
    QByteArray m_buffer;
    QByteArray m_statmBuffer;
};

} // namespace platform
