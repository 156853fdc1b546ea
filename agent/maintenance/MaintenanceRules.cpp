#include "MaintenanceRules.h"

#include "agent/telemetry/TelemetryStore.h"

#include <cmath>
#include <limits>

namespace {

constexpr double quickLookLimitKiB = 30000;
constexpr double pressureRatio = 0.88;
constexpr double pressureSwapGB = 10;
constexpr qint64 bannerMinimumMB = 20;

} // namespace

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.section(QLatin1Char('/'), -1);
}

bool isHelperToEnd(const QString& name, double rssKiB)
{
    if (SAFE_HELPER_NAMES.contains(name))
        return true;
    return name.contains(QLatin1String("QuickLook"), Qt::CaseSensitive) && rssKiB > quickLookLimitKiB;
}

QList<HelperListingLine> parseHelperListing(const QString& output)
{
    QList<HelperListingLine> result;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return result;
    for (qsizetype l = 1; l < lines.size(); ++l) {
        const QString& line = lines.at(l);
        // two fields split at white space, then the rest of the line (a command may hold spaces)
        QStringList fields;
        qsizetype start = 0;
        for (qsizetype i = 0; i < line.size() && fields.size() < 2; ++i) {
            if (!line.at(i).isSpace())
                continue;
            if (start == i) {
                start = i + 1;
            } else {
                fields << line.mid(start, i - start);
                start = i + 1;
            }
        }
        if (start < line.size())
            fields << line.mid(start);
        if (fields.size() != 3)
            continue;
        bool pidOk = false;
        bool rssOk = false;
        const qint32 pid = fields.at(0).toInt(&pidOk, 10);
        const double rss = fields.at(1).toDouble(&rssOk);
        if (!pidOk || !rssOk)
            continue;
        result << HelperListingLine { pid, rss, lastPathComponent(fields.at(2)) };
    }
    return result;
}

QList<platform::RunningApplication> collectBrowsers(const QList<platform::RunningApplication>& applications)
{
    QList<platform::RunningApplication> browsers;
    for (const platform::RunningApplication& app : applications) {
        if (app.displayName.isEmpty())
            continue;
        const QString lower = app.displayName.toLower();
        for (const QString& browser : BROWSER_NAMES) {
            if (lower.contains(browser.toLower())) {
                browsers << app;
                break;
            }
        }
    }
    return browsers;
}

qint64 freedMegabytes(double beforeGB, double afterGB)
{
    const double mb = std::trunc((beforeGB - afterGB) * 1024.0);
    // a reading that is not a number frees nothing; absurd values are clamped, never undefined
    if (std::isnan(mb))
        return 0;
    if (mb >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (mb <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return qint64(mb);
}

QString optimizerBanner(qint64 freedMB, const QStringList& closedItems)
{
    const QString detail = closedItems.isEmpty()
        ? QStringLiteral("Cachés de QuickLook y DNS liberados")
        : QStringLiteral("Cerrados: ") + closedItems.join(QStringLiteral(", "));
    if (freedMB >= bannerMinimumMB)
        return QStringLiteral("⚡ -") + QString::number(freedMB) + QStringLiteral(" MB RAM · ") + detail;
    return QStringLiteral("⚡ Optimizado · ") + detail;
}

bool memoryUnderPressure(const SystemSnapshot& snapshot)
{
    if (snapshot.ramTotalGB > 0)
        return snapshot.swapUsedGB >= pressureSwapGB || snapshot.ramUsedGB / snapshot.ramTotalGB >= pressureRatio;
    return snapshot.swapUsedGB >= pressureSwapGB;
}
