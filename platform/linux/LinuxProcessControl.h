#pragma once

#include "platform/ProcessControl.h"

#include <QString>

namespace platform {

// Signals processes through pidfds: the process is pinned first, then its identity is checked in
// /proc, so a pid that is recycled later can never be hit.
class LinuxProcessControl : public ProcessControl
{
public:
    explicit LinuxProcessControl(QString procRoot = QStringLiteral("/proc"));

    std::unique_ptr<ProcessHandle> open(qint32 pid, quint64 startTime) override;
    std::unique_ptr<ProcessHandle> openOwnByName(qint32 pid, const QString& name) override;
    quint32 currentUid() override;

    // Start time (clock ticks since boot) of pid as /proc reports it, if readable.
    static std::optional<quint64> startTimeOf(const QString& procRoot, qint32 pid);

private:
    std::unique_ptr<ProcessHandle> pin(qint32 pid);

    QString m_procRoot;
};

} // namespace platform
