#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace platform {

/// How long a tool may run before it is stopped: generous for `du` over a large trash folder,
/// short enough that a tool stuck on a stalled mount does not stop sampling for long.
inline constexpr std::chrono::milliseconds toolTimeLimit { 10000 };

/// Runs the executable at path with arguments (no shell, stdin and environment inherited, stderr
/// discarded) in a process group of its own, reads its output to the end, then waits for it.
/// Returns the trimmed output, or "" when it cannot be started, its output is not UTF-8, it has
/// not ended within timeLimit or stop is requested first; in the last two cases the tool's whole
/// process group is killed and the tool reaped before returning.
QString runTool(const QString& path, const QStringList& arguments, std::chrono::milliseconds timeLimit = toolTimeLimit,
    std::stop_token stop = {});

} // namespace platform
