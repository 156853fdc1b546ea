/*
 * Checks the Linux side of the telemetry: system figures, battery text, local address, process
 * scans and desktop entries. Most cases read a fixture tree or a tree written into the scratch
 * folder m_dir, so the expected values are exact; a few start real processes or compare with this
 * machine's own /proc. Process cases scan a LinuxProcessSource, change files or processes, and
 * scan again, since processor shares, kept files and new names show only between scans.
 * initTestCase() sets m_data and checks m_dir, and the cases keep apart in m_dir by using folder
 * names of their own.
 */
#include "TestLinuxPlatform.h"

#include "StoreFormulas.h"

#include "platform/linux/AppEntryIndex.h"
#include "platform/linux/DesktopEntryFile.h"
#include "platform/linux/LinuxProcessSource.h"
#include "platform/linux/LinuxSystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace platform;

namespace {

// sysCase picks one of several sys trees, so one proc tree can be paired with many battery
// set-ups: "laptop" reads data/sys/laptop. The default, "none", is the tree without a power supply
// folder.
LinuxRoots fixtureRoots(const QString& data, const QString& sysCase = QStringLiteral("none"))
{
    LinuxRoots roots;
    roots.proc = data + QStringLiteral("/proc");
    roots.sys = data + QStringLiteral("/sys/") + sysCase;
    roots.home = data;
    roots.dataHome = data + QStringLiteral("/share");
    return roots;
}

QList<Ipv4Interface> fixtureInterfaces()
{
    return {
        { QStringLiteral("lo"), QStringLiteral("127.0.0.1"), true, true },
        { QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"), true, false },
        { QStringLiteral("eth0"), QStringLiteral("10.0.0.5"), true, false },
    };
}

// The result points into the given list, so the list must outlive it and stay unchanged; the cases
// keep each scan's list in a local variable for that reason. Null means the process was not
// listed.
const ProcessSample* findPid(const QList<ProcessSample>& samples, qint32 pid)
{
    for (const ProcessSample& s : samples) {
        if (s.pid == pid)
            return &s;
    }
    return nullptr;
}

// Waits for cp to end. The target must not exist yet: cp would otherwise put the copy inside it,
// one level too deep. A cp that can't be started gives a negative code and so counts as a failure
// too.
bool copyTree(const QString& from, const QString& to)
{
    // symlinks are copied as links: the exe links of the fixture point nowhere on purpose
    return QProcess::execute(QStringLiteral("/bin/cp"), { QStringLiteral("-a"), from, to }) == 0;
}

// Seconds since boot, time asleep included. Start times in a process's stat are counted from boot
// as well, in clock ticks, so a value from here can be turned into a believable start time.
double bootSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The anchors with the multiline option tie the key to the start of a line, so a key that is the
// tail of another doesn't match. No match gives 0. The key goes into the pattern as it is and must
// hold no characters special to regular expressions.
unsigned long long meminfoKiB(const QByteArray& text, const char* key)
{
    const QRegularExpression re(
        QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(key)), QRegularExpression::MultilineOption);
    return re.match(QString::fromLatin1(text)).captured(1).toULongLong();
}

// A file that is missing, unreadable or empty gives the same empty array. Callers polling /proc
// rely on this, since a process may be gone by the time it is read.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestLinuxPlatform::initTestCase()
{
    m_data = qEnvironmentVariable("ZV_SOURCE_DIR") + QStringLiteral("/tests/data/telemetry");
    QVERIFY2(QFile::exists(m_data + QStringLiteral("/proc/stat")), "ZV_SOURCE_DIR must name the source tree");
    // The scratch folder is shared by the cases, so a failure here stops them before they write to
    // a path that isn't there.
    QVERIFY(m_dir.isValid());
}

void TestLinuxPlatform::fixtureFigures()
{
    // The interfaces come from a function passed in, so the local address doesn't depend on this
    // machine's network.
    LinuxSystemInfo info(fixtureRoots(m_data), fixtureInterfaces);
    const auto ticks = info.cpuTicks();
    QVERIFY(ticks);
    // cpu  1000 50 300 8000 100 10 20 5 40 10: guest time comes out of user and nice
    QCOMPARE(ticks->user, quint64(960));
    // The kernel counts guest time in user and nice as well as in its own two columns, so leaving
    // it in would count it twice: 1000 - 40 = 960 and 50 - 10 = 40.
    QCOMPARE(ticks->nice, quint64(40));
    // System time takes in both interrupt columns and the stolen time: 300 + 10 + 20 + 5 = 335.
    // Idle takes in the wait for input and output: 8000 + 100 = 8100.
    QCOMPARE(ticks->system, quint64(335));
    QCOMPARE(ticks->idle, quint64(8100));

    // Used memory is the total less what is available: 6426885 KiB, or 6581130240 bytes. The
    // difference is widened before the multiplication because the product doesn't fit in 32 bits.
    QCOMPARE(info.usedMemoryBytes().value_or(0), quint64(16303428 - 9876543) * 1024);
    QCOMPARE(info.physicalMemoryBytes(), quint64(16303428) * 1024);
    QCOMPARE(info.swapUsedBytes().value_or(0), quint64(2097148 - 1048572) * 1024);

    // Starting from -1 shows any of the three figures that was not filled in.
    double load[3] = { -1, -1, -1 };
    QCOMPARE(info.loadAverage(load), 3);
    QCOMPARE(load[0], 1.5);
    QCOMPARE(load[1], 2.25);
    QCOMPARE(load[2], 3.0);
    // One day, one hour, one minute and 1.73 seconds: 86400 + 3600 + 60 + 1.73.
    QCOMPARE(info.uptimeSeconds(), 90061.73);
    // The trash lies under the data folder, which fixtureRoots() sets apart from the home folder
    // so that the two can't be mixed up.
    QCOMPARE(info.trashFolder(), m_data + QStringLiteral("/share/Trash/files"));
    // The size is that of whatever disk holds the source tree, so only its presence can be
    // checked.
    QVERIFY(info.dataVolume());
}

// Each reading must say that it has no figure, not give a 0 that would be shown as a real value.
// The first half has no tree at all, the second a tree with damaged files.
void TestLinuxPlatform::missingProcTree()
{
    LinuxRoots roots = fixtureRoots(m_data);
    roots.proc = m_dir.filePath(QStringLiteral("no-proc"));
    roots.home = m_dir.filePath(QStringLiteral("no-home"));
    LinuxSystemInfo info(roots, [] { return QList<Ipv4Interface> {}; });
    QVERIFY(!info.cpuTicks());
    QVERIFY(!info.usedMemoryBytes());
    QVERIFY(!info.swapUsedBytes());
    QVERIFY(!info.dataVolume());
    double load[3] = {};
    // -1 is the failure value here; a successful call returns the number of figures, 3.
    QCOMPARE(info.loadAverage(load), -1);
    QVERIFY(info.uptimeSeconds() > 0); // the boot clock still counts
    QCOMPARE(info.localIPv4(), QString());
    // The total memory is still known without meminfo, so it has to come from somewhere other than
    // the missing tree.
    QVERIFY(info.physicalMemoryBytes() > 0);

    LinuxProcessSource source(roots.proc, nullptr);
    // An empty optional, not an empty list: "the processes can't be read" differs from "there are
    // none".
    QVERIFY(!source.scan());
    QVERIFY(!source.list());

    // damaged files give no figure rather than a wrong one
    const QString damaged = m_dir.filePath(QStringLiteral("damaged-proc"));
    QVERIFY(QDir().mkpath(damaged));
    // Opening for writing creates the file, and the temporary object closes it at the end of the
    // statement, which leaves an empty stat.
    QFile(damaged + QStringLiteral("/stat")).open(QIODevice::WriteOnly);
    QFile meminfo(damaged + QStringLiteral("/meminfo"));
    QVERIFY(meminfo.open(QIODevice::WriteOnly));
    // The total is no number, and the swap size is beyond 64 bits, whose largest value is
    // 18446744073709551615. The valid SwapFree doesn't help, as used swap needs both figures.
    meminfo.write("MemTotal: lots\nSwapTotal: 99999999999999999999999 kB\nSwapFree: 1 kB\n");
    meminfo.close();
    roots.proc = damaged;
    LinuxSystemInfo broken(roots, [] { return QList<Ipv4Interface> {}; });
    QVERIFY(!broken.cpuTicks());
    QVERIFY(!broken.usedMemoryBytes());
    QVERIFY(!broken.swapUsedBytes());
}

// Each row names a sys tree and the text expected from it. The text is the percentage, then the
// state; either part is left out when it isn't known, and an empty text means no battery.
void TestLinuxPlatform::battery_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("expected");
    QTest::newRow("laptop, mouse battery ignored") << "laptop"
                                                   << "87%; discharging";
    QTest::newRow("charging") << "charging"
                              << "64%; charging";
    QTest::newRow("full") << "full"
                          << "100%; charged";
    QTest::newRow("not charging") << "notcharging"
                                  << "80%; not charging";
    QTest::newRow("unknown state: percentage only") << "unknown"
                                                    << "55%";
    QTest::newRow("charge from energy counters") << "energy"
                                                 << "75%; discharging";
    QTest::newRow("charge from charge counters") << "charge"
                                                 << "50%; charging";
    // A signed 64-bit integer ends near 9.22e18, so a counter past 9.2e16 can't be multiplied by
    // 100 in it to get a percentage.
    QTest::newRow("counters past 9.2e16 do not overflow") << "hugeenergy"
                                                          << "50%; discharging";
    // A battery may report more charge than its last full one; the percentage stops at 100.
    QTest::newRow("counter above full is clamped") << "overfull"
                                                   << "100%; charged";
    QTest::newRow("no last full charge: design capacity") << "design"
                                                          << "25%; discharging";
    // a negative counter measures nothing: the other counters, else the state alone
    QTest::newRow("negative energy counter") << "negativeenergy"
                                             << "discharging";
    // Together with the row below this fixes the order of the sources: the capacity file, then the
    // energy counters, then the charge counters, each used when the one before gives no valid
    // figure.
    QTest::newRow("negative capacity, energy counters") << "negativecapacity"
                                                        << "30%; discharging";
    QTest::newRow("negative energy, charge counters") << "negativeenergycharge"
                                                      << "60%; charging";
    // a state without any charge figure: the state alone (the Part's rules then give 100)
    QTest::newRow("discharging without a charge figure") << "nocharge"
                                                         << "discharging";
    QTest::newRow("charging without a charge figure") << "nochargecharging"
                                                      << "charging";
    // The search must not settle for the first battery when a later one has a figure. The state
    // shown goes with that figure.
    QTest::newRow("first battery without a figure, second with one") << "secondbattery"
                                                                     << "42%; discharging";
    QTest::newRow("only a mouse battery") << "mouseonly"
                                          << "";
    QTest::newRow("battery not present") << "absent"
                                         << "";
    QTest::newRow("desktop on mains") << "desktop"
                                      << "";
    QTest::newRow("no power supply folder") << "none"
                                            << "";
}

