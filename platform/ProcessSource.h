#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace platform {

/// One process as the listing saw it.
struct ProcessSample
{
    qint32 pid = 0;
    /// Processor use in percent of one processor since the previous measuring scan (100 = one core).
    double cpu = 0;
    /// Resident memory in KiB.
    double rssKiB = 0;
    /// The command path (executable path where readable, else program of the command line, else name).
    QString command;
    /// Display name of the desktop application the process belongs to, if any.
    std::optional<QString> appName;
    /// Desktop entry file of that application, if any.
    std::optional<QString> appPath;
    /// Start time of the process in clock ticks since boot (identifies it together with pid).
    quint64 startTime = 0;
    /// Real user id of the owner.
    quint32 uid = 0;
};

/**
 * @brief Lists the processes of the machine.
 *
 * Implementations keep the previous measuring scan's counters so that processor use is the
 * change since then. Calls are made from one thread at a time per instance.
 */
class ProcessSource
{
public:
    virtual ~ProcessSource() = default;

    /// Records the processor counters, so that the next scan measures from this moment. Cheap
    /// enough for the main thread; a source without counters of its own does nothing.
    virtual void prime() { }
    /// All processes with processor use since the previous call (or priming); empty when no
    /// listing is available. May wait a moment so that the interval it measures is long enough.
    virtual std::optional<QList<ProcessSample>> scan() = 0;
    /// All processes without touching the processor counters (cpu is 0); empty when unavailable.
    virtual std::optional<QList<ProcessSample>> list() = 0;
};

} // namespace platform
