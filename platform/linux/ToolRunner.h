#pragma once

#include <QString>
#include <QStringList>

namespace platform {

/// Runs the executable at path with arguments (no shell, stdin and environment inherited, stderr
/// discarded), reads its output to the end, then waits for it. Returns the trimmed output, or ""
/// when it cannot be started or its output is not UTF-8. No time limit.
QString runTool(const QString& path, const QStringList& arguments);

} // namespace platform