// Runs once per row of battery_data(); the row's tree name becomes the sys root.
void TestLinuxPlatform::battery()
{
    QFETCH(QString, tree);
    QFETCH(QString, expected);
    LinuxSystemInfo info(fixtureRoots(m_data, tree), fixtureInterfaces);
    QCOMPARE(info.batteryText(), expected);
}

// These are two of the trees whose text is a state without a percentage in battery_data(). The
// expected words are the labels that parseBatteryText() gives for the two states.
void TestLinuxPlatform::batteryWithoutChargeFigure_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("state");
    QTest::newRow("discharging") << "nocharge"
                                 << "Batería";
    QTest::newRow("charging") << "nochargecharging"
                              << "Cargando";
}

void TestLinuxPlatform::batteryWithoutChargeFigure()
{
    // a battery is shown as one, full, with its state; never as mains power
    QFETCH(QString, tree);
    QFETCH(QString, state);
    LinuxSystemInfo info(fixtureRoots(m_data, tree), fixtureInterfaces);
    // Feeds the text made by one side straight into the parser of the other, so a change of format
    // on either side fails here: "discharging" alone has to come out as 100 with its label.
    const auto [percent, shown] = parseBatteryText(info.batteryText());
    QCOMPARE(percent, qint64(100));
    QCOMPARE(shown, state);
}

// Each row pairs a route table with the interfaces the machine is said to have. The table chooses
// the interface, the list supplies its address.
void TestLinuxPlatform::localAddress_data()
{
    QTest::addColumn<QString>("route"); // "" keeps the fixture's table
    QTest::addColumn<QList<Ipv4Interface>>("interfaces");
    QTest::addColumn<QString>("expected");

    // The columns are separated by tabs and the first line is a heading, as in /proc/net/route, so
    // the reader has to skip it.
    const QString header
        = QStringLiteral("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n");
    // fixture: wlan0 default metric 600, eth0 default metric 100, docker0 default route that is down
    QTest::newRow("lowest metric wins") << "" << fixtureInterfaces() << "10.0.0.5";
    // The best route belongs to eth0, which isn't in the list, so the answer has to come from
    // wlan0 instead of staying empty.
    QTest::newRow("route interface has no address")
        << "" << QList<Ipv4Interface> { { "wlan0", "192.168.1.20", true, false } } << "192.168.1.20";
    // The table writes addresses in hexadecimal with the bytes reversed: 0000000A is 10.0.0.0. A
    // destination other than 0 is no default route, so the list decides: lo is loopback, tun0 is
    // down, wlan0 is taken.
    QTest::newRow("no default route: first up non-loopback")
        << header + "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        << QList<Ipv4Interface> { { "lo", "127.0.0.1", true, true }, { "tun0", "10.8.0.2", false, false },
               { "wlan0", "192.168.1.20", true, false } }
        << "192.168.1.20";
    // Loopback is no address to show, even when nothing else is left.
    QTest::newRow("only loopback") << header << QList<Ipv4Interface> { { "lo", "127.0.0.1", true, true } } << "";
    // Lines with too few columns, or with nonsense in them, are passed over and must not stop the
    // fallback to the interface list.
    QTest::newRow("garbage route table") << QString("x\ny z\n\t\t\n0 0 0 0 0 0 0 0\n")
                                         << QList<Ipv4Interface> { { "eth1", "172.16.0.9", true, false } }
                                         << "172.16.0.9";
}

