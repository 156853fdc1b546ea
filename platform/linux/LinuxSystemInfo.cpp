/*
 * Answers questions about the machine (processor ticks, memory, swap, load, disk space, uptime,
 * address, battery, trash path) by reading small text files below configurable proc and sys roots,
 * with system calls where no file serves or as a fallback. Each query reads its source afresh and
 * keeps nothing between calls, so results depend only on the roots and the interface lister given
 * at construction. Failure is told through the return value: an empty optional, an empty string, 0
 * or -1. The helpers in the unnamed namespace turn one-line sysfs attributes into text, numbers
 * and a battery percentage.
 */
#include "LinuxSystemInfo.h"

#include "ProcFiles.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace platform::linux_detail;

namespace platform {

namespace {

// Borrows the bytes without copying: the array must outlive the view and stay unmodified while the
// view is in use.
std::string_view view(const QByteArray& bytes)
{
    return { bytes.constData(), size_t(bytes.size()) };
}

// The first line of a small sysfs attribute, without its line break; "" when unreadable.
QString sysAttribute(const QString& dir, const char* name)
{
    QByteArray bytes;
    if (!readWholeFile(dir + QLatin1Char('/') + QLatin1String(name), bytes))
        return {};
    const qsizetype nl = bytes.indexOf('\n');
    if (nl >= 0)
        bytes.truncate(nl);
    return QString::fromUtf8(bytes).trimmed();
}

// A missing, empty or non-numeric attribute gives nothing, since toLongLong fails on each of them.
// Negative numbers do pass, so callers have to judge the sign themselves.
std::optional<qint64> sysNumber(const QString& dir, const QByteArray& name)
{
    bool ok = false;
    const qint64 value = sysAttribute(dir, name.constData()).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Charge in percent: the capacity attribute, else the ratio of the energy or charge counters
// (against the last full charge, else the design capacity); nothing when none gives it. A
// negative figure (a driver's error code, a counter gone wrong) is no charge of 0 %: it is
// passed over like a missing one.
std::optional<qint64> batteryCapacity(const QString& dir)
{
    // Drivers may report slightly more than full, so the figure is capped at 100. A negative one
    // falls through to the counters below.
    if (auto capacity = sysNumber(dir, "capacity"); capacity && *capacity >= 0)
        return std::min<qint64>(*capacity, 100);
    // The two families are never mixed: energy_now is compared with energy_full or
    // energy_full_design only. If energy has a current value but no usable total, the loop goes on
    // to charge.
    for (const char* counter : { "energy", "charge" }) {
        const QByteArray prefix(counter);
        const auto now = sysNumber(dir, prefix + "_now");
        if (!now || *now < 0)
            continue;
        for (const char* full : { "_full", "_full_design" }) {
            const auto total = sysNumber(dir, prefix + full);
            // A total of zero is refused as well as a negative one, because it is the divisor
            // below.
            if (!total || *total <= 0)
                continue;
            // in floating point: counters are 64-bit, and now × 100 would overflow past 9.2e16
            const double percent = double(*now) * 100.0 / double(*total);
            // For example, energy_now 30000000 against energy_full 40000000 gives 75. A counter
            // above its total is clamped to 100.
            return qint64(std::lround(std::clamp(percent, 0.0, 100.0)));
        }
    }
    return std::nullopt;
}

} // namespace

// Sets only the home and data directories; the proc and sys roots keep whatever LinuxRoots gives
// them by default.
LinuxRoots LinuxRoots::fromEnvironment()
{
    LinuxRoots roots;
    roots.home = QDir::homePath();
    const QString xdgData = qEnvironmentVariable("XDG_DATA_HOME");
    // relative values are invalid by the base directory rules and are ignored
    roots.dataHome
        = !xdgData.isEmpty() && QDir::isAbsolutePath(xdgData) ? xdgData : roots.home + QStringLiteral("/.local/share");
    return roots;
}

// An empty lister is replaced by the real one, so localIPv4() can call m_interfaces without
// checking it.
LinuxSystemInfo::LinuxSystemInfo(LinuxRoots roots, InterfaceLister interfaces)
    : m_roots(std::move(roots))
    , m_interfaces(interfaces ? std::move(interfaces) : InterfaceLister(&LinuxSystemInfo::systemInterfaces))
{
}

// The figures are running totals, not a load: a caller needs two readings and their difference to
// get processor use.
std::optional<CpuTicks> LinuxSystemInfo::cpuTicks()
{
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/stat"), bytes))
        return std::nullopt;
    std::string_view text = view(bytes);
    // The blank matters: "cpu " is the line summed over all processors, while "cpu0" and its like
    // are single ones.
    if (text.substr(0, 4) != "cpu ")
        return std::nullopt;
    text.remove_prefix(4);
    // user nice system idle iowait irq softirq steal guest guest_nice; older kernels stop earlier
    unsigned long long v[10] = {};
    // Fields that an older kernel leaves out stay 0 from the initialisation and add nothing to the
    // sums below.
    int count = 0;
    while (count < 10 && takeUnsigned(text, v[count]))
        ++count;
    // The first four fields reach as far as idle; with fewer there is no idle figure to compare
    // against.
    if (count < 4)
        return std::nullopt;
    // The counters are unsigned, so a plain subtraction with the larger number second would wrap
    // to a huge value; this gives 0 instead.
    const auto minus = [](unsigned long long a, unsigned long long b) { return a > b ? a - b : 0; };
    // guest time is already part of user and nice
    CpuTicks ticks;
    ticks.user = minus(v[0], v[8]);
    ticks.nice = minus(v[1], v[9]);
    // Time spent on hardware and software interrupts and time stolen by a hypervisor count as
    // system.
    ticks.system = v[2] + v[5] + v[6] + v[7];
    // Waiting for input or output counts as idle, since the processor has nothing to run
    // meanwhile.
    ticks.idle = v[3] + v[4];
    return ticks;
}

// Used means total less available, so cache the kernel can reclaim does not count as used. With
// MemTotal 16000000 and MemAvailable 10000000 the result is 6000000 KiB, or 6144000000 bytes.
std::optional<quint64> LinuxSystemInfo::usedMemoryBytes()
{
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/meminfo"), bytes))
        return std::nullopt;
    unsigned long long total = 0, available = 0;
    if (!meminfoValue(view(bytes), "MemTotal", total))
        return std::nullopt;
    if (!meminfoValue(view(bytes), "MemAvailable", available)) {
        // kernels before 3.14 have no MemAvailable: approximate it as free tools did then
        unsigned long long freeKiB = 0, buffers = 0, cached = 0;
        if (!meminfoValue(view(bytes), "MemFree", freeKiB))
            return std::nullopt;
        // Unlike MemFree, these two are optional: their results are not checked, and the estimate
        // goes ahead without them.
        meminfoValue(view(bytes), "Buffers", buffers);
        meminfoValue(view(bytes), "Cached", cached);
        available = freeKiB + buffers + cached;
    }
    // The estimate can exceed the total, and the difference is unsigned, so it is held at 0.
    return quint64(total > available ? total - available : 0) * 1024;
}

quint64 LinuxSystemInfo::physicalMemoryBytes()
{
    QByteArray bytes;
    unsigned long long total = 0;
    if (readWholeFile(m_roots.proc + QStringLiteral("/meminfo"), bytes) && meminfoValue(view(bytes), "MemTotal", total))
        return quint64(total) * 1024;
    // Without a usable meminfo the running system is asked directly, whatever the proc root is.
    // sysconf gives -1 on failure, hence the sign checks before the unsigned conversion; 0 means
    // unknown.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

// A machine without swap reports a total of 0 and so gives 0 bytes; nothing is returned only when
// the file or one of the two fields cannot be read.
std::optional<quint64> LinuxSystemInfo::swapUsedBytes()
{
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/meminfo"), bytes))
        return std::nullopt;
    unsigned long long total = 0, freeKiB = 0;
    if (!meminfoValue(view(bytes), "SwapTotal", total) || !meminfoValue(view(bytes), "SwapFree", freeKiB))
        return std::nullopt;
    return quint64(total > freeKiB ? total - freeKiB : 0) * 1024;
}

// Follows getloadavg's contract on both paths: the return value is the number of averages stored,
// or -1, and entries of values past that number are left untouched.
int LinuxSystemInfo::loadAverage(double values[3])
{
    if (m_roots.proc == QLatin1String("/proc"))
        return ::getloadavg(values, 3);
    // a fixture tree: the same file getloadavg reads
    QByteArray bytes;
    if (!readWholeFile(m_roots.proc + QStringLiteral("/loadavg"), bytes))
        return -1;
    std::string_view text = view(bytes);
    int count = 0;
    while (count < 3) {
        // from_chars does not skip leading blanks, so they are removed before each number.
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc())
            break;
        values[count++] = value;
        text.remove_prefix(size_t(end - text.data()));
    }
    return count > 0 ? count : -1;
}

std::optional<VolumeCapacity> LinuxSystemInfo::dataVolume()
{
    struct statvfs fs
    {
    };
    // The home directory selects the file system that is measured; an empty path names none and is
    // refused before the call.
    if (m_roots.home.isEmpty() || ::statvfs(QFile::encodeName(m_roots.home).constData(), &fs) != 0)
        return std::nullopt;
    VolumeCapacity capacity;
    // f_bavail leaves out blocks reserved for the superuser, so total less available can be more
    // than what files occupy. Both counts are in units of f_frsize, and widening before the
    // multiplication keeps it in 64 bits: 1000000 blocks of 4096 are 4096000000 bytes.
    capacity.available = qint64(fs.f_bavail) * qint64(fs.f_frsize);
    capacity.total = qint64(fs.f_blocks) * qint64(fs.f_frsize);
    return capacity;
}

double LinuxSystemInfo::uptimeSeconds()
{
    QByteArray bytes;
    if (readWholeFile(m_roots.proc + QStringLiteral("/uptime"), bytes)) {
        double seconds = 0;
        // The file holds two numbers; parsing stops at the blank after the first, which is the
        // uptime.
        const auto [end, ec] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), seconds);
        if (ec == std::errc() && seconds >= 0)
            return seconds;
    }
    // the boot clock counts the same time, suspend included
    timespec ts {};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    return 0;
}

