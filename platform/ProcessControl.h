#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace platform {

/// A process held open for signalling; it can never stand for a later process with the same pid.
class ProcessHandle
{
public:
    virtual ~ProcessHandle() = default;

    /// True while the process still exists (signal 0).
    virtual bool isAlive() = 0;
    /// Sends SIGTERM; true when the signal was delivered.
    virtual bool terminate() = 0;
};

/**
 * @brief Opens processes for signalling without ever hitting a recycled pid.
 */
class ProcessControl
{
public:
    virtual ~ProcessControl() = default;

    /// Opens pid if it is still the process that started at startTime (clock ticks since boot);
    /// null when it is gone or is another process now.
    virtual std::unique_ptr<ProcessHandle> open(qint32 pid, quint64 startTime) = 0;
    /// For listings that carry no start time: opens pid if it belongs to the current user and runs
    /// the program called name (checked after the process is held); null otherwise.
    virtual std::unique_ptr<ProcessHandle> openOwnByName(qint32 pid, const QString& name)
    {
        Q_UNUSED(pid);
        Q_UNUSED(name);
        return nullptr;
    }
    /// Real user id of the calling process.
    virtual quint32 currentUid() = 0;
};

} // namespace platform