void TestLinuxPlatform::localAddress()
{
    QFETCH(QString, route);
    QFETCH(QList<Ipv4Interface>, interfaces);
    QFETCH(QString, expected);
    LinuxRoots roots = fixtureRoots(m_data);
    // The file is closed at the end of this block, before the source below is created; its text
    // would otherwise not be sure to have reached the disk.
    if (!route.isEmpty()) {
        roots.proc = m_dir.filePath(QStringLiteral("route-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(roots.proc + QStringLiteral("/net")));
        QFile file(roots.proc + QStringLiteral("/net/route"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(route.toUtf8());
    }
    // The list is captured by value, so the function can be called at any time during the life of
    // the object.
    LinuxSystemInfo info(roots, [interfaces] { return interfaces; });
    QCOMPARE(info.localIPv4(), expected);
}

// One scan of the fixture, then each process is looked up by its number. Together they cover where
// a command comes from (the program link, the command line or the process name) and when a process
// is given an application.
void TestLinuxPlatform::fixtureProcesses()
{
    auto entries = std::make_shared<AppEntryIndex>(
        QStringList { m_data + QStringLiteral("/share") }, QStringList { m_dir.filePath(QStringLiteral("no-bin")) });
    LinuxProcessSource source(m_data + QStringLiteral("/proc"), entries);
    const auto scanned = source.scan();
    QVERIFY(scanned);
    const QList<ProcessSample>& samples = *scanned;

    // truncated stat (300), vanished process (400) and the non-numeric folder are skipped
    QVERIFY(!findPid(samples, 300));
    QVERIFY(!findPid(samples, 400));
    // The ten are 100, 200, 500, 600, 700, 800, 900, 1000, 1100 and 1200; each of them is checked
    // below.
    QCOMPARE(samples.size(), 10);

    // stat counts resident memory in pages, whose size depends on the machine. With pages of 4 KiB
    // the 1200 pages of process 100 are 4800 KiB.
    const long page = sysconf(_SC_PAGESIZE) / 1024;
    const ProcessSample* bash = findPid(samples, 100);
    QVERIFY(bash);
    QCOMPARE(bash->command, QStringLiteral("/usr/bin/bash"));
    QCOMPARE(bash->rssKiB, double(1200 * page));
    QCOMPARE(bash->startTime, quint64(5000));
    QCOMPARE(bash->uid, quint32(1000));
    QCOMPARE(bash->cpu, 0.0); // no earlier scan
    // a shell with a terminal inside the terminal's unit belongs to no application
    QVERIFY(!bash->appName);

    // a name with blanks, ')' and a line break; stat is read after the last ')'
    const ProcessSample* web = findPid(samples, 200);
    QVERIFY(web);
    QCOMPARE(web->command, QStringLiteral("/opt/example/editor"));
    QCOMPARE(web->startTime, quint64(6000));
    QCOMPARE(web->rssKiB, double(25600 * page));
    QCOMPARE(web->appName.value_or(QString()), QStringLiteral("Example Editor"));
    QCOMPARE(
        web->appPath.value_or(QString()), m_data + QStringLiteral("/share/applications/org.example.Editor.desktop"));

    // found by its executable against Exec (after the env prefix)
    const ProcessSample* editor = findPid(samples, 500);
    QVERIFY(editor);
    QCOMPARE(editor->appName.value_or(QString()), QStringLiteral("Example Editor"));

    // A kernel thread runs no program file, so its name stands in for the command, and no
    // application can be found for it.
    const ProcessSample* kworker = findPid(samples, 600);
    QVERIFY(kworker);
    QCOMPARE(kworker->command, QStringLiteral("kworker"));
    QVERIFY(!kworker->appName);

    const ProcessSample* tool = findPid(samples, 700);
    QVERIFY(tool);
    QCOMPARE(tool->command, QStringLiteral("/opt/tool/bin/tool"));
    QVERIFY(!tool->appName); // its entry is NoDisplay

    // run from a memory file: the command line names the program
    const ProcessSample* runner = findPid(samples, 1100);
    QVERIFY(runner);
    QCOMPARE(runner->command, QStringLiteral("/usr/libexec/runner"));
    // exec of a memory file names the process after the file; its command line still names the program
    const ProcessSample* sealed = findPid(samples, 1200);
    QVERIFY(sealed);
    QCOMPARE(sealed->command, QStringLiteral("line_io/binary_backend"));

    // Here the command is a bare name without a path, and the owner is root.
    const ProcessSample* sshd = findPid(samples, 800);
    QVERIFY(sshd);
    QCOMPARE(sshd->command, QStringLiteral("sshd"));
    QCOMPARE(sshd->uid, quint32(0));

    const ProcessSample* shell = findPid(samples, 900);
    QVERIFY(shell);
    QVERIFY(!shell->appName); // a session component, although an entry names it

    // Seen beside process 100 above: the terminal itself gets the application's name, the shell
    // running in it doesn't.
    const ProcessSample* term = findPid(samples, 1000);
    QVERIFY(term);
    QCOMPARE(term->appName.value_or(QString()), QStringLiteral("Terminal"));

    // list() gives the same processes without processor figures
    const auto listed = source.list();
    QVERIFY(listed);
    QCOMPARE(listed->size(), samples.size());
}

// The shares depend on the time between the scans, which the source measures for itself. Clock
// readings just before and after each scan bound that time, and the expected share is checked
// against both bounds.
void TestLinuxPlatform::processorShareBetweenScans()
{
    const QString proc = m_dir.filePath(QStringLiteral("cpu-proc"));
    // The case rewrites and removes files, so it works on a copy and leaves the fixture alone.
    QVERIFY(copyTree(m_data + QStringLiteral("/proc"), proc));
    LinuxProcessSource source(proc, nullptr);

    const double t0 = bootSeconds();
    QVERIFY(source.scan());
    const double t1 = bootSeconds();
    QThread::msleep(200);

    // 100 ticks more for process 100; process 500 restarted under the same pid; 700 ended
    const long hz = sysconf(_SC_CLK_TCK);
    // Truncating keeps the same file on disk. The source holds stat files open between scans, and
    // a new file put in the old one's place would leave it reading the old text.
    auto rewrite = [&](const QString& pid, const QByteArray& stat) {
        QFile file(proc + QLatin1Char('/') + pid + QStringLiteral("/stat"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stat);
    };
    // 330 + 70 ticks of user and system time. The start time stays at 5000, which marks it as the
    // same process as in the first scan.
    rewrite(QStringLiteral("100"),
        "100 (bash) S 1 100 100 34816 100 4194304 10 0 0 0 330 70 0 0 20 0 1 0 5000 10000000 1200 0\n");
    // One tick or so after the first scan ended: with t1 at 1000 seconds and 100 ticks a second it
    // is 100001. The different start time is what tells the new process from the old one with the
    // same number.
    const unsigned long long restartedAt = (unsigned long long)(t1 * double(hz)) + 1;
    rewrite(QStringLiteral("500"),
        QByteArray("500 (editor) S 1 500 500 0 -1 4194304 10 0 0 0 7 3 0 0 20 0 30 0 ")
            + QByteArray::number(restartedAt) + " 10000000 51200 0\n");
    QVERIFY(QDir(proc + QStringLiteral("/700")).removeRecursively());
    // the program of 1000 changes, but a process keeps what was found when it was first seen
    QVERIFY(QFile::remove(proc + QStringLiteral("/1000/exe")));

    const double t2 = bootSeconds();
    const auto second = source.scan();
    const double t3 = bootSeconds();
    QVERIFY(second);
    // The source took its time somewhere inside each scan, so the interval is at least from the
    // end of the first scan to the start of the second, and at most from the start of the first to
    // the end of the second.
    const double shortest = t2 - t1, longest = t3 - t0;

    const ProcessSample* bash = findPid(*second, 100);
    QVERIFY(bash);
    // In percent times seconds: at 100 ticks a second, 100 ticks give 100, and over about 0.2
    // seconds a share near 500. The share is therefore not cut at 100.
    const double ticksShare = 100.0 / double(hz) * 100.0;
    QVERIFY2(bash->cpu >= ticksShare / longest - 1e-9 && bash->cpu <= ticksShare / shortest + 1e-9,
        qPrintable(QString::number(bash->cpu)));

    // Subtracting the old process's ticks from the new one's would be meaningless. The 7 + 3 = 10
    // ticks count in full, a share near 50 over 0.2 seconds at 100 ticks a second.
    const ProcessSample* restarted = findPid(*second, 500);
    QVERIFY(restarted);
    QCOMPARE(restarted->startTime, quint64(restartedAt));
    // a new process counts all its time since it started within the interval
    const double newShare = 10.0 / double(hz) * 100.0;
    QVERIFY2(restarted->cpu >= newShare / longest - 1e-9 && restarted->cpu <= newShare / shortest + 1e-9,
        qPrintable(QString::number(restarted->cpu)));

    QVERIFY(!findPid(*second, 700));
    const ProcessSample* term = findPid(*second, 1000);
    QVERIFY(term);
    // The link to the program is gone by now, so this path can only have been remembered from the
    // first scan.
    QCOMPARE(term->command, QStringLiteral("/usr/bin/example-term"));
    QCOMPARE(findPid(*second, 200)->cpu, 0.0); // unchanged counters
}

// An exec replaces the program but keeps the process number and start time, so neither can tell
// the source that a remembered command is out of date. This case covers an exec that changes the
// process name.
void TestLinuxPlatform::execGivesNewName()
{
    // a wrapper that execs once told to: caught before the exec, listed after it
    LinuxProcessSource source(QStringLiteral("/proc"), nullptr, 0);
    QProcess wrapper;
    // The shell waits in "read" until a line arrives, so the first scan is sure to meet the shell
    // and not sleep.
    wrapper.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("read go; exec sleep 30") });
    QVERIFY(wrapper.waitForStarted());
    const qint32 pid = qint32(wrapper.processId());
    const QString comm = QStringLiteral("/proc/%1/comm").arg(pid);

    const auto before = source.scan();
    QVERIFY(before);
    const ProcessSample* shell = findPid(*before, pid);
    QVERIFY(shell);
    QVERIFY2(!shell->command.endsWith(QLatin1String("/sleep")), qPrintable(shell->command));

    wrapper.write("go\n");
    // The exec happens some time after the write. Waiting for the kernel's own name to change
    // makes sure the next scan comes after it.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(comm).trimmed(), QByteArray("sleep"), 5000);
    const auto after = source.scan();
    // Ended before the checks, since a failing one leaves the function at once. The list was
    // already taken, so this doesn't affect it.
    wrapper.kill();
    wrapper.waitForFinished();
    QVERIFY(after);
    const ProcessSample* sleeper = findPid(*after, pid);
    QVERIFY(sleeper);
    // The same start time shows that this is the process seen before and not another one that was
    // given its number.
    QCOMPARE(sleeper->startTime, shell->startTime);
    QVERIFY2(sleeper->command.endsWith(QLatin1String("/sleep")), qPrintable(sleeper->command));
    // and the row carries the new name, not the shell's
    const QList<ProcRow> rows = groupProcessRows({ *sleeper }, {});
    QCOMPARE(rows.value(0).name, QStringLiteral("sleep"));
}

// The harder half of execGivesNewName(): with the same name before and after, the link to the
// program is what gives the change away.
void TestLinuxPlatform::execKeepingTheNameGivesNewProgram()
{
    // a launcher script that execs the program it is named after: the stat name is the same
    // before and after ("zvsame"), only the program changes (from the script's interpreter)
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The two files need the same file name, since the kernel names a process after the file it
    // runs, and a script after the script. The name is also short enough for the kernel to keep
    // whole; it cuts names after 15 characters.
    const QString program = dir.filePath(QStringLiteral("lib/zvsame"));
    const QString launcher = dir.filePath(QStringLiteral("bin/zvsame"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("lib"))) && QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile script(launcher);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nread go\nexec " + QFile::encodeName(program) + " 30\n");
    // Linux refuses to run a file that is still open for writing, and closing also brings the text
    // to the disk.
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    LinuxProcessSource source(QStringLiteral("/proc"), nullptr, 0);
    QProcess wrapper;
    wrapper.start(launcher, {});
    QVERIFY(wrapper.waitForStarted());
    // The process must stay alive through all three scans, so it is ended by a guard, which also
    // acts when a check fails midway.
    auto stop = qScopeGuard([&] {
        wrapper.kill();
        wrapper.waitForFinished();
    });
    const qint32 pid = qint32(wrapper.processId());
    const QString comm = QStringLiteral("/proc/%1/comm").arg(pid);
    // Until the kernel shows the script's name, the process may still be on its way into the
    // script, and its link would not yet name the interpreter.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(comm).trimmed(), QByteArray("zvsame"), 5000);
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    // Asked of the running process because /bin/sh leads to different shells on different systems.
    const QString interpreter = QFileInfo(exe).symLinkTarget();

    const auto before = source.scan();
    QVERIFY(before);
    const ProcessSample* launching = findPid(*before, pid);
    QVERIFY(launching);
    QCOMPARE(launching->command, interpreter);

    wrapper.write("go\n");
    // The name can't serve as the signal this time, as it doesn't change; the link is watched
    // instead.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(exe).symLinkTarget(), program, 5000);
    // Confirms what the case is built on: the name is the same although the program changed.
    QCOMPARE(readFile(comm).trimmed(), QByteArray("zvsame"));
    const auto after = source.scan();
    QVERIFY(after);
    const ProcessSample* running = findPid(*after, pid);
    QVERIFY(running);
    QCOMPARE(running->startTime, launching->startTime);
    QCOMPARE(running->command, program);
    // and it stays named so on the next scans
    const auto later = source.scan();
    QVERIFY(later);
    QCOMPARE(findPid(*later, pid)->command, program);
}

// Resident memory comes from stat when it has the field, otherwise from the second field of statm.
// The two files give different numbers in these rows, so the result shows which one was read.
void TestLinuxPlatform::residentMemory_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<QByteArray>("statm"); // empty: no statm file
    QTest::addColumn<qint64>("pages"); // -1: the process is not listed
    // Ends with field 22, the start time. The rows add the fields after it: the virtual size, then
    // the resident pages.
    const QByteArray head = "42 (proc) S 1 42 42 0 -1 4194304 10 0 0 0 5 5 0 0 20 0 1 0 100";
    // The field after the pages is 2^64 - 1, too large for a signed number; it must not spoil the
    // line.
    QTest::newRow("rss from stat, statm gone") << head + " 10000000 777 18446744073709551615 1 1\n"
                                               << QByteArray() << qint64(777);
    QTest::newRow("stat wins over a statm that moved on") << head + " 10000000 777 0\n"
                                                          << QByteArray("2000 900 10 1 0 50 0\n") << qint64(777);
    QTest::newRow("stat ends at starttime: statm") << head + "\n"
                                                   << QByteArray("2000 900 10 1 0 50 0\n") << qint64(900);
    QTest::newRow("stat ends at vsize: statm") << head + " 10000000\n"
                                               << QByteArray("2000 901 10 1 0 50 0\n") << qint64(901);
    // With neither figure to be had the process is still listed, with 0 pages.
    QTest::newRow("stat ends at starttime, no statm") << head << QByteArray() << qint64(0);
    QTest::newRow("rss not a number: statm") << head + " 10000000 x 0\n"
                                             << QByteArray("2000 902 0 0 0 0 0\n") << qint64(902);
    // Without a start time a process can't be told from a later one with the same number, so it
    // isn't listed at all.
    QTest::newRow("stat cut before starttime")
        << QByteArray("42 (proc) S 1 42 42 0 -1 4194304 10") << QByteArray() << qint64(-1);
}

// Writes a tree with the single process 42 and scans it twice, so that a file just opened and a
// file kept open give the same result.
void TestLinuxPlatform::residentMemory()
{
    QFETCH(QByteArray, stat);
    QFETCH(QByteArray, statm);
    QFETCH(qint64, pages);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString proc = m_dir.filePath(QStringLiteral("rss-") + tag);
    QVERIFY(QDir().mkpath(proc + QStringLiteral("/42")));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(proc + QStringLiteral("/42/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("stat"), stat);
    // An empty column means there is no statm file at all, which is not the same as an empty one.
    if (!statm.isEmpty())
        write(QStringLiteral("statm"), statm);

    LinuxProcessSource source(proc, nullptr);
    const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
    // the first scan opens the file, the second reads the kept one again
    for (int scan = 0; scan < 2; ++scan) {
        const auto samples = source.scan();
        QVERIFY(samples);
        const ProcessSample* sample = findPid(*samples, 42);
        // The row must fail on both scans; the figures below don't exist for a process that isn't
        // listed.
        if (pages < 0) {
            QVERIFY(!sample);
            continue;
        }
        QVERIFY(sample);
        // 777 pages of 4 KiB are 3108 KiB.
        QCOMPARE(sample->rssKiB, double(pages * pageKiB));
        QCOMPARE(sample->startTime, quint64(100));
    }
}

// The source trades descriptors for speed: it keeps one file open per listed process. This case
// holds it to exactly one, and to giving it back when the process ends or the source goes.
void TestLinuxPlatform::oneKeptFilePerProcess()
{
    // Whatever the listing itself adds is in each count alike and cancels out, as only differences
    // are compared.
    auto openFiles = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    };
    const QString proc = m_dir.filePath(QStringLiteral("kept-proc"));
    QVERIFY(copyTree(m_data + QStringLiteral("/proc"), proc));
    const qsizetype before = openFiles();
    {
        LinuxProcessSource source(proc, nullptr);
        const auto first = source.scan();
        QVERIFY(first);
        const qsizetype listed = first->size();
        // only stat stays open: statm would double the descriptors and the reads of every pass
        QCOMPARE(openFiles() - before, listed);
        // The second scan must read through the kept files and not open new ones beside them.
        const auto second = source.scan();
        QVERIFY(second);
        QCOMPARE(second->size(), listed);
        QCOMPARE(openFiles() - before, listed);
        // an ended process gives its file back
        QVERIFY(QDir(proc + QStringLiteral("/700")).removeRecursively());
        const auto third = source.scan();
        QVERIFY(third);
        QCOMPARE(third->size(), listed - 1);
        QCOMPARE(openFiles() - before, listed - 1);
    }
    // The source was destroyed at the end of the block above, so the count must be back where it
    // began.
    QCOMPARE(openFiles(), before);
}

namespace {

// Needs a free descriptor itself to list the folder, so after DescriptorGuard::exhaust() it may be
// called only once release() has run.
int openFileCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// A /proc tree of processes first..last: process N is named "pN", has N ticks and N resident
// pages; one listed directory has no stat (the process ended between the listing and the read).
bool writeProcesses(const QString& proc, int first, int last)
{
    // With last below first nothing is written but the directory without stat; descriptorLimits()
    // relies on this when it adds 0 processes.
    for (int pid = first; pid <= last; ++pid) {
        const QString dir = proc + QLatin1Char('/') + QString::number(pid);
        if (!QDir().mkpath(dir))
            return false;
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::WriteOnly))
            return false;
        // For process 100 this gives the name p100, 100 ticks, start time 1100 and 100 resident
        // pages. As each figure follows from the number, a line read from the wrong process shows.
        // The file is closed before the next is opened, so many processes cost no extra
        // descriptors.
        stat.write(QStringLiteral("%1 (p%1) S 1 %1 %1 0 -1 4194304 10 0 0 0 %1 0 0 0 20 0 1 0 %2 10000000 %1 0\n")
                       .arg(pid)
                       .arg(1000 + pid)
                       .toLatin1());
    }
    // mkpath() also succeeds when the directory is already there, so the function can be called
    // again on the same tree.
    return QDir().mkpath(proc + QStringLiteral("/99999"));
}

// Restores the descriptor limit, and closes the descriptors a case used up.
struct DescriptorGuard
{
    // Read once by the constructor, so the guard has to be created before anything changes the
    // limit.
    rlimit saved {};
    QList<int> fillers;
    DescriptorGuard() { ::getrlimit(RLIMIT_NOFILE, &saved); }
    ~DescriptorGuard()
    {
        release();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    // Lowers or raises the soft limit alone and never above the hard one. The hard limit is left
    // as it was, because a process without privileges could not raise it again and the destructor
    // could not restore it.
    bool setSoft(rlim_t soft)
    {
        rlimit limit = saved;
        limit.rlim_cur = std::min(soft, saved.rlim_max);
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }
    // takes every free descriptor but `spare`
    void exhaust(int spare)
    {
        // Opens /dev/null until the system refuses, then closes the last `spare` of them: with 2,
        // exactly two more files can be opened. O_CLOEXEC keeps them out of processes started
        // meanwhile.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.append(fd);
        for (int i = 0; i < spare && !fillers.isEmpty(); ++i)
            ::close(fillers.takeLast());
    }
    // Emptying the list lets it be called more than once. Otherwise the destructor would close the
    // same numbers again, which may belong to other files by then.
    void release()
    {
        for (int fd : std::as_const(fillers))
            ::close(fd);
        fillers.clear();
    }
};

} // namespace

void TestLinuxPlatform::kernelThreadRunTime_data()
{
    // the kernel thread 600 of the fixture has run 30 ticks (300 ms); between two scans its stat
    // gains 100 ticks (1 s) and its schedstat, when it has one, 200 ms
    QTest::addColumn<QByteArray>("schedstat"); // empty: no such file
    QTest::addColumn<QByteArray>("schedstatLater");
    QTest::addColumn<double>("runSeconds"); // the run time the second scan must see
    // The first figure is the run time in nanoseconds: 500000000 - 300000000 is 0.2 seconds. stat
    // would say 1 second, so the result shows which file was used.
    QTest::newRow("run time from schedstat")
        << QByteArray("300000000 1000 7\n") << QByteArray("500000000 2000 9\n") << 0.2;
    // A file of zeros must count as no file. Taken at its word it would make every kernel thread
    // look idle; the 100 ticks of stat are used instead.
    QTest::newRow("scheduler statistics off: zeros") << QByteArray("0 0 0\n") << QByteArray("0 0 0\n") << 1.0;
    QTest::newRow("no schedstat") << QByteArray() << QByteArray() << 1.0;
    QTest::newRow("schedstat not a number") << QByteArray("x\n") << QByteArray("x\n") << 1.0;
}

// Like processorShareBetweenScans(), with the same bounds on the interval, but for a kernel
// thread, whose run time may come from schedstat.
void TestLinuxPlatform::kernelThreadRunTime()
{
    QFETCH(QByteArray, schedstat);
    QFETCH(QByteArray, schedstatLater);
    QFETCH(double, runSeconds);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString proc = m_dir.filePath(QStringLiteral("kthread-") + tag);
    QVERIFY(copyTree(m_data + QStringLiteral("/proc"), proc));
    // rewritten in place: the source keeps these files open
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(proc + QStringLiteral("/600/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    if (!schedstat.isEmpty())
        write(QStringLiteral("schedstat"), schedstat);

    const qsizetype filesBefore = openFileCount();
    LinuxProcessSource source(proc, nullptr);
    const double t0 = bootSeconds();
    const auto first = source.scan();
    const double t1 = bootSeconds();
    QVERIFY(first);
    QThread::msleep(200);
    // System time goes from 30 to 130 ticks while the start time stays 12. The flags, 69238880,
    // are 0x04208060 and hold the bit 0x00200000, which marks a kernel thread.
    write(
        QStringLiteral("stat"), "600 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0 0 0 0 130 0 0 20 0 1 0 12 0 0 0\n");
    if (!schedstat.isEmpty())
        write(QStringLiteral("schedstat"), schedstatLater);
    const double t2 = bootSeconds();
    const auto second = source.scan();
    const double t3 = bootSeconds();
    QVERIFY(second);

    const ProcessSample* kworker = findPid(*second, 600);
    QVERIFY(kworker);
    // What follows the slash in "kworker/0:1-events" is dropped from the name.
    QCOMPARE(kworker->command, QStringLiteral("kworker"));
    QCOMPARE(kworker->startTime, quint64(12));
    // Kernel threads have no memory of their own in user space.
    QCOMPARE(kworker->rssKiB, 0.0);
    const double shortest = t2 - t1, longest = t3 - t0;
    // Over about 0.2 seconds a run time of 0.2 gives a share near 100, and one of 1.0 a share near
    // 500.
    QVERIFY2(kworker->cpu >= runSeconds * 100 / longest - 1e-9 && kworker->cpu <= runSeconds * 100 / shortest + 1e-9,
        qPrintable(QString::number(kworker->cpu)));
    // still one kept file per process, whichever it is
    QCOMPARE(openFileCount() - filesBefore, second->size());
}

void TestLinuxPlatform::kernelThreadsOnThisMachine()
{
    // every kernel thread listed by one scan is listed by the next ones (a kept schedstat reads
    // on), and the kept files of the kernel threads are their schedstat files
    QFile kthreadd(QStringLiteral("/proc/2/stat"));
    if (!kthreadd.open(QIODevice::ReadOnly) || !kthreadd.readAll().contains("(kthreadd)"))
        QSKIP("no kernel threads in sight (a process namespace of its own)");
    LinuxProcessSource source(QStringLiteral("/proc"), nullptr, 0);
    // Grows from scan to scan. It is empty in the first round, so the check for lost threads
    // starts with the second.
    QSet<qint32> kernelThreads;
    for (int scan = 0; scan < 3; ++scan) {
        const auto samples = source.scan();
        QVERIFY(samples);
        QSet<qint32> listed;
        for (const ProcessSample& s : *samples)
            listed.insert(s.pid);
        for (const qint32 pid : std::as_const(kernelThreads)) {
            // a kernel thread may end (a worker the kernel no longer needs): then its directory goes
            if (!listed.contains(pid))
                QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1/stat").arg(pid)), qPrintable(QString::number(pid)));
        }
        for (const ProcessSample& s : *samples) {
            // Read after the scan, so the process may have ended since; an empty result is then
            // skipped and no failure.
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(s.pid));
            if (stat.isEmpty())
                continue;
            // The name may hold blanks and brackets, so the fields are counted from the last ')'.
            // The first one after it is the state, which puts the flags at index 6.
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.value(6).toULongLong() & 0x00200000) {
                kernelThreads.insert(s.pid);
                QCOMPARE(s.rssKiB, 0.0);
                // A share counts one processor as 100, so the most possible is 100 for each
                // processor; the 1 allows for rounding.
                QVERIFY(s.cpu >= 0 && s.cpu <= 100.0 * QThread::idealThreadCount() + 1);
            }
        }
        QThread::msleep(100);
    }
    QVERIFY(kernelThreads.contains(2));
    int keptSchedstat = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Each entry links to the file it has open, so the end of the link's target tells a schedstat
    // from a stat. A match adds 1.
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        keptSchedstat += QFile::symLinkTarget(fds.filePath(fd)).endsWith(QLatin1String("/schedstat"));
    // A kernel built without this file can have none kept. Otherwise half is asked for, as the set
    // may still hold threads that ended during the scans.
    if (!QFile::exists(QStringLiteral("/proc/self/schedstat")))
        QCOMPARE(keptSchedstat, 0);
    else
        QVERIFY2(keptSchedstat >= kernelThreads.size() / 2, qPrintable(QString::number(keptSchedstat)));
}

// What the source does when descriptors are short: keep fewer files, give kept ones back, or
// report that it can't list. No row accepts a list with processes missing.
void TestLinuxPlatform::descriptorLimits_data()
{
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("softLimit"); // 0: leave it; otherwise the open descriptors plus this
    QTest::addColumn<int>("spareAfterFirst"); // -1: none taken; else the free descriptors left after the first scan
    QTest::addColumn<int>("added"); // processes started after the first scan
    QTest::addColumn<bool>("secondListed");
    QTest::addColumn<int>("keptAfterFirst"); // -1: not checked
    QTest::newRow("desktop limit keeps every file") << 400 << 1024 << -1 << 0 << true << 400;
    // With only 12 more descriptors allowed, 60 processes can't each keep a file. All must be
    // listed nevertheless, also the 5 that are added later.
    QTest::newRow("tiny limit reads the rest without keeping") << 60 << 12 << -1 << 5 << true << -1;
    // After the first scan 60 files are kept and nothing is free, so even the process folder can
    // be opened only after a kept file is closed.
    QTest::newRow("descriptors run out: kept ones given back") << 60 << 0 << 0 << 5 << true << 60;
    // -2 is no count but selects the separate branch in descriptorLimits() that tests a new
    // source, which has no kept files to give back.
    QTest::newRow("none left at all: no list rather than a wrong one") << 60 << 0 << -2 << 0 << true << 60;
}

// Goes through one source's life: a full scan, more processes and fewer descriptors, a second
// scan, and a third after the descriptors are back. The row decides which steps apply.
void TestLinuxPlatform::descriptorLimits()
{
    QFETCH(int, processes);
    QFETCH(int, softLimit);
    QFETCH(int, spareAfterFirst);
    QFETCH(int, added);
    QFETCH(bool, secondListed);
    QFETCH(int, keptAfterFirst);
    const QString tag = QString::fromLatin1(QTest::currentDataTag())
                            .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
    const QString proc = m_dir.filePath(QStringLiteral("fds-") + tag);
    // Both ends are included: 60 processes are 100 to 159, and the ones added later go on from
    // 160.
    QVERIFY(writeProcesses(proc, 100, 100 + processes - 1));

    // Declared outside the source's block, so the limit is put back last, and also when a check
    // leaves the function early.
    DescriptorGuard guard;
    const int before = openFileCount();
    if (softLimit > 0) {
        // a desktop's usual limit, or a handful of descriptors beyond what is open
        const rlim_t soft = rlim_t(softLimit >= 1024 ? softLimit : before + softLimit);
        if (guard.saved.rlim_max < soft)
            QSKIP("the hard descriptor limit is below the case's soft limit");
        QVERIFY(guard.setSoft(soft));
    }
    const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
    // The exact count also proves that the directory without stat was skipped. For process 100 the
    // figures are p100, 100 pages and start time 1100. A failing check leaves this function only,
    // not the case.
    auto check = [&](const std::optional<QList<ProcessSample>>& samples, int count) {
        QVERIFY(samples);
        QCOMPARE(samples->size(), qsizetype(count));
        for (const ProcessSample& sample : *samples) {
            QCOMPARE(sample.command, QStringLiteral("p%1").arg(sample.pid));
            QCOMPARE(sample.rssKiB, double(sample.pid * pageKiB));
            QCOMPARE(sample.startTime, quint64(1000 + sample.pid));
        }
    };

    {
        LinuxProcessSource source(proc, nullptr, 0);
        check(source.scan(), processes);
        if (keptAfterFirst >= 0)
            QCOMPARE(openFileCount() - before, keptAfterFirst);

        // started while descriptors are still there to write their files with
        QVERIFY(writeProcesses(proc, 100 + processes, 100 + processes + added - 1));
        // The new source is created before the descriptors are taken, and two are left so that the
        // folder can be listed while its stat files can't be read. The failure must not last:
        // after release() the same object lists everything.
        if (spareAfterFirst == -2) {
            // a fresh source with only the descriptors for the folder: not one stat can be read
            guard.release();
            LinuxProcessSource fresh(proc, nullptr, 0);
            guard.exhaust(2);
            QVERIFY(!fresh.scan());
            guard.release();
            check(fresh.scan(), processes);
        } else if (spareAfterFirst >= 0) {
            guard.exhaust(spareAfterFirst);
        }
        const auto second = source.scan();
        // Whether there is a list comes first; its contents are compared only when one is
        // expected.
        QCOMPARE(bool(second), secondListed);
        if (secondListed)
            check(second, processes + added);
        guard.release();
        // and once descriptors are back, everything is read again
        check(source.scan(), processes + added);
    }
    // every kept file is closed with the source
    QCOMPARE(openFileCount(), before);
}

// Each row is the text of a process's cgroup file and the application id in its unit name. Units
// that don't begin with "app-" belong to no application.
void TestLinuxPlatform::appUnitFromCgroup_data()
{
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QString>("id"); // "" for none
    // The launcher in front ("gnome") and the number behind ("4242") are not part of the id.
    QTest::newRow("gnome scope") << QByteArray(
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4242.scope\n")
                                 << "org.gnome.Terminal";
    // systemd writes a dash inside a name as \x2d, because plain dashes separate the parts. It has
    // to be turned back after the split, or "esr" would be taken for a part of its own.
    QTest::newRow("escaped dash in the id")
        << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-77.scope\n")
        << "firefox-esr";
    // In a service the part after '@' tells instances apart and is dropped. Without a launcher the
    // id follows "app-" directly.
    QTest::newRow("kde service without launcher")
        << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.dolphin@a1b2.service\n")
        << "org.kde.dolphin";
    QTest::newRow("flatpak scope") << QByteArray(
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.gimp.GIMP-9.scope\n")
                                   << "org.gimp.GIMP";
    // The older layout has one line per hierarchy; the unit name stands in the systemd one, which
    // need not come first.
    QTest::newRow("cgroup v1 systemd line")
        << QByteArray("12:cpu:/\n1:name=systemd:/user.slice/user-1000.slice/app-xfce-mousepad-31.scope\n")
        << "mousepad";
    QTest::newRow("session scope") << QByteArray("0::/user.slice/user-1000.slice/session-2.scope\n") << "";
    QTest::newRow("system service") << QByteArray("0::/system.slice/ssh.service\n") << "";
    QTest::newRow("root") << QByteArray("0::/\n") << "";
    // "app-.scope" has the right shape but an empty id, which counts as none.
    QTest::newRow("garbage") << QByteArray("app-\n0::app-.scope\n:::\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestLinuxPlatform::appUnitFromCgroup()
{
    QFETCH(QByteArray, cgroup);
    QFETCH(QString, id);
    QCOMPARE(AppEntryIndex::appIdFromCgroup(cgroup).value_or(QString()), id);
}

// The program is the first word left once quotes, escapes, field codes and a leading env with its
// assignments are out of the way. The rows cover these one by one.
void TestLinuxPlatform::execProgram_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "firefox %u"
                           << "firefox";
    QTest::newRow("quoted path with a blank") << "\"/opt/My App/bin/app\" --new"
                                              << "/opt/My App/bin/app";
    QTest::newRow("env prefix") << "env GDK_BACKEND=x11 LANG=C /usr/bin/thing %F"
                                << "/usr/bin/thing";
    // The text is "/opt/a\"b" with its quotes; the escaped one belongs to the path and doesn't end
    // it.
    QTest::newRow("escaped quote") << "\"/opt/a\\\"b\""
                                   << "/opt/a\"b";
    QTest::newRow("empty") << ""
                           << "";
    // Nothing follows the assignment, so there is no program; "env" itself must not be returned.
    QTest::newRow("env alone") << "env A=1"
                               << "";
    // env is recognised by its path as well, and its options are skipped like the assignments.
    QTest::newRow("env by full path") << "/usr/bin/env -i A=1 /opt/x/run"
                                      << "/opt/x/run";
    QTest::newRow("env in /bin") << "/bin/env A=1 prog --y"
                                 << "prog";
    QTest::newRow("field code first is no program") << "%U prog"
                                                    << "prog";
    QTest::newRow("escaped blank outside quotes") << "/opt/my\\ app/run"
                                                  << "/opt/my app/run";
}

void TestLinuxPlatform::execProgram()
{
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QCOMPARE(DesktopEntryFile::execProgram(exec), program);
}

// The full argument list, with nothing left to fill the field codes, as no files or addresses are
// passed.
void TestLinuxPlatform::execArguments_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("field codes dropped") << "app %U --new-window %f" << QStringList { "app", "--new-window" };
    QTest::newRow("deprecated and icon codes dropped") << "app %i %c %k %d %D %n %N %v %m" << QStringList { "app" };
    // A code that stands alone takes its argument with it; a code within one leaves the rest, here
    // "--file=".
    QTest::newRow("code inside an argument") << "app --file=%f" << QStringList { "app", "--file=" };
    QTest::newRow("literal percent") << "printf 100%%" << QStringList { "printf", "100%" };
    // The percent sign is followed by the closing quote, which is no field code, so it stays.
    QTest::newRow("percent kept inside quotes") << "sh -c \"echo 50%\"" << QStringList { "sh", "-c", "echo 50%" };
    // Quotes make an argument even with nothing inside, unlike a field code, which vanishes.
    QTest::newRow("empty quoted argument kept") << "app \"\" x" << QStringList { "app", "", "x" };
    QTest::newRow("escapes inside quotes")
        << "sh -c \"echo \\$HOME \\\"q\\\"\"" << QStringList { "sh", "-c", "echo $HOME \"q\"" };
    QTest::newRow("runs of blanks") << "  a \t b  " << QStringList { "a", "b" };
    // A missing closing quote is tolerated: the argument runs to the end of the text.
    QTest::newRow("unterminated quote") << "app \"half open" << QStringList { "app", "half open" };
}

void TestLinuxPlatform::execArguments()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    QCOMPARE(DesktopEntryFile::execArguments(exec), arguments);
}

// Each row is the text of an entry file, a locale, and what parse() must find. The first five
// share one text and differ in the locale, which brings out the order in which translations are
// tried.
void TestLinuxPlatform::entryKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("localizedName");
    QTest::addColumn<QString>("exec");
    QTest::addColumn<bool>("application");

    const QByteArray names = "[Desktop Entry]\nType=Application\nExec=viewer\nName=Viewer\nName[sr]=Pregled\n"
                             "Name[sr@latin]=Pregled lat\nName[sr_RS]=Pregled RS\nName[sr_RS@latin]=Pregled RS lat\n";
    // The encoding is cut out of the middle, which leaves sr_RS@latin, the most exact key. After
    // it come country alone, language with modifier, language alone and finally the plain name.
    QTest::newRow("country and modifier") << names << "sr_RS.UTF-8@latin"
                                          << "Viewer"
                                          << "Pregled RS lat"
                                          << "viewer" << true;
    QTest::newRow("country without modifier") << names << "sr_RS"
                                              << "Viewer"
                                              << "Pregled RS"
                                              << "viewer" << true;
    // There is no key for the country ME, so the next match is the language with its modifier,
    // ahead of the language alone.
    QTest::newRow("language and modifier") << names << "sr_ME@latin"
                                           << "Viewer"
                                           << "Pregled lat"
                                           << "viewer" << true;
    QTest::newRow("language only, encoding ignored") << names << "sr.UTF-8"
                                                     << "Viewer"
                                                     << "Pregled"
                                                     << "viewer" << true;
    QTest::newRow("unknown language falls back") << names << "de_DE"
                                                 << "Viewer"
                                                 << "Viewer"
                                                 << "viewer" << true;
    // An empty translation counts as absent, and the search goes on to the next key, not straight
    // to the plain name. The entry has no Exec and is an application all the same.
    QTest::newRow("empty translation falls back")
        << QByteArray("[Desktop Entry]\nType=Application\nName=Files\nName[es_ES]=\nName[es]=Archivos\n") << "es_ES"
        << "Files"
        << "Archivos"
        << "" << true;
    // parse() undoes one level of escapes: \s becomes a blank, and the four backslashes in Exec
    // become two. The second level belongs to the quoting and is left for execArguments().
    QTest::newRow("string escapes") << QByteArray(
        "[Desktop Entry]\nType=Application\nName=Two\\sWords\\\\\nExec=\"/opt/a\\\\\\\\b\"\n")
                                    << "C"
                                    << "Two Words\\"
                                    << "Two Words\\"
                                    << "\"/opt/a\\\\b\"" << true;
    QTest::newRow("CRLF lines and blanks around =")
        << QByteArray("[Desktop Entry]\r\nType = Application\r\nName = Spaced\r\nExec = run\r\n") << "C"
        << "Spaced"
        << "Spaced"
        << "run" << true;
    // Keys count only within the main group, although the later group repeats Name and Exec.
    QTest::newRow("actions do not override the entry")
        << QByteArray("[Desktop Entry]\nType=Application\nName=Main\nExec=main\n[Desktop Action x]\nName=X\nExec=x\n")
        << "C"
        << "Main"
        << "Main"
        << "main" << true;
    // The stray name is ignored, which leaves the entry without one, and an entry without a name
    // is no application despite its type.
    QTest::newRow("keys before any group are ignored")
        << QByteArray("Name=Stray\n[Desktop Entry]\nType=Application\nExec=y\n") << "C"
        << ""
        << ""
        << "y" << false;
    QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nName=H\nHidden=true\n") << "C"
                            << "H"
                            << "H"
                            << "" << false;
    QTest::newRow("link") << QByteArray("[Desktop Entry]\nType=Link\nName=L\nURL=x\n") << "C"
                          << "L"
                          << "L"
                          << "" << false;
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end.
    QTest::newRow("binary garbage") << QByteArray("\0\xff\xfe[Desktop Entry\n=\n", 19) << "C"
                                    << ""
                                    << ""
                                    << "" << false;
}

void TestLinuxPlatform::entryKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, locale);
    QFETCH(QString, name);
    QFETCH(QString, localizedName);
    QFETCH(QString, exec);
    QFETCH(bool, application);
    const DesktopEntryFile entry = DesktopEntryFile::parse(text, locale);
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.localizedName, localizedName);
    QCOMPARE(entry.exec, exec);
    QCOMPARE(entry.isApplication(), application);
}