// Prefers the address of the interface that carries the default route, then the first one that is
// up and not loopback, and gives an empty string when neither exists.
QString LinuxSystemInfo::localIPv4()
{
    const QList<Ipv4Interface> interfaces = m_interfaces();

    // the interface of the default route with the lowest metric
    QString routeInterface;
    QByteArray bytes;
    if (readWholeFile(m_roots.proc + QStringLiteral("/net/route"), bytes)) {
        const QList<QByteArray> lines = bytes.split('\n');
        unsigned long long bestMetric = ~0ULL;
        // Starts at 1 to skip the column titles. The empty piece after the last line break has too
        // few fields and is dropped below.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines.at(i).simplified().split(' ');
            // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
            if (f.size() < 8)
                continue;
            bool okFlags = false, okMetric = false;
            // Flags are written in hexadecimal, the metric in decimal.
            const uint flags = f.at(3).toUInt(&okFlags, 16);
            const unsigned long long metric = f.at(6).toULongLong(&okMetric);
            // A default route has both destination and mask zero; checking the destination alone
            // would also admit narrower routes that begin at 0.0.0.0.
            const bool isDefault = f.at(1) == "00000000" && f.at(7) == "00000000";
            if (!okFlags || !okMetric || !isDefault || !(flags & 0x1 /* RTF_UP */))
                continue;
            // The comparison is strict, so of routes with equal metrics the first listed wins;
            // between metrics 600 and 100 the second is taken.
            if (metric < bestMetric) {
                bestMetric = metric;
                routeInterface = QString::fromUtf8(f.at(0));
            }
        }
    }
    if (!routeInterface.isEmpty()) {
        for (const Ipv4Interface& itf : interfaces) {
            if (itf.name == routeInterface && !itf.address.isEmpty())
                return itf.address;
        }
    }
    // Reached when there is no default route, or when its interface has no IPv4 address in the
    // list.
    for (const Ipv4Interface& itf : interfaces) {
        if (itf.up && !itf.loopback && !itf.address.isEmpty())
            return itf.address;
    }
    return {};
}

