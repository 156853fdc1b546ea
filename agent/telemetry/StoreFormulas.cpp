#include "StoreFormulas.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

double animationDelaySeconds(double cpuPercent)
{
    // NaN fails the comparison and takes the slowest pace, like a negative load
    double delay = cpuPercent >= 0 ? 0.28 - 0.205 * std::min(cpuPercent, 100.0) / 100.0 : 0.28;
    return std::max(delay, 0.075);
}

int loadTier(double cpuPercent)
{
    if (cpuPercent >= 65)
        return 2;
    if (cpuPercent >= 32)
        return 1;
    return 0;
}

QString loadAverageText(const double values[3])
{
    // QString::asprintf formats with the C locale: always a full stop
    return QString::asprintf("%.2f · %.2f · %.2f", values[0], values[1], values[2]);
}

QString uptimeText(double seconds)
{
    const qint64 s = seconds > 0 && seconds < 9.2e18 ? static_cast<qint64>(seconds) : 0;
    const qint64 days = s / 86400;
    const qint64 hours = (s % 86400) / 3600;
    const qint64 minutes = (s % 3600) / 60;
    if (s >= 86400)
        return QStringLiteral("%1d %2h").arg(days).arg(hours);
    if (s >= 3600)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    return QStringLiteral("%1m").arg(minutes);
}

QString statusTitle(double cpuPercent, double diskFreeGB)
{
    return QString::asprintf(" %.0f%% · %.0fG", cpuPercent, diskFreeGB);
}

double cpuLoadPercent(const platform::CpuTicks& previous, const platform::CpuTicks& current)
{
    // a counter below its previous value (reset, or a different source) contributes no time
    const auto delta = [](quint64 now, quint64 before) { return now >= before ? double(now - before) : 0.0; };
    const double busy = delta(current.user, previous.user) + delta(current.system, previous.system)
        + delta(current.nice, previous.nice);
    const double total = busy + delta(current.idle, previous.idle);
    if (!(total > 0))
        return 0;
    return std::min(std::max(busy / total * 100.0, 0.0), 100.0);
}

std::pair<qint64, QString> parseBatteryText(const QString& text)
{
    static const QRegularExpression percentPattern(QStringLiteral("\\d+%"));
    qint64 percent = 100;
    const QRegularExpressionMatch match = percentPattern.match(text);
    if (match.hasMatch()) {
        const QString digits = match.captured(0).chopped(1);
        bool ok = false;
        const qint64 value = digits.toLongLong(&ok);
        if (!digits.isEmpty() && ok)
            percent = value;
    }
    const QString lower = text.toLower();
    QString state;
    if (lower.contains(QLatin1String("discharging")))
        state = QStringLiteral("Batería");
    else if (lower.contains(QLatin1String("charging")))
        state = QStringLiteral("Cargando");
    else
        state = QStringLiteral("AC / Completa");
    return { percent, state };
}

QString trashTextFrom(const QString& duOutput, qsizetype entryCount)
{
    const QStringList pieces = duOutput.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    QString size = pieces.isEmpty() ? QString::number(entryCount) + QStringLiteral(" ítems") : pieces.first();
    // only blanks and tabs: the runner has already trimmed line breaks from the ends
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0, end = size.size();
    while (begin < end && blank(size.at(begin)))
        ++begin;
    while (end > begin && blank(size.at(end - 1)))
        --end;
    size = size.mid(begin, end - begin);
    return size + QStringLiteral(" (") + QString::number(entryCount) + QLatin1Char(')');
}

QStringList splitPsLine(const QString& line)
{
    QStringList fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (!line.at(i).isSpace())
            continue;
        if (start == i) {
            start = i + 1;
            continue;
        }
        fields.append(line.mid(start, i - start));
        start = i + 1;
        if (fields.size() == 3)
            break;
    }
    if (start < line.size())
        fields.append(line.mid(start));
    return fields;
}

QList<platform::ProcessSample> parsePsOutput(const QString& output)
{
    QList<platform::ProcessSample> samples;
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return samples;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = splitPsLine(lines.at(i));
        if (fields.size() != 4)
            continue;
        bool okPid = false, okCpu = false, okRss = false;
        const qint32 pid = fields.at(0).toInt(&okPid);
        const double cpu = fields.at(1).toDouble(&okCpu);
        const double rss = fields.at(2).toDouble(&okRss);
        // "nan" and "inf" parse as numbers but are no figures (and would break the sorting)
        if (!okPid || !okCpu || !okRss || !std::isfinite(cpu) || !std::isfinite(rss))
            continue;
        platform::ProcessSample sample;
        sample.pid = pid;
        sample.cpu = cpu;
        sample.rssKiB = rss;
        sample.command = fields.at(3);
        samples.append(sample);
    }
    return samples;
}