void TestLinuxPlatform::entryFlags()
{
    // The two halves of the group name are joined by the compiler into "[Desktop Entry]".
    const DesktopEntryFile flags = DesktopEntryFile::parse(
        "[Desktop "
        "Entry]\nType=Application\nName=F\nNoDisplay=true\nTerminal=true\nStartupWMClass=Fw\nTryExec=/opt/f\n");
    QVERIFY(flags.noDisplay);
    QVERIFY(flags.terminal);
    QVERIFY(!flags.hidden);
    QCOMPARE(flags.startupWMClass, QStringLiteral("Fw"));
    QCOMPARE(flags.tryExec, QStringLiteral("/opt/f"));
    // NoDisplay and Terminal don't stop an entry from being an application; AppEntryIndex leaves
    // such entries out when it searches by executable.
    QVERIFY(flags.isApplication());
}

// The same entry is written twice, once padded by a comment of 1 MiB. With the entry's own text
// the second file is a little over 1 MiB and must be refused whole, not read in part.
void TestLinuxPlatform::entryFileLimit()
{
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Big\nExec=big\n";
    const QString small = m_dir.filePath(QStringLiteral("small.desktop"));
    const QString big = m_dir.filePath(QStringLiteral("big.desktop"));
    for (const auto& [path, padding] : { std::pair { small, 0 }, std::pair { big, 1024 * 1024 } }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry + "# " + QByteArray(padding, 'x') + '\n');
    }
    QCOMPARE(DesktopEntryFile::read(small).value_or(DesktopEntryFile {}).name, QStringLiteral("Big"));
    QVERIFY(!DesktopEntryFile::read(big));
    QVERIFY(!DesktopEntryFile::read(m_dir.filePath(QStringLiteral("missing.desktop"))));
}

