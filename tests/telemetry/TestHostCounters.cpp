/*
 * Checks the Linux readings of processors, memory, sensors, disks, networks, pressure and battery,
 * and the JSON written from them. Most cases point a LinuxHostCounters at a fixture tree and
 * compare its answers with figures known in advance. The battery and empty-machine cases use
 * temporary folders instead, and the last case reads the running machine. m_data, the path of the
 * fixture tree, is set once in initTestCase(), which Qt Test runs before the other cases.
 */
#include "TestHostCounters.h"

#include "HostFigures.h"
#include "SnapshotJson.h"

#include "platform/linux/LinuxHostCounters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace platform;

namespace {

// Puts all four roots below one folder, so that a reading comes from the given tree and not from
// the default places on this machine. A folder without proc or sys is allowed; it stands for a
// machine that lacks them.
LinuxRoots hostRoots(const QString& data)
{
    LinuxRoots roots;
    roots.proc = data + QStringLiteral("/proc");
    roots.sys = data + QStringLiteral("/sys");
    roots.home = data;
    roots.dataHome = data;
    return roots;
}

// True when the file could be opened and took every byte. The result of mkpath() is not looked at,
// because a folder that could not be made shows as a failed open. The file is closed on return, so
// a reader created afterwards sees the full contents.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(contents) == contents.size();
}

} // namespace

void TestHostCounters::initTestCase()
{
    // An unset variable gives an empty string, and the path then starts at /tests. The check below
    // turns that into one clear message; a failure here keeps Qt Test from running the other
    // cases.
    m_data = qEnvironmentVariable("ZV_SOURCE_DIR") + QStringLiteral("/tests/data/host");
    QVERIFY2(QFile::exists(m_data + QStringLiteral("/proc/stat")), "ZV_SOURCE_DIR must name the source tree");
}

void TestHostCounters::coreTimes()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    const QList<CoreTimes> cores = counters.coreTimes();
    // the summed "cpu" line is no processor; cpu10 of an older kernel has only four fields
    QCOMPARE(cores.size(), 3);
    QCOMPARE(cores.at(0).cpu, QStringLiteral("0"));
    QCOMPARE(cores.at(0).user, 5.0);
    QCOMPARE(cores.at(0).nice, 0.25);
    QCOMPARE(cores.at(0).system, 1.5);
    QCOMPARE(cores.at(0).idle, 40.0);
    QCOMPARE(cores.at(0).iowait, 0.5);
    QCOMPARE(cores.at(0).irq, 0.05);
    QCOMPARE(cores.at(0).softirq, 0.1);
    QCOMPARE(cores.at(0).steal, 0.02);
    QCOMPARE(cores.at(1).steal, 0.03);
    // The third entry is named "10": the name is taken from the line itself and not from the
    // position in the list, so gaps in the numbering survive.
    QCOMPARE(cores.at(2).cpu, QStringLiteral("10"));
    QCOMPARE(cores.at(2).idle, 0.03);
    // A column the line does not have counts as 0 and does not cost the processor its entry.
    QCOMPARE(cores.at(2).iowait, 0.0);
}

// The kernel writes these figures in units of 1024 bytes: 9876543 becomes 10113580032 bytes. That
// is beyond 32 bits, hence the ULL. Comparing against an optional makes a missing figure fail
// instead of passing for 0.
void TestHostCounters::memoryAndSwap()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    QCOMPARE(counters.memoryAvailableBytes(), std::optional<quint64>(9876543ULL * 1024));
    QCOMPARE(counters.swapTotalBytes(), std::optional<quint64>(2097148ULL * 1024));
}