// Describes the first usable battery in name order, for example "57%; discharging"; further
// batteries are not added in. An empty string means none was found.
QString LinuxSystemInfo::batteryText()
{
    QDir dir(m_roots.sys + QStringLiteral("/class/power_supply"));
    const QStringList supplies = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& name : supplies) {
        const QString path = dir.filePath(name);
        if (sysAttribute(path, "type") != QLatin1String("Battery"))
            continue;
        // mice, keyboards and pens report their batteries with scope Device
        if (sysAttribute(path, "scope") == QLatin1String("Device"))
            continue;
        // Only an explicit 0 rules the battery out; a driver without this attribute is taken to
        // have one present.
        if (const auto present = sysNumber(path, "present"); present && *present == 0)
            continue;

        // A status other than the four below leaves state empty, and the text is then the bare
        // percentage.
        const QString status = sysAttribute(path, "status");
        QString state;
        if (status == QLatin1String("Charging"))
            state = QStringLiteral("charging");
        else if (status == QLatin1String("Discharging"))
            state = QStringLiteral("discharging");
        else if (status == QLatin1String("Full"))
            state = QStringLiteral("charged");
        else if (status == QLatin1String("Not charging"))
            state = QStringLiteral("not charging");

        // a battery that tells only its state is still a battery: its state without a figure
        // (which the readers take as 100 %); one that tells neither is passed over
        const auto capacity = batteryCapacity(path);
        if (!capacity) {
            if (state.isEmpty())
                continue;
            return state;
        }
        const QString percent = QString::number(*capacity) + QLatin1Char('%');
        return state.isEmpty() ? percent : percent + QStringLiteral("; ") + state;
    }
    return {};
}

// Only composes the path; whether the folder exists is not checked.
QString LinuxSystemInfo::trashFolder()
{
    return m_roots.dataHome + QStringLiteral("/Trash/files");
}

// Gives one entry per IPv4 address, so an interface with two addresses appears twice under the
// same name. An empty list stands both for failure and for no addresses.
QList<Ipv4Interface> LinuxSystemInfo::systemInterfaces()
{
    QList<Ipv4Interface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // ifa_addr is null for an interface without an address, so it is tested before the family
        // is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        Ipv4Interface itf;
        // The name and address are copied into strings of their own, because the list they come
        // from is freed after the loop.
        itf.name = QString::fromLocal8Bit(a->ifa_name);
        itf.address = QString::fromLatin1(text);
        itf.up = a->ifa_flags & IFF_UP;
        itf.loopback = a->ifa_flags & IFF_LOOPBACK;
        result.append(itf);
    }
    ::freeifaddrs(list);
    return result;
}

} // namespace platform