// What the index finds by path and by id. The folders are given in order of precedence, the user's
// before the shared one.
void TestLinuxPlatform::entriesByExecutable()
{
    const QString local = m_dir.filePath(QStringLiteral("local-share"));
    QVERIFY(QDir().mkpath(local + QStringLiteral("/applications")));
    // an earlier folder's Hidden entry removes the same id further down
    QFile hidden(local + QStringLiteral("/applications/org.example.Term.desktop"));
    QVERIFY(hidden.open(QIODevice::WriteOnly));
    hidden.write("[Desktop Entry]\nType=Application\nName=Terminal\nExec=example-term\nHidden=true\n");
    hidden.close();

    AppEntryIndex index({ local, m_data + QStringLiteral("/share") }, {});
    QCOMPARE(index.byExecutable(QStringLiteral("/opt/example/editor")).value_or(AppEntry {}).name,
        QStringLiteral("Example Editor"));
    QVERIFY(!index.byExecutable(QStringLiteral("/usr/bin/example-term")));
    QVERIFY(!index.byId(QStringLiteral("org.example.Term")));
    QVERIFY(!index.byExecutable(QStringLiteral("/usr/bin/htop"))); // a terminal program
    QVERIFY(!index.byExecutable(QStringLiteral("/opt/tool/bin/tool"))); // not shown
    // An entry in a subfolder has the folder in its id, joined by a dash. The id is accepted with
    // its ".desktop" ending here and without it elsewhere.
    QCOMPARE(index.byId(QStringLiteral("sub-tool.desktop")).value_or(AppEntry {}).name, QStringLiteral("Tool"));
    QVERIFY(!index.byId(QStringLiteral("broken")));
    QVERIFY(!index.byExecutable(QString()));
}

