#pragma once

#include "agent/telemetry/SystemSnapshot.h"

#include "platform/Workspace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Pure rules of the maintenance actions, kept apart so they can be checked on their own.

// One line of a "pid,rss,comm" process listing.
struct HelperListingLine
{
    qint32 pid = 0;
    double rssKiB = 0;
    QString name; // last path component of the command
};

// The last path component of a command path ("/a/b/c" gives "c").
QString lastPathComponent(const QString& path);
// True for a process the optimiser ends: a known helper, or an oversized preview process
// (QuickLook or a thumbnailer).
bool isHelperToEnd(const QString& name, double rssKiB);
// Parses the output of "ps -axo pid,rss,comm"; the header and unusable lines are skipped.
QList<HelperListingLine> parseHelperListing(const QString& output);
// The browsers among the running applications, each once, in the list's order.
QList<platform::RunningApplication> collectBrowsers(const QList<platform::RunningApplication>& applications);
// Megabytes freed between two memory readings in GB, truncated toward zero.
qint64 freedMegabytes(double beforeGB, double afterGB);
// The banner that reports an optimisation.
QString optimizerBanner(qint64 freedMB, const QStringList& closedItems);
// True when the snapshot shows memory pressure (memory ratio or swap in use).
bool memoryUnderPressure(const SystemSnapshot& snapshot);
