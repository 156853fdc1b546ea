#pragma once

#include "ProcRow.h"

#include "platform/ProcessSource.h"
#include "platform/SystemInfo.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Pure rules of the store, kept apart so they can be checked on their own.

// Delay before the next icon frame, in seconds: faster when the processor is busier.
double animationDelaySeconds(double cpuPercent);
// Load tier 0, 1 or 2 of a processor percentage (NaN counts as 0).
int loadTier(double cpuPercent);

// The three load averages as "1.50 · 2.25 · 3.00", whatever the locale.
QString loadAverageText(const double values[3]);
// Time since boot as "3d 4h", "5h 12m" or "42m".
QString uptimeText(double seconds);
// The status-item title " 23% · 246G".
QString statusTitle(double cpuPercent, double diskFreeGB);
// Processor load between two tick readings, 0..100; counters that went backwards count as no time.
double cpuLoadPercent(const platform::CpuTicks& previous, const platform::CpuTicks& current);
// Charge and Spanish state from a battery report such as "87%; discharging".
std::pair<qint64, QString> parseBatteryText(const QString& text);
// The trash text from the output of "du -sh" and the number of entries.
QString trashTextFrom(const QString& duOutput, qsizetype entryCount);

// Splits one "ps" line into at most four fields; the fourth keeps its inner spaces.
QStringList splitPsLine(const QString& line);
// The processes of a "ps -axo pid,pcpu,rss,comm" output; lines that do not parse are skipped.
QList<platform::ProcessSample> parsePsOutput(const QString& output);
// The outermost ".app" bundle of a command path and the application name it gives.
struct BundleMatch
{
    QString bundlePath;
    QString name;
};
std::optional<BundleMatch> appBundleOf(const QString& commandPath);
// Groups processes into rows: one per application, else one per executable file name.
QList<ProcRow> groupProcessRows(const QList<platform::ProcessSample>& samples, const QSet<QString>& protectedNames);
// The five rows with the highest processor use and the five with the most memory.
std::pair<QList<ProcRow>, QList<ProcRow>> topRows(const QList<ProcRow>& rows);