void TestLinuxPlatform::entryLinks()
{
    // links to entry files are entries; links to folders (here "/" and a loop) are not walked
    const QString data = m_dir.filePath(QStringLiteral("linked-share"));
    const QString apps = data + QStringLiteral("/applications");
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(apps) && QDir().mkpath(elsewhere + QStringLiteral("/nested")));
    // The name serves for both Name and Exec, so the entry found tells which file it was read
    // from. Each file is closed when the function returns.
    auto write = [](const QString& path, const QByteArray& name) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/opt/" + name + "\n");
    };
    write(elsewhere + QStringLiteral("/real.desktop"), "Linked");
    write(elsewhere + QStringLiteral("/nested/hidden.desktop"), "Behind");
    write(apps + QStringLiteral("/plain.desktop"), "Plain");
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/real.desktop"), apps + QStringLiteral("/linked.desktop")));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/nested"), apps + QStringLiteral("/nested")));
    QVERIFY(QFile::link(QStringLiteral("/"), apps + QStringLiteral("/root")));
    // This folder contains itself, so a walk that follows it would never come to an end; the link
    // to "/" would lead through the whole file system.
    QVERIFY(QFile::link(apps, apps + QStringLiteral("/loop")));

    QStringList ids;
    // The order in which a folder lists its files is not fixed, so the ids are sorted before they
    // are compared.
    DesktopEntryFile::forEachFile(apps, [&](const QString& id, const QString&) { ids << id; });
    ids.sort();
    // The id comes from the link's own name, "linked", not from the file it leads to, "real".
    QCOMPARE(ids, (QStringList { QStringLiteral("linked.desktop"), QStringLiteral("plain.desktop") }));

    AppEntryIndex index({ data }, {});
    QCOMPARE(index.byId(QStringLiteral("linked")).value_or(AppEntry {}).name, QStringLiteral("Linked"));
    // This is the id the entry would have if the linked folder were walked.
    QVERIFY(!index.byId(QStringLiteral("nested-hidden")));
}