std::optional<BundleMatch> appBundleOf(const QString& commandPath)
{
    static const QRegularExpression bundlePattern(QStringLiteral("^.+?/([^/]+)\\.app/"));
    // the pattern needs ".app/"; most commands have none, and the check is far cheaper than a
    // match. Paths have few dots: looking for those first is cheaper still than a substring search.
    const QStringView path(commandPath);
    bool hasBundle = false;
    for (qsizetype at = path.indexOf(u'.'); at >= 0 && !hasBundle; at = path.indexOf(u'.', at + 1))
        hasBundle = path.sliced(at).startsWith(u".app/");
    if (!hasBundle)
        return std::nullopt;
    const QRegularExpressionMatch match = bundlePattern.match(commandPath);
    if (!match.hasMatch())
        return std::nullopt;
    return BundleMatch { match.captured(0).chopped(1), match.captured(1) };
}

namespace {

// The last component of a path, as a view into it; "/" for a path of slashes only.
QStringView lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return path.isEmpty() ? QStringView(path) : QStringView(path).first(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return QStringView(path).sliced(slash + 1, end - slash - 1);
}

struct ProcessGroup
{
    // the group's name: a view into a sample's string (made a string of its own only for the
    // row), or into bundleName for a bundle's name
    QStringView key;
    const QString* source = nullptr;
    QString bundleName;
    qint32 pid = 0;
    double cpu = 0;
    double memMB = 0;
    std::optional<QString> bundle;

    QString name() const
    {
        if (!source)
            return bundleName;
        // the whole string is shared, not copied
        return key.size() == source->size() ? *source : key.toString();
    }
};

} // namespace

QList<ProcRow> groupProcessRows(const QList<platform::ProcessSample>& samples, const QSet<QString>& protectedNames)
{
    // the names are views into the samples, which outlive the grouping: no string is made per
    // process, one per row at most
    std::vector<ProcessGroup> groups;
    groups.reserve(size_t(samples.size()));
    QHash<QStringView, size_t> groupOf;
    groupOf.reserve(samples.size());
    for (const platform::ProcessSample& sample : samples) {
        QStringView key;
        const QString* source = nullptr;
        QString bundleName;
        std::optional<QString> bundle;
        if (sample.appName && sample.appPath) {
            source = &*sample.appName;
            key = *source;
            bundle = *sample.appPath;
        } else if (auto match = appBundleOf(sample.command)) {
            bundleName = std::move(match->name);
            bundle = std::move(match->bundlePath);
        } else {
            source = &sample.command;
            key = lastPathComponent(sample.command);
        }
        const double memMB = sample.rssKiB * (1.0 / 1024.0);

        const auto it = groupOf.constFind(source ? key : QStringView(bundleName));
        if (it == groupOf.cend()) {
            // reserved for every sample: the views into bundleName stay put
            ProcessGroup& group = groups.emplace_back();
            group.source = source;
            group.bundleName = std::move(bundleName);
            group.key = source ? key : QStringView(group.bundleName);
            group.pid = sample.pid;
            group.cpu = sample.cpu;
            group.memMB = memMB;
            group.bundle = std::move(bundle);
            groupOf.insert(group.key, groups.size() - 1);
            continue;
        }
        ProcessGroup& group = groups[it.value()];
        group.cpu += sample.cpu;
        group.memMB += memMB;
        if (!group.bundle)
            group.bundle = std::move(bundle);
    }

    QList<ProcRow> rows;
    rows.reserve(qsizetype(groups.size()));
    for (const ProcessGroup& group : groups) {
        const QString name = group.name();
        const bool canClose
            = group.bundle && !group.bundle->startsWith(QLatin1String("/System/")) && !protectedNames.contains(name);
        rows.append(ProcRow { group.pid, name, group.cpu, group.memMB, canClose, group.bundle });
    }
    return rows;
}

std::pair<QList<ProcRow>, QList<ProcRow>> topRows(const QList<ProcRow>& rows)
{
    QList<ProcRow> byCpu = rows;
    std::sort(byCpu.begin(), byCpu.end(), [](const ProcRow& a, const ProcRow& b) { return a.cpu > b.cpu; });
    if (byCpu.size() > 5)
        byCpu.resize(5);
    QList<ProcRow> byMemory = rows;
    std::sort(byMemory.begin(), byMemory.end(), [](const ProcRow& a, const ProcRow& b) { return a.memMB > b.memMB; });
    if (byMemory.size() > 5)
        byMemory.resize(5);
    return { byCpu, byMemory };
}
