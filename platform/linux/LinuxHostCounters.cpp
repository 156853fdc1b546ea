/*
 * Turns the text of procfs and sysfs files into typed counters. A file is read whole, cut into
 * lines and columns, and converted to seconds, bytes or degrees; a row or sensor that does not
 * parse is skipped while the rest is kept. CPU, disk, network and pressure figures are running
 * totals as the kernel reports them, so a rate needs two readings and a subtraction by the caller.
 * This class keeps no earlier reading of them, only its roots and tick rate. An unreadable source
 * gives an empty list or no value. The battery takes another path, through the text that m_system
 * makes.
 */
#include "LinuxHostCounters.h"

#include "ProcFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unistd.h>

using namespace platform::linux_detail;

namespace platform {

namespace {

constexpr quint64 sectorBytes = 512; // /proc/diskstats counts 512-byte sectors whatever the device's own

// The view borrows the array's memory, so the array must outlive it and stay unmodified while it
// is in use.
std::string_view view(const QByteArray& bytes)
{
    return { bytes.constData(), size_t(bytes.size()) };
}

// Text ending in a line break splits into one empty piece too many: "a\nb\n" gives "a", "b" and
// "". Only that last piece is dropped; empty lines further up stay, so the callers check each line
// themselves. Empty input gives an empty list.
QList<QByteArray> lines(const QByteArray& bytes)
{
    QList<QByteArray> result = bytes.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// A small sysfs attribute without its line break; empty when unreadable (many sensors answer a
// read with EIO or ENODATA while they are asleep or absent).
std::optional<QByteArray> attribute(const QString& path)
{
    QByteArray bytes;
    if (!readWholeFile(path, bytes))
        return std::nullopt;
    return bytes.trimmed();
}

std::optional<double> milliCelsius(const QString& path)
{
    const auto text = attribute(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // The kernel gives thousandths of a degree: 45500 becomes 45.5. Empty or non-numeric text
    // clears ok and counts as no reading.
    const qint64 value = text->toLongLong(&ok);
    // a reading beyond what any sensor reports is a driver's error code or garbage
    if (!ok || value < -273150 || value > 1000000)
        return std::nullopt;
    return double(value) / 1000.0;
}

// Numbered entries (hwmon0, hwmon1, …, thermal_zone10) in numeric order, not by name.
QStringList numberedEntries(const QString& dir, const QString& prefix)
{
    // The pattern accepts whatever follows the prefix. A suffix that is no number converts to 0
    // and sorts beside entry 0, where comparing the names keeps the order stable between calls. A
    // missing folder gives an empty list.
    QStringList names = QDir(dir).entryList({ prefix + QLatin1Char('*') }, QDir::Dirs | QDir::System);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int na = a.mid(prefix.size()).toInt(), nb = b.mid(prefix.size()).toInt();
        return na != nb ? na < nb : a < b;
    });
    return names;
}

} // namespace

// The initialisers run in the order the members are declared, so m_roots must stay ahead of
// m_system: it copies roots before the move empties it. sysconf returns -1 on failure, and the
// lower bound of 1 keeps the later division by the tick rate valid. The interface callback returns
// nothing because only the battery text is asked of m_system here.
LinuxHostCounters::LinuxHostCounters(LinuxRoots roots, long ticksPerSecond)
    : m_roots(roots)
    , m_ticksPerSecond(double(ticksPerSecond > 0 ? ticksPerSecond : std::max(1L, ::sysconf(_SC_CLK_TCK))))
    , m_system(std::move(roots), [] { return QList<Ipv4Interface>(); })
{
}

QList<CoreTimes> LinuxHostCounters::coreTimes()
{
    QList<CoreTimes> result;
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/stat"), bytes))
        return result;
    for (const QByteArray& line : lines(bytes)) {
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice"; the "cpu " line
        // is their sum
        if (!line.startsWith("cpu") || line.size() < 4 || line.at(3) < '0' || line.at(3) > '9')
            continue;
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        // The loop consumes this view number by number. It stops after eight columns, leaving out
        // guest and guest_nice, whose time the kernel has already counted in user and nice.
        std::string_view text = view(line).substr(size_t(space));
        unsigned long long v[8] = {};
        int count = 0;
        while (count < 8 && takeUnsigned(text, v[count]))
            ++count;
        // The first four columns are the minimum for a usable row. When later ones are missing,
        // only the count values read are copied below, and the other fields keep the defaults of
        // CoreTimes.
        if (count < 4)
            continue;
        CoreTimes core;
        // For "cpu12 ..." the space is at 5, so two characters from position 3 give "12".
        core.cpu = QString::fromLatin1(line.mid(3, space - 3));
        double* fields[]
            = { &core.user, &core.nice, &core.system, &core.idle, &core.iowait, &core.irq, &core.softirq, &core.steal };
        for (int i = 0; i < count; ++i)
            *fields[i] = double(v[i]) / m_ticksPerSecond;
        result.append(core);
    }
    return result;
}

// The file's "kB" are units of 1024 bytes, so 2048 becomes 2097152. An unreadable file and a
// missing key give the same empty result, which differs from a real value of 0, such as SwapTotal
// without swap.
std::optional<quint64> LinuxHostCounters::meminfoBytes(const char* key)
{
    QByteArray bytes;
    unsigned long long kib = 0;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/meminfo"), bytes) || !meminfoValue(view(bytes), key, kib))
        return std::nullopt;
    return quint64(kib) * 1024;
}

std::optional<quint64> LinuxHostCounters::memoryAvailableBytes()
{
    return meminfoBytes("MemAvailable");
}

std::optional<quint64> LinuxHostCounters::swapTotalBytes()
{
    return meminfoBytes("SwapTotal");
}

QList<TemperatureSensor> LinuxHostCounters::temperatures()
{
    QList<TemperatureSensor> result;
    const QString base = m_roots.sys + QStringLiteral("/class/hwmon");
    // The anchors admit temp1_input but not temp1_crit or in0_input.
    static const QRegularExpression input(QStringLiteral("^temp(\\d+)_input$"));
    for (const QString& hwmon : numberedEntries(base, QStringLiteral("hwmon"))) {
        const QString dir = base + QLatin1Char('/') + hwmon;
        const auto name = attribute(dir + QStringLiteral("/name"));
        if (!name || name->isEmpty())
            continue;
        // the chip's device tells two chips of one driver apart (two NVMe drives); a chip without
        // one (a virtual sensor) is named by its hwmon entry
        QString device = QFileInfo(dir + QStringLiteral("/device")).symLinkTarget();
        device = device.isEmpty() ? hwmon : QFileInfo(device).fileName();
        QList<std::pair<int, QString>> inputs;
        for (const QString& file : QDir(dir).entryList(QDir::Files | QDir::System)) {
            const QRegularExpressionMatch m = input.match(file);
            if (m.hasMatch())
                inputs.append({ m.captured(1).toInt(), QStringLiteral("temp") + m.captured(1) });
        }
        // Sorting by the number first puts temp2 ahead of temp10, which order by name would not.
        std::sort(inputs.begin(), inputs.end());
        for (const auto& [number, sensor] : inputs) {
            const QString prefix = dir + QLatin1Char('/') + sensor;
            const auto celsius = milliCelsius(prefix + QStringLiteral("_input"));
            // A sensor that fails to answer is missing from this result only. The list can thus
            // change length between calls, so match readings by chip, device and sensor, not by
            // position.
            if (!celsius)
                continue;
            TemperatureSensor t;
            t.chip = QString::fromUtf8(*name);
            t.device = device;
            t.sensor = sensor;
            t.label = QString::fromUtf8(attribute(prefix + QStringLiteral("_label")).value_or(QByteArray()));
            t.celsius = *celsius;
            // some drivers give 0 or a huge value for "no limit"
            if (const auto crit = milliCelsius(prefix + QStringLiteral("_crit")); crit && *crit > 0 && *crit < 200)
                t.criticalCelsius = crit;
            result.append(t);
        }
    }
    return result;
}

// A zone without a readable temperature is left out, while one without a readable type stays with
// an empty type.
QList<ThermalZone> LinuxHostCounters::thermalZones()
{
    QList<ThermalZone> result;
    const QString base = m_roots.sys + QStringLiteral("/class/thermal");
    for (const QString& zone : numberedEntries(base, QStringLiteral("thermal_zone"))) {
        const QString dir = base + QLatin1Char('/') + zone;
        const auto celsius = milliCelsius(dir + QStringLiteral("/temp"));
        if (!celsius)
            continue;
        ThermalZone z;
        z.zone = zone;
        z.type = QString::fromUtf8(attribute(dir + QStringLiteral("/type")).value_or(QByteArray()));
        z.celsius = *celsius;
        result.append(z);
    }
    return result;
}

QList<DiskCounters> LinuxHostCounters::disks()
{
    QList<DiskCounters> result;
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/diskstats"), bytes))
        return result;
    for (const QByteArray& line : lines(bytes)) {
        // Runs of padding collapse to single spaces, so the column numbers below hold. Columns
        // past the fourteenth, which newer kernels add, are ignored.
        const QList<QByteArray> f = line.simplified().split(' ');
        // major minor name reads merged sectors ms writes merged sectors ms in-flight io-ms weighted-ms …
        if (f.size() < 14)
            continue;
        const QString name = QString::fromUtf8(f.at(2));
        // loop devices and RAM disks (zram swap included) are memory, not disks
        static const QRegularExpression notDisk(QStringLiteral("^(loop|z?ram|fd)\\d+$"));
        if (notDisk.match(name).hasMatch())
            continue;
        // whole devices are the entries of /sys/block ("/" in a name becomes "!"); partitions are not
        QString blockName = name;
        blockName.replace(QLatin1Char('/'), QLatin1Char('!'));
        // A partition such as sda1 has no entry directly in this folder. Dropping it keeps its
        // traffic from being counted a second time beside that of sda.
        if (!QFileInfo::exists(m_roots.sys + QStringLiteral("/block/") + blockName))
            continue;
        // Indexed by file column, so the first three slots, for major, minor and name, stay
        // unused.
        quint64 v[14] = {};
        bool ok = true;
        for (int i = 3; i < 14 && ok; ++i)
            v[i] = f.at(i).toULongLong(&ok);
        if (!ok)
            continue;
        DiskCounters d;
        d.device = name;
        d.reads = v[3];
        d.readBytes = v[5] * sectorBytes;
        d.readSeconds = double(v[6]) / 1000.0;
        d.writes = v[7];
        d.writtenBytes = v[9] * sectorBytes;
        d.writeSeconds = double(v[10]) / 1000.0;
        // Column 12 is the time during which requests were in flight. The read and write times add
        // up the duration of single requests, so with parallel requests they can grow faster than
        // the clock. Column 11, the requests now in flight, is no running total and is not taken.
        d.ioSeconds = double(v[12]) / 1000.0;
        result.append(d);
    }
    return result;
}

QList<NetworkCounters> LinuxHostCounters::networks()
{
    QList<NetworkCounters> result;
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/net/dev"), bytes))
        return result;
    const QList<QByteArray> all = lines(bytes);
    // The first two lines are column headings.
    for (qsizetype i = 2; i < all.size(); ++i) {
        const QByteArray& line = all.at(i);
        // The name is cut at the colon, not at a space, because the first number may follow the
        // colon directly, as in "eth0:123".
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QList<QByteArray> f = line.mid(colon + 1).simplified().split(' ');
        if (name.isEmpty() || name == "lo" || f.size() < 16)
            continue;
        // Slots 0 to 7 are the receive columns and 8 to 15 the transmit columns. A row is dropped
        // if one of the sixteen fails to parse, even one that is not used.
        quint64 v[16] = {};
        bool ok = true;
        for (int k = 0; k < 16 && ok; ++k)
            v[k] = f.at(k).toULongLong(&ok);
        if (!ok)
            continue;
        NetworkCounters n;
        n.device = QString::fromUtf8(name);
        n.receiveBytes = v[0];
        n.receivePackets = v[1];
        n.receiveErrors = v[2];
        n.receiveDrops = v[3];
        n.transmitBytes = v[8];
        n.transmitPackets = v[9];
        n.transmitErrors = v[10];
        n.transmitDrops = v[11];
        result.append(n);
    }
    return result;
}

QList<PressureStall> LinuxHostCounters::pressure()
{
    QList<PressureStall> result;
    for (const char* resource : { "cpu", "memory", "io" }) {
        QByteArray bytes;
        // without CONFIG_PSI the folder is missing; with psi=0 a read fails with EOPNOTSUPP
        if (!readWholeFile(m_roots.proc + QStringLiteral("/pressure/") + QLatin1String(resource), bytes))
            continue;
        PressureStall p;
        p.resource = QLatin1String(resource);
        bool haveSome = false;
        for (const QByteArray& line : lines(bytes)) {
            // "some avg10=0.00 avg60=0.00 avg300=0.00 total=123456" (microseconds)
            const qsizetype at = line.indexOf("total=");
            if (at < 0)
                continue;
            bool ok = false;
            // The offset 6 is the length of "total=". A value of 123456 microseconds becomes
            // 0.123456 seconds.
            const qulonglong micros = line.mid(at + 6).trimmed().toULongLong(&ok);
            if (!ok)
                continue;
            if (line.startsWith("some ")) {
                p.someSeconds = double(micros) / 1e6;
                haveSome = true;
            } else if (line.startsWith("full ")) {
                p.fullSeconds = double(micros) / 1e6;
            }
        }
        // The "some" line decides whether a resource is listed. A missing "full" line, as older
        // kernels have for cpu, leaves fullSeconds at its default.
        if (haveSome)
            result.append(p);
    }
    return result;
}

std::optional<BatteryCharge> LinuxHostCounters::battery()
{
    // the battery the agent's panel shows: "87%; discharging", "" without one
    const QString text = m_system.batteryText();
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    // Covers both a text without '%' (-1) and one with no digits ahead of it (0).
    if (percent <= 0)
        return std::nullopt;
    bool ok = false;
    const int charge = text.left(percent).toInt(&ok);
    if (!ok)
        return std::nullopt;
    static const QHash<QString, QString> states = {
        { QStringLiteral("charging"), QStringLiteral("charging") },
        { QStringLiteral("discharging"), QStringLiteral("discharging") },
        { QStringLiteral("charged"), QStringLiteral("full") },
        { QStringLiteral("not charging"), QStringLiteral("not_charging") },
    };
    const qsizetype semicolon = text.indexOf(QLatin1String("; "));
    BatteryCharge b;
    b.ratio = std::clamp(charge, 0, 100) / 100.0;
    // In "87%; discharging" the separator is at 3, so the state starts at 5. The lookup needs an
    // exact match; other wording becomes "unknown", as does a text without a state.
    b.state
        = semicolon < 0 ? QStringLiteral("unknown") : states.value(text.mid(semicolon + 2), QStringLiteral("unknown"));
    return b;
}

} // namespace platform