void TestLinuxPlatform::agreesWithThisMachine()
{
    LinuxSystemInfo info;

    // Memory use changes all the time, so the file is read before and after the call. The figure
    // must lie between the two readings, give or take 64 MiB.
    const QByteArray before = readFile(QStringLiteral("/proc/meminfo"));
    const auto used = info.usedMemoryBytes();
    const QByteArray after = readFile(QStringLiteral("/proc/meminfo"));
    QVERIFY(used);
    const auto usedOf
        = [](const QByteArray& m) { return double(meminfoKiB(m, "MemTotal") - meminfoKiB(m, "MemAvailable")) * 1024; };
    const double slack = 64.0 * 1024 * 1024;
    QVERIFY(double(*used) >= std::min(usedOf(before), usedOf(after)) - slack);
    QVERIFY(double(*used) <= std::max(usedOf(before), usedOf(after)) + slack);
    // The total doesn't move like the used memory, so it is compared exactly.
    QCOMPARE(info.physicalMemoryBytes(), quint64(meminfoKiB(before, "MemTotal")) * 1024);

    // The word struct is needed because a function has the same name; the empty braces set the
    // fields to zero.
    struct statvfs fs
    {
    };
    QCOMPARE(statvfs(QDir::homePath().toLocal8Bit().constData(), &fs), 0);
    const auto volume = info.dataVolume();
    QVERIFY(volume);
    // f_blocks counts in units of f_frsize, which may differ from f_bsize.
    QCOMPARE(volume->total, qint64(fs.f_blocks) * qint64(fs.f_frsize));
    // Other programs write to the disk meanwhile, so a difference below 1 GiB is accepted.
    // f_bavail leaves out the blocks reserved for root.
    QVERIFY(qAbs(volume->available - qint64(fs.f_bavail) * qint64(fs.f_frsize)) < (qint64(1) << 30));

    const QList<QByteArray> loadBefore = readFile(QStringLiteral("/proc/loadavg")).split(' ');
    double load[3] = {};
    QCOMPARE(info.loadAverage(load), 3);
    const QList<QByteArray> loadAfter = readFile(QStringLiteral("/proc/loadavg")).split(' ');
    for (int i = 0; i < 3; ++i) {
        const double a = loadBefore.value(i).toDouble(), b = loadAfter.value(i).toDouble();
        // The file gives two decimals, so a figure taken elsewhere can differ by up to 0.01; the
        // extra 0.001 absorbs rounding.
        QVERIFY(load[i] >= std::min(a, b) - 0.011 && load[i] <= std::max(a, b) + 0.011);
    }
    const double uptime = readFile(QStringLiteral("/proc/uptime")).split(' ').value(0).toDouble();
    QVERIFY(qAbs(info.uptimeSeconds() - uptime) < 5);
    QVERIFY(info.cpuTicks());
}