// The sensors of all chips come in one flat list, so the positions below depend on the order of
// the chips and of the inputs within a chip. The hwmon interface counts in thousandths of a
// degree: 38.85 corresponds to a raw 38850.
void TestHostCounters::temperatures()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    const QList<TemperatureSensor> t = counters.temperatures();
    // hwmon0, hwmon2, hwmon10 in numeric order, their inputs likewise; hwmon3's unreadable
    // value is left out
    QCOMPARE(t.size(), 5);
    QCOMPARE(t.at(0).chip, QStringLiteral("coretemp"));
    QCOMPARE(t.at(0).device, QStringLiteral("coretemp.0"));
    QCOMPARE(t.at(0).sensor, QStringLiteral("temp1"));
    QCOMPARE(t.at(0).label, QStringLiteral("Package id 0"));
    QCOMPARE(t.at(0).celsius, 52.0);
    QCOMPARE(t.at(0).criticalCelsius, std::optional<double>(100.0));
    QCOMPARE(t.at(1).sensor, QStringLiteral("temp2"));
    QCOMPARE(t.at(1).celsius, 48.5);
    // No limit is an empty optional, so it can't be mistaken for a limit of 0 degrees. The JSON
    // case reads this same sensor and expects null.
    QVERIFY(!t.at(1).criticalCelsius);
    // Sorted as text, temp10 would come before temp2; this position holds only with numeric order.
    QCOMPARE(t.at(2).sensor, QStringLiteral("temp10"));
    QCOMPARE(t.at(2).label, QString());
    // two chips of one driver, told apart by their devices; a critical limit of 0 is none
    QCOMPARE(t.at(3).chip, QStringLiteral("nvme"));
    QCOMPARE(t.at(3).device, QStringLiteral("nvme0"));
    QCOMPARE(t.at(3).celsius, 38.85);
    QVERIFY(!t.at(3).criticalCelsius);
    QCOMPARE(t.at(4).device, QStringLiteral("nvme1"));
    QCOMPARE(t.at(4).label, QStringLiteral("Composite"));
}

// A zone without a usable figure gets no entry at all, rather than one with 0 degrees. The JSON
// case counts on the same single zone.
void TestHostCounters::thermalZones()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    const QList<ThermalZone> zones = counters.thermalZones();
    // thermal_zone1 has no reading, thermal_zone2 an error value that is no temperature
    QCOMPARE(zones.size(), 1);
    QCOMPARE(zones.at(0).zone, QStringLiteral("thermal_zone0"));
    QCOMPARE(zones.at(0).type, QStringLiteral("x86_pkg_temp"));
    QCOMPARE(zones.at(0).celsius, 55.0);
}

// The kernel counts sectors of 512 bytes whatever the device uses, and times in milliseconds:
// 20000 sectors are 10240000 bytes, and 1.5 seconds correspond to 1500.
void TestHostCounters::disks()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    const QList<DiskCounters> disks = counters.disks();
    // partitions, loop and RAM disks (zram too, though the kernel lists it with the disks) and a
    // broken line are left out
    QCOMPARE(disks.size(), 3);
    QCOMPARE(disks.at(0).device, QStringLiteral("sda"));
    QCOMPARE(disks.at(0).reads, 1000u);
    QCOMPARE(disks.at(0).readBytes, 20000u * 512);
    QCOMPARE(disks.at(0).readSeconds, 1.5);
    QCOMPARE(disks.at(0).writes, 2000u);
    QCOMPARE(disks.at(0).writtenBytes, 40000u * 512);
    QCOMPARE(disks.at(0).writeSeconds, 3.0);
    QCOMPARE(disks.at(0).ioSeconds, 2.5);
    // counters beyond 32 bits; the short field list of an older kernel
    QCOMPARE(disks.at(1).device, QStringLiteral("nvme0n1"));
    QCOMPARE(disks.at(1).reads, 4000000000u);
    // 8000000000 sectors make 4096000000000 bytes, the figure the JSON case looks for in the raw
    // text.
    QCOMPARE(disks.at(1).readBytes, 8000000000ULL * 512);
    QCOMPARE(disks.at(1).ioSeconds, 99.999);
    // The name keeps its slash, as /proc/diskstats prints it; sysfs would spell it with an
    // exclamation mark.
    QCOMPARE(disks.at(2).device, QStringLiteral("cciss/c0d0"));
}