// The whole path on live data: a shell in an endless loop must show as busy, and this program must
// find itself with its own path, owner and memory.
void TestLinuxPlatform::busyProcessOnThisMachine()
{
    LinuxProcessSource source;
    QProcess busy;
    busy.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
    QVERIFY(busy.waitForStarted());
    const qint32 busyPid = qint32(busy.processId());
    // The first scan sets the starting point of the processor figures and has to come after the
    // shell has started, so that the share covers a known span of 600 ms.
    QVERIFY(source.scan());
    QThread::msleep(600);
    const auto samples = source.scan();
    // Ended before any check can leave the function, or the loop would go on using a processor.
    busy.kill();
    busy.waitForFinished();
    QVERIFY(samples);

    const ProcessSample* self = findPid(*samples, qint32(QCoreApplication::applicationPid()));
    QVERIFY(self);
    QCOMPARE(self->command, QCoreApplication::applicationFilePath());
    QVERIFY(self->rssKiB > 0);
    QCOMPARE(self->uid, quint32(getuid()));

    const ProcessSample* loop = findPid(*samples, busyPid);
    QVERIFY(loop);
    // Only the ending is compared, because /bin/sh may lead to dash, bash or another shell.
    QVERIFY(loop->command.endsWith(QStringLiteral("sh")));
    // one busy thread: clearly busy, never more than one processor (with rounding slack)
    QVERIFY2(loop->cpu > 5 && loop->cpu < 110, qPrintable(QString::number(loop->cpu)));
}