// The eight figures of eth0 all differ, so a column read one place too far can't pass. The
// received bytes exceed 32 bits; cut to that width they would read 3939556116.
void TestHostCounters::networks()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    const QList<NetworkCounters> nets = counters.networks();
    QCOMPARE(nets.size(), 2);
    QCOMPARE(nets.at(0).device, QStringLiteral("eth0"));
    QCOMPARE(nets.at(0).receiveBytes, 8234523412u);
    QCOMPARE(nets.at(0).receivePackets, 6000000u);
    QCOMPARE(nets.at(0).receiveErrors, 3u);
    QCOMPARE(nets.at(0).receiveDrops, 4u);
    QCOMPARE(nets.at(0).transmitBytes, 412345678u);
    QCOMPARE(nets.at(0).transmitPackets, 3000000u);
    QCOMPARE(nets.at(0).transmitErrors, 5u);
    QCOMPARE(nets.at(0).transmitDrops, 6u);
    // a name that fills its column leaves no blank before the first figure
    QCOMPARE(nets.at(1).device, QStringLiteral("wlp2s0"));
    QCOMPARE(nets.at(1).receiveBytes, 1200u);
    QCOMPARE(nets.at(1).transmitDrops, 1u);
}

// The kernel gives the stalled time as a total in microseconds, so 1.5 seconds correspond to
// 1500000. A missing "full" line leaves the optional empty, while a missing resource has no entry.
void TestHostCounters::pressure()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    const QList<PressureStall> p = counters.pressure();
    // cpu without a "full" line (kernels before 5.13), memory with both, io missing
    QCOMPARE(p.size(), 2);
    QCOMPARE(p.at(0).resource, QStringLiteral("cpu"));
    QCOMPARE(p.at(0).someSeconds, 1.5);
    QVERIFY(!p.at(0).fullSeconds);
    QCOMPARE(p.at(1).resource, QStringLiteral("memory"));
    QCOMPARE(p.at(1).someSeconds, 2.5);
    QCOMPARE(p.at(1).fullSeconds, std::optional<double>(0.75));
}

// One row per status word: the kernel's spelling and the state expected for it. The blank in "Not
// charging" becomes an underscore.
void TestHostCounters::battery_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("state");
    QTest::newRow("discharging") << QByteArray("Discharging") << QStringLiteral("discharging");
    QTest::newRow("charging") << QByteArray("Charging") << QStringLiteral("charging");
    QTest::newRow("full") << QByteArray("Full") << QStringLiteral("full");
    QTest::newRow("not charging") << QByteArray("Not charging") << QStringLiteral("not_charging");
    QTest::newRow("unknown") << QByteArray("Unknown") << QStringLiteral("unknown");
}

// Runs once per row, each time in a new folder, so nothing is left over from the row before. The
// tree holds no energy or charge counters, so the ratio can come only from capacity: 87 gives
// 0.87.
void TestHostCounters::battery()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, state);
    QTemporaryDir dir;
    const QString bat = dir.path() + QStringLiteral("/sys/class/power_supply/BAT0/");
    QVERIFY(writeFile(bat + QStringLiteral("type"), "Battery\n"));
    QVERIFY(writeFile(bat + QStringLiteral("capacity"), "87\n"));
    // sysfs ends its values with a line break; the state is compared exactly, so the reader has to
    // drop it.
    QVERIFY(writeFile(bat + QStringLiteral("status"), status + '\n'));
    LinuxHostCounters counters(hostRoots(dir.path()), 100);
    const auto b = counters.battery();
    // QVERIFY leaves the function when it fails, so the lines below don't dereference an empty
    // optional.
    QVERIFY(b);
    QCOMPARE(b->ratio, 0.87);
    QCOMPARE(b->state, state);
}

void TestHostCounters::missingTree()
{
    // a machine without these files (a container, an old kernel, no battery): nothing, no fault
    QTemporaryDir dir;
    LinuxHostCounters counters(hostRoots(dir.path()), 100);
    // Takes all readings in one call. Lists come back empty and single figures as empty optionals,
    // so a caller can tell "not known" from 0.
    const HostFigures f = sampleHostFigures(counters);
    QVERIFY(f.cores.isEmpty());
    QVERIFY(!f.memoryAvailableBytes);
    QVERIFY(!f.swapTotalBytes);
    QVERIFY(f.temperatures.isEmpty());
    QVERIFY(f.thermalZones.isEmpty());
    QVERIFY(f.disks.isEmpty());
    QVERIFY(f.networks.isEmpty());
    QVERIFY(f.pressure.isEmpty());
    QVERIFY(!f.battery);
}

void TestHostCounters::jsonBesideTheSnapshot()
{
    LinuxHostCounters counters(hostRoots(m_data), 100);
    SystemSnapshot snap;
    snap.cpuPercent = 12.5;
    const QByteArray json = snapshotJson(snap, sampleHostFigures(counters));
    QVERIFY(!json.contains('\n'));
    QJsonParseError error {};
    // A failed parse gives an empty object, in which every lookup would miss. Checking the error
    // next tells broken JSON from a missing key.
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // the snapshot's own fields stay as they were
    QCOMPARE(o.value(QStringLiteral("cpuPercent")).toDouble(), 12.5);
    QCOMPARE(o.value(QStringLiteral("topRAM")).toArray().size(), 0);
    const QJsonObject h = o.value(QStringLiteral("host")).toObject();
    const QJsonObject core = h.value(QStringLiteral("cpuSeconds")).toArray().at(1).toObject();
    QCOMPARE(core.value(QStringLiteral("cpu")).toString(), QStringLiteral("1"));
    QCOMPARE(core.value(QStringLiteral("steal")).toDouble(), 0.03);
    QCOMPARE(h.value(QStringLiteral("memoryAvailableBytes")).toDouble(), 9876543.0 * 1024);
    const QJsonObject t = h.value(QStringLiteral("temperatures")).toArray().at(0).toObject();
    QCOMPARE(t.value(QStringLiteral("label")).toString(), QStringLiteral("Package id 0"));
    QCOMPARE(t.value(QStringLiteral("criticalCelsius")).toDouble(), 100.0);
    // A missing key would be undefined, not null, so this also demands that the key is written.
    QVERIFY(h.value(QStringLiteral("temperatures"))
                .toArray()
                .at(1)
                .toObject()
                .value(QStringLiteral("criticalCelsius"))
                .isNull());
    QCOMPARE(h.value(QStringLiteral("thermalZones")).toArray().size(), 1);
    // 64-bit counters written whole, not in floating point's exponent form
    QVERIFY(json.contains("\"readBytes\":4096000000000"));
    QCOMPARE(h.value(QStringLiteral("network")).toArray().at(0).toObject().value(QStringLiteral("device")).toString(),
        QStringLiteral("eth0"));
    QVERIFY(
        h.value(QStringLiteral("pressure")).toArray().at(0).toObject().value(QStringLiteral("fullSeconds")).isNull());
    QCOMPARE(h.value(QStringLiteral("battery")).toObject().value(QStringLiteral("state")).toString(),
        QStringLiteral("discharging"));

    // without a battery the key holds null
    QTemporaryDir empty;
    // A second source over an empty folder, with the same snapshot, so that only the host part
    // differs.
    LinuxHostCounters none(hostRoots(empty.path()), 100);
    const QJsonObject bare = QJsonDocument::fromJson(snapshotJson(snap, sampleHostFigures(none))).object();
    QVERIFY(bare.value(QStringLiteral("host")).toObject().value(QStringLiteral("battery")).isNull());
    QVERIFY(bare.value(QStringLiteral("host")).toObject().value(QStringLiteral("memoryAvailableBytes")).isNull());
}

// Here nothing is fixed in advance, so the checks are limited to what holds on a running Linux
// machine.
void TestHostCounters::agreesWithThisMachine()
{
    LinuxHostCounters counters;
    const QList<CoreTimes> cores = counters.coreTimes();
    if (!QFile::exists(QStringLiteral("/proc/stat")))
        QSKIP("no /proc here");
    // one entry per processor the kernel has brought up, numbered from 0
    QVERIFY(!cores.isEmpty());
    // sysconf() is asked after the list was read, so the count of online processors serves as a
    // lower bound.
    QVERIFY(cores.size() >= int(::sysconf(_SC_NPROCESSORS_ONLN)));
    // The sum is tested because a processor may have spent no time in one of the three states.
    for (const CoreTimes& c : cores)
        QVERIFY(c.user + c.system + c.idle > 0);
    QVERIFY(counters.memoryAvailableBytes().value_or(0) > 0);
    const QList<NetworkCounters> nets = counters.networks();
    for (const NetworkCounters& n : nets)
        QVERIFY(n.device != QLatin1String("lo"));
}
