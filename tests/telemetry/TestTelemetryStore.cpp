/*
 * Builds telemetry stores on fake system, process and clock services and checks what they publish:
 * settings, banners, snapshots, load history, icon tiers and titles. A store starts one sampling
 * pass when it is created, and the result is published through the event loop, so tests wait for a
 * title or process events before they read the snapshot. Fixture and store share the fakes, which
 * lets a test change figures between passes. A fixture is declared before its store because the
 * store's callbacks point into it.
 */
#include "TestTelemetryStore.h"

#include "StoreFormulas.h"
#include "TelemetryStore.h"
#include "TelemetryStoreTestAccess.h"

#include "LinuxServices.h"
#include "StoreFixture.h"

#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeProcessSource.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/linux/LinuxProcessSource.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using platform::FakeClock;
using platform::FakeProcessSource;
using platform::FakeSystemInfo;

namespace {

// Holds the fakes by shared pointer so a test can still change them after the store has taken its
// services. The lambdas handed out capture this, so the fixture must outlive the store and must
// not be moved.
struct Fixture
{
    std::shared_ptr<FakeSystemInfo> system = std::make_shared<FakeSystemInfo>();
    std::shared_ptr<FakeProcessSource> processes = std::make_shared<FakeProcessSource>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    QStringList commands;
    // Optional answers for external tools, chosen by path and arguments. While it is empty, each
    // command yields an empty string, as a tool without output would.
    std::function<QString(const QString&, const QStringList&)> tools;
    int renders = 0;

    // Starts from the complete set of fake services and swaps in the parts a test observes or
    // steers, so members not named here keep their fake defaults.
    StoreServices services(const QString& settingsPath)
    {
        StoreServices s = fakeStoreServices(settingsPath);
        s.system = system;
        s.processes = processes;
        s.clock = clock;
        // the agent's own gate: a file of the wrong kind is never opened
        s.settings = [settingsPath] { return openSettingsFile(settingsPath); };
        // Records each command as one line, path and arguments joined by blanks, so a test can
        // look for the exact text "/bin/ps -axo pid,pcpu,rss,comm".
        s.commandRunner = [this](const QString& path, const QStringList& arguments) {
            commands << path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            return tools ? tools(path, arguments) : QString();
        };
        // Only the number of calls matters here; theme, colour and tier are ignored and a list
        // with one entry stands for the frames.
        s.frameRenderer = [this](WidgetTheme, bool, int) {
            ++renders;
            return QVariantList { QVariant(1) };
        };
        return s;
    }
};

// Waits until no sampling pass runs, so the test ends with the store at rest.
bool passFinished(TelemetryStore& store)
{
    // Spins the event loop while waiting, so queued publishing steps run too. Returns false if a
    // pass is still running after five seconds; a process source left on hold would cause that.
    TelemetryStoreTestAccess access(store);
    return QTest::qWaitFor([&] { return !access.isRefreshing(); }, 5000);
}

// Waits until the pass started by the store's creation has been published.
void settle(TelemetryStore& store, int titles, const int& seen)
{
    // titles is the total expected since the store was created, not the number still to come:
    // after a second refresh the caller passes 2. seen is a reference because the caller's
    // callback raises it while the event loop runs here.
    TelemetryStoreTestAccess access(store);
    // Both conditions are needed: the title shows that the pass was published, the flag that the
    // next refresh will not be dropped. On a timeout the macro marks the test as failed but leaves
    // only this helper, so the caller carries on.
    QTRY_VERIFY_WITH_TIMEOUT(seen >= titles && !access.isRefreshing(), 5000);
    QCoreApplication::processEvents();
}

} // namespace

// Runs before each test function and each data row. The static counter gives every run its own
// name, settings-1.ini, then settings-2.ini, so no settings leak from one row into the next.
void TestTelemetryStore::init()
{
    QVERIFY(m_dir.isValid());
    static int n = 0;
    m_settingsPath = m_dir.filePath(QStringLiteral("settings-%1.ini").arg(++n));
}

namespace {

// each member of StoreServices, by name, and how to leave it empty
const QList<std::pair<QString, std::function<void(StoreServices&)>>>& serviceMembers()
{
    // The name must match what missingServices reports, because the test compares it literally.
    // The list is static, so references into it stay valid for the whole run.
    static const QList<std::pair<QString, std::function<void(StoreServices&)>>> members = {
        { "system", [](StoreServices& s) { s.system = nullptr; } },
        { "processes", [](StoreServices& s) { s.processes = nullptr; } },
        { "processControl", [](StoreServices& s) { s.processControl = nullptr; } },
        { "workspace", [](StoreServices& s) { s.workspace = nullptr; } },
        { "cacheCleaner", [](StoreServices& s) { s.cacheCleaner = nullptr; } },
        { "clock", [](StoreServices& s) { s.clock = nullptr; } },
        { "frameRenderer", [](StoreServices& s) { s.frameRenderer = nullptr; } },
        { "commandRunner", [](StoreServices& s) { s.commandRunner = nullptr; } },
        { "settings", [](StoreServices& s) { s.settings = nullptr; } },
    };
    return members;
}

} // namespace

// Passes the index into serviceMembers as the row's data, which keeps a name and its clearing
// function paired. A member added to that list gets its row without a change here.
void TestTelemetryStore::refusesToStartWithoutAService_data()
{
    QTest::addColumn<int>("member");
    for (int i = 0; i < serviceMembers().size(); ++i)
        QTest::newRow(qPrintable(serviceMembers().at(i).first)) << i;
}

// Leaves out one service per row and expects the constructor to throw with just that name, for
// example "TelemetryStore: missing services: clock". The counters then show that the check comes
// before the renderer, the settings or the process source is used.
void TestTelemetryStore::refusesToStartWithoutAService()
{
    QFETCH(int, member);
    const auto& [name, clear] = serviceMembers().at(member);
    // every other service counts what reaches it
    auto processes = std::make_shared<FakeProcessSource>();
    int renders = 0;
    int settingsReads = 0;
    StoreServices services = fakeStoreServices(m_settingsPath);
    services.processes = processes;
    services.frameRenderer = [&renders](WidgetTheme, bool, int) {
        ++renders;
        return QVariantList {};
    };
    const QString file = m_settingsPath;
    services.settings = [&settingsReads, file] {
        ++settingsReads;
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    };
    // Must come after the counting services are installed; done earlier, the rows for processes,
    // frameRenderer and settings would have their empty member filled again.
    clear(services);
    QCOMPARE(missingServices(services), QStringList { name });

    QString message;
    try {
        TelemetryStore store(services);
        // Reached only if the constructor did not throw; QFAIL then returns from the test.
        QFAIL("the store started without one of its services");
    } catch (const std::invalid_argument& error) {
        message = QString::fromUtf8(error.what());
    }
    QCOMPARE(message, QStringLiteral("TelemetryStore: missing services: ") + name);
    // it refused before reading anything or starting a pass
    QCOMPARE(renders, 0);
    QCOMPARE(settingsReads, 0);
    QCOMPARE(processes->scans(), 0);
}

void TestTelemetryStore::firstStartDefaults()
{
    Fixture f;
    // Stops the first pass in its process scan, so the values compared below are those the
    // constructor set and cannot be overtaken by sampled figures.
    f.processes->hold();
    TelemetryStore store(f.services(m_settingsPath));
    // before the first pass has been published
    QCOMPARE(store.selectedTheme(), WidgetTheme::triforce);
    QCOMPARE(store.coloredIcon(), true);
    QCOMPARE(store.procMode(), qint64(0));
    QCOMPARE(store.isPinned(), false);
    QCOMPARE(store.autoCleanRAM(), false);
    QVERIFY(!store.statusBanner());
    // The history starts with its full length of 22 zeros rather than empty, so its size is the
    // same before and after the first pass.
    QCOMPARE(store.cpuHistory(), QList<double>(22, 0.0));
    QCOMPARE(store.snap().loadAvg, SystemSnapshot().loadAvg);
    QCOMPARE(store.snap().ramTotalGB, 18.0);
    QCOMPARE(store.snap().uptime, SystemSnapshot().uptime);
    // Without the release the held pass could not end and the wait below would run into its
    // timeout.
    f.processes->release();
    QVERIFY(passFinished(store));
    // start-up writes nothing
    QVERIFY(!QFile::exists(m_settingsPath));
}

// Theme names must match exactly: "Rocket" and "atom " both fall back to triforce. The colour is
// read leniently, so 0 and the text "false" both count as false, and a missing value means
// coloured.
void TestTelemetryStore::storedSettings_data()
{
    QTest::addColumn<QVariant>("theme"); // invalid: nothing stored
    QTest::addColumn<QVariant>("colored");
    QTest::addColumn<int>("expectedTheme");
    QTest::addColumn<bool>("expectedColored");

    QTest::newRow("rocket, monochrome") << QVariant("rocket") << QVariant(false) << int(WidgetTheme::rocket) << false;
    QTest::newRow("capitalised theme") << QVariant("Rocket") << QVariant(true) << int(WidgetTheme::triforce) << true;
    QTest::newRow("theme with a blank") << QVariant("atom ") << QVariant() << int(WidgetTheme::triforce) << true;
    QTest::newRow("colour only") << QVariant() << QVariant(false) << int(WidgetTheme::triforce) << false;
    QTest::newRow("colour stored as a number") << QVariant("cat") << QVariant(0) << int(WidgetTheme::cat) << false;
    QTest::newRow("colour stored as text") << QVariant("k8s") << QVariant("false") << int(WidgetTheme::k8s) << false;
}

// Writes the row's values, starts a store and checks both what it read and that the file is byte
// for byte the same afterwards. The comparison covers a whole store lifetime, including its first
// pass.
void TestTelemetryStore::storedSettings()
{
    QFETCH(QVariant, theme);
    QFETCH(QVariant, colored);
    QFETCH(int, expectedTheme);
    QFETCH(bool, expectedColored);
    {
        // The inner block ends this QSettings object, which writes the values to disk before the
        // file is read back and the store opens it.
        QSettings settings(m_settingsPath, QSettings::IniFormat);
        if (theme.isValid())
            settings.setValue(QStringLiteral("ZelVoraWidgetTheme"), theme);
        if (colored.isValid())
            settings.setValue(QStringLiteral("ZelVoraWidgetColored"), colored);
    }
    QFile file(m_settingsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    Fixture f;
    int titles = 0;
    {
        // The store is destroyed at the end of this block, before the second read, so anything it
        // wrote while closing would show up as well.
        TelemetryStore store(f.services(m_settingsPath));
        store.onTitleUpdate = [&](const QString&) { ++titles; };
        QCOMPARE(int(store.selectedTheme()), expectedTheme);
        QCOMPARE(store.coloredIcon(), expectedColored);
        settle(store, 1, titles);
    }
    // the damaged value stays stored until the user picks a theme
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestTelemetryStore::settingsThatAreNoFileAreLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
    QTest::newRow("huge file") << "huge";
}

// Puts something other than a plain, reasonably sized file at the settings path and checks that
// the store starts with its defaults, accepts changes in memory and leaves the path as it was.
void TestTelemetryStore::settingsThatAreNoFileAreLeftAlone()
{
    QFETCH(QString, kind);
    const QByteArray path = QFile::encodeName(m_settingsPath);
    // Both values differ from the defaults triforce and coloured, so a store that did read the
    // oversized file would give itself away in the comparisons below.
    const QByteArray stored = "[General]\nZelVoraWidgetTheme=rocket\nZelVoraWidgetColored=false\n";
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(m_settingsPath));
    else if (kind == QLatin1String("device")) {
        // a zero device of the test's own: never a link to the system's, which a store that
        // wrote its settings through the link would replace
        if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
            QSKIP("cannot make a device node here (needs root outside a user namespace)");
    } else {
        // real settings at the start, then a size no settings file has
        QFile file(m_settingsPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(stored), qint64(stored.size()));
        // One byte above the limit, the smallest size that must be refused. Growing the file
        // leaves the settings text at its start intact.
        QVERIFY(file.resize(settingsFileLimit + 1));
    }
    struct stat before
    {
    };
    // lstat describes the path itself and does not follow a link, so a path replaced by a link
    // would show as a change too.
    QCOMPARE(::lstat(path.constData(), &before), 0);

    Fixture f;
    {
        // a FIFO read here would block until someone writes to it
        TelemetryStore store(f.services(m_settingsPath));
        QCOMPARE(store.selectedTheme(), WidgetTheme::triforce);
        QCOMPARE(store.coloredIcon(), true);
        // These setters would normally write to the settings; here the choice must take effect in
        // the running store while the path stays untouched.
        store.setSelectedTheme(WidgetTheme::atom);
        store.setColoredIcon(false);
        QCOMPARE(store.selectedTheme(), WidgetTheme::atom);
        QVERIFY(passFinished(store));
    }
    struct stat after
    {
    };
    QCOMPARE(::lstat(path.constData(), &after), 0);
    // A file saved by writing a new one and renaming it over the old keeps its name but gets
    // another inode number, so this catches a replacement that name and size would not.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (kind == QLatin1String("huge")) {
        QFile file(m_settingsPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(stored.size()), stored);
    }
    // Looks for anything whose name begins with the settings file's name, such as a lock or
    // temporary file. QDir::System is needed because Qt leaves FIFOs and device nodes out of a
    // listing without it, and the expected entry would be missing.
    const QStringList leftovers = QDir(m_dir.path())
                                      .entryList({ QFileInfo(m_settingsPath).fileName() + QStringLiteral("*") },
                                          QDir::AllEntries | QDir::System | QDir::Hidden);
    QCOMPARE(leftovers, QStringList { QFileInfo(m_settingsPath).fileName() });
}

// Reads the property inside objectWillChange to prove the order: on the first write the slot still
// sees 0, on the second it sees 1, the value the first one stored. The event loop does not turn
// between the writes, so the pass cannot add notifications of its own to the count.
void TestTelemetryStore::publishedPropertiesNotifyBeforeWrite()
{
    Fixture f;
    TelemetryStore store(f.services(m_settingsPath));
    QList<qint64> seenBefore;
    connect(&store, &TelemetryStore::objectWillChange, this, [&] { seenBefore << store.procMode(); });
    QSignalSpy changed(&store, &TelemetryStore::changed);
    store.setProcMode(1);
    store.setProcMode(1); // an equal value notifies too
    QCOMPARE(seenBefore, (QList<qint64> { 0, 1 }));
    QCOMPARE(changed.count(), 2);

    // the two persisted settings are written on every write
    store.setSelectedTheme(WidgetTheme::atom);
    store.setColoredIcon(false);
    // A second settings object on the same path checks the stored keys and values independently of
    // the store's getters.
    QSettings settings(m_settingsPath, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("ZelVoraWidgetTheme")).toString(), QStringLiteral("atom"));
    QCOMPARE(settings.value(QStringLiteral("ZelVoraWidgetColored")).toBool(), false);
    QVERIFY(passFinished(store));
}

// A banner is cleared 4500 after it was shown, by a step that must spare a newer text. A is shown
// at 0 and B at 2000, so A's step is due at 4500 and B's at 2000 + 4500 = 6500.
void TestTelemetryStore::bannerReplacedByNewer()
{
    Fixture f;
    TelemetryStore store(f.services(m_settingsPath));
    store.showBanner(QStringLiteral("A"));
    // shown only once the queued step runs, also on the main thread
    QVERIFY(!store.statusBanner());
    // Lets the queued step for A run while the clock still stands at 0; the times below count on
    // that. advanceTo takes a point in time, not a duration.
    QTRY_COMPARE(store.statusBanner().value_or(QString()), QStringLiteral("A"));

    f.clock->advanceTo(2000);
    store.showBanner(QStringLiteral("B"));
    QTRY_COMPARE(store.statusBanner().value_or(QString()), QStringLiteral("B"));

    f.clock->advanceTo(4500); // A's clearing step leaves B alone
    QCOMPARE(store.statusBanner().value_or(QString()), QStringLiteral("B"));
    // The last moment before B's end: it must still stand at 6499 and be gone at 6500.
    f.clock->advanceTo(6499);
    QCOMPARE(store.statusBanner().value_or(QString()), QStringLiteral("B"));
    f.clock->advanceTo(6500);
    QVERIFY(!store.statusBanner());
    QVERIFY(passFinished(store));
}

// Clearing steps recognise their banner by its text. With the same text shown at 0 and again at
// 2000, the step due at 4500 clears the second banner too, so that one stands for 2500 instead of
// 4500.
void TestTelemetryStore::bannerSameTextTwice()
{
    Fixture f;
    TelemetryStore store(f.services(m_settingsPath));
    store.showBanner(QStringLiteral("Memoria liberada"));
    QTRY_VERIFY(store.statusBanner());
    f.clock->advanceTo(2000);
    store.showBanner(QStringLiteral("Memoria liberada"));
    // Waiting for the text would not help here, since the first banner already shows it;
    // processing events makes sure the second request has run before the clock moves on.
    QCoreApplication::processEvents();
    f.clock->advanceTo(4500); // the first clearing step finds its own text
    QVERIFY(!store.statusBanner());
    QVERIFY(passFinished(store));
}

// Calls showBanner from another thread and checks that the change is still announced on the main
// thread.
void TestTelemetryStore::bannerFromWorkerThread()
{
    Fixture f;
    TelemetryStore store(f.services(m_settingsPath));
    QList<bool> onMainThread;
    // A direct connection runs the lambda in whichever thread emits the signal. A default
    // connection would queue an emission from the worker to the main thread and so hide the very
    // error looked for.
    connect(
        &store, &TelemetryStore::changed, this,
        [&] { onMainThread << (QThread::currentThread() == QCoreApplication::instance()->thread()); },
        Qt::DirectConnection);
    std::thread worker([&] { store.showBanner(QStringLiteral("desde un hilo")); });
    worker.join();
    QTRY_COMPARE(store.statusBanner().value_or(QString()), QStringLiteral("desde un hilo"));
    // Without this check, an empty list would pass the next line although nothing had been
    // recorded.
    QVERIFY(!onMainThread.isEmpty());
    QVERIFY(!onMainThread.contains(false));
    QVERIFY(passFinished(store));
}

// Holds the first pass and calls refresh from the main thread and from a worker. Neither call may
// start or queue a pass, so after the release there is one scan and a slow counter of 1.
void TestTelemetryStore::refreshRunsOnePassAtATime()
{
    Fixture f;
    f.processes->hold();
    int titles = 0;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    TelemetryStoreTestAccess access(store);
    // the creation's pass is running (held in its process scan): these are dropped, not queued
    QVERIFY(access.isRefreshing());
    store.refresh();
    std::thread worker([&] { store.refresh(); });
    worker.join();
    f.processes->release();
    settle(store, 1, titles);
    QCOMPARE(f.processes->scans(), 1);
    QCOMPARE(access.slowCounter(), qint64(1));

    // Once the first pass has ended, refresh works again. Exactly two scans and two titles also
    // show that the dropped calls did not turn up late.
    store.refresh();
    settle(store, 2, titles);
    QCOMPARE(f.processes->scans(), 2);
    QCOMPARE(titles, 2);
}

// Uptime, address, trash and battery are sampled on passes 1, 6 and 11 and carried over in
// between. The creation's pass is number 1, so the loop starts at 2.
void TestTelemetryStore::slowPassEveryFifth()
{
    Fixture f;
    int titles = 0;
    f.system->update([](FakeSystemInfo::Figures& fig) { fig.uptime = 60; });
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    QCOMPARE(store.snap().uptime, QStringLiteral("1m"));
    QCOMPARE(store.snap().localIP, QStringLiteral("Sin conexión"));
    QCOMPARE(store.snap().trashText, QStringLiteral("Vacía"));
    QCOMPARE(store.snap().batteryState, QStringLiteral("AC / Completa"));

    QStringList uptimes;
    for (int pass = 2; pass <= 11; ++pass) {
        // The source changes before each pass, which makes a carried-over figure visible: pass 10
        // offers 600 seconds, yet the store still shows "6m" from pass 6.
        f.system->update([pass](FakeSystemInfo::Figures& fig) {
            fig.uptime = pass * 60;
            fig.battery = QStringLiteral("%1%; discharging").arg(pass);
        });
        store.refresh();
        settle(store, pass, titles);
        uptimes << store.snap().uptime;
    }
    // passes 2..5 carry the slow figures over, pass 6 and 11 refresh them
    QCOMPARE(uptimes, (QStringList { "1m", "1m", "1m", "1m", "6m", "6m", "6m", "6m", "6m", "11m" }));
    // The text of pass 11, "11%; discharging", is split into the number and the state.
    QCOMPARE(store.snap().batteryPct, qint64(11));
    QCOMPARE(store.snap().batteryState, QStringLiteral("Batería"));
}

void TestTelemetryStore::passFigures()
{
    Fixture f;
    int titles = 0;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);

    // Processor use is the busy share of the ticks since the last reading: 25 busy and 75 idle
    // give 25 / 100 = 25 %.
    f.system->advanceTicks(25, 75);
    f.system->update([](FakeSystemInfo::Figures& fig) {
        fig.load[0] = 1.5;
        fig.load[1] = 2.25;
        fig.load[2] = 3;
        // Sizes are in bytes and published in units of 2^30: 3 × 2^29 gives 1.5, and the swap
        // figure of 2^28 gives 0.25.
        fig.usedMemory = quint64(3) << 29; // 1.5 GB
        fig.physicalMemory = quint64(32) << 30;
        fig.swapUsed = quint64(1) << 28;
        // Available space comes first, then the total: (500 - 125) / 500 = 75 % used.
        fig.volume = platform::VolumeCapacity { qint64(125) << 30, qint64(500) << 30 };
    });
    TelemetryStoreTestAccess access(store);
    // Runs a pass directly instead of through refresh. Its result is published by a queued step,
    // so events must be processed before snap is read.
    access.runPass();
    QCoreApplication::processEvents();
    const SystemSnapshot s = store.snap();
    QCOMPARE(s.cpuPercent, 25.0);
    QCOMPARE(s.loadAvg, QStringLiteral("1.50 · 2.25 · 3.00"));
    QCOMPARE(s.ramUsedGB, 1.5);
    QCOMPARE(s.ramTotalGB, 32.0);
    QCOMPARE(s.swapUsedGB, 0.25);
    QCOMPARE(s.diskFreeGB, 125.0);
    QCOMPARE(s.diskTotalGB, 500.0);
    QCOMPARE(s.diskUsedPct, 75.0);
    QCOMPARE(store.cpuHistory().last(), 25.0);
}

// Takes good figures first, then lets the sources fail one way after another, to separate the
// figures that keep their last value from those that drop to 0.
void TestTelemetryStore::passKeepsFiguresOnFailure()
{
    Fixture f;
    int titles = 0;
    f.system->update([](FakeSystemInfo::Figures& fig) {
        fig.load[0] = 0.5;
        fig.swapUsed = quint64(1) << 30;
        fig.volume = platform::VolumeCapacity { qint64(100) << 30, qint64(400) << 30 };
    });
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    QCOMPARE(store.snap().diskUsedPct, 75.0);

    TelemetryStoreTestAccess access(store);
    // failing sources: the load text and the disk figures stay, swap and memory become 0
    f.system->update([](FakeSystemInfo::Figures& fig) {
        fig.ticks.reset();
        fig.loadCount = -1;
        fig.swapUsed.reset();
        fig.usedMemory.reset();
        // A capacity that is present but has a total of 0 counts as a failure, so the earlier 100
        // of 400 stays and nothing is divided by zero.
        fig.volume = platform::VolumeCapacity { qint64(1) << 30, 0 };
    });
    access.runPass();
    QCoreApplication::processEvents();
    SystemSnapshot s = store.snap();
    QCOMPARE(s.cpuPercent, 0.0);
    QCOMPARE(s.loadAvg, QStringLiteral("0.50 · 0.00 · 0.00"));
    QCOMPARE(s.swapUsedGB, 0.0);
    QCOMPARE(s.ramUsedGB, 0.0);
    QCOMPARE(s.diskFreeGB, 100.0);
    QCOMPARE(s.diskTotalGB, 400.0);

    f.system->update([](FakeSystemInfo::Figures& fig) { fig.volume.reset(); });
    access.runPass();
    QCoreApplication::processEvents();
    QCOMPARE(store.snap().diskTotalGB, 400.0);

    // more available than total: 0 % used, never negative
    f.system->update([](FakeSystemInfo::Figures& fig) {
        // Unclamped, (500 - 600) / 500 would come out as -20 %.
        fig.volume = platform::VolumeCapacity { qint64(600) << 30, qint64(500) << 30 };
    });
    access.runPass();
    QCoreApplication::processEvents();
    QCOMPARE(store.snap().diskUsedPct, 0.0);
}

// Publishes 30 snapshots with loads 1 to 30. The oldest value leaves for each new one, so the last
// 22 remain: 30 - 22 + 1 = 9 is the first and 30 the last.
void TestTelemetryStore::historyKeepsTwentyTwo()
{
    Fixture f;
    int titles = 0;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    TelemetryStoreTestAccess access(store);
    for (int i = 1; i <= 30; ++i) {
        SystemSnapshot s;
        s.cpuPercent = i;
        access.publish(s);
        QCOMPARE(store.cpuHistory().size(), 22);
    }
    QCOMPARE(store.cpuHistory().first(), 9.0);
    QCOMPARE(store.cpuHistory().last(), 30.0);
}

void TestTelemetryStore::tierRebuildsOnlyTierThemes_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QList<double>>("loads");
    QTest::addColumn<QList<int>>("tiers");
    QTest::addColumn<int>("rebuilds");

    // The values sit on both sides of the limits: 32 and 65 already belong to the higher tier.
    // Starting from tier 0, the tier changes at 32.0, at 65.0 and on the fall to 0.0, hence three
    // rebuilds; the repeated 65.0 causes none.
    const QList<double> edges { 31.9, 32.0, 64.9, 65.0, 65.0, 0.0 };
    const QList<int> tiers { 0, 1, 1, 2, 2, 0 };
    QTest::newRow("rocket rebuilds on each change") << int(WidgetTheme::rocket) << edges << tiers << 3;
    QTest::newRow("rupee rebuilds on each change") << int(WidgetTheme::rupee) << edges << tiers << 3;
    QTest::newRow("pokeball rebuilds on each change") << int(WidgetTheme::pokeball) << edges << tiers << 3;
    QTest::newRow("cat only stores the tier") << int(WidgetTheme::cat) << edges << tiers << 0;
    QTest::newRow("triforce only stores the tier") << int(WidgetTheme::triforce) << edges << tiers << 0;
}

void TestTelemetryStore::tierRebuildsOnlyTierThemes()
{
    QFETCH(int, theme);
    QFETCH(QList<double>, loads);
    QFETCH(QList<int>, tiers);
    QFETCH(int, rebuilds);
    {
        // The theme is stored before the store exists, so it is in place from the start and no
        // change of theme adds renders of its own.
        QSettings settings(m_settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("ZelVoraWidgetTheme"), WidgetThemes::rawValue(WidgetTheme(theme)));
    }
    Fixture f;
    int titles = 0;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    TelemetryStoreTestAccess access(store);
    // Taken after the first pass is settled, so the renders done at start-up stay out of the
    // count.
    const int rendersBefore = f.renders;
    for (qsizetype i = 0; i < loads.size(); ++i) {
        SystemSnapshot s;
        s.cpuPercent = loads.at(i);
        access.publish(s);
        // The tier is followed for every theme, also for those that do not redraw on it.
        QCOMPARE(access.currentTier(), qint64(tiers.at(i)));
    }
    QCOMPARE(f.renders - rendersBefore, rebuilds);
}

// Publishes a made-up snapshot and checks the title's format: a leading blank, then both figures
// rounded to whole numbers, 23.4 to 23 and 245.6 to 246.
void TestTelemetryStore::titleThroughCallback()
{
    Fixture f;
    int titles = 0;
    QStringList received;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString& title) {
        ++titles;
        received << title;
    };
    settle(store, 1, titles);
    QSignalSpy changed(&store, &TelemetryStore::changed);
    SystemSnapshot s;
    s.cpuPercent = 23.4;
    s.diskFreeGB = 245.6;
    TelemetryStoreTestAccess(store).publish(s);
    QCOMPARE(received.last(), QStringLiteral(" 23% · 246G"));
    // published before the title leaves: snap, then the history
    QCOMPARE(store.snap().cpuPercent, 23.4);
    // Snapshot and history notify separately, so a single publish gives at least two signals. The
    // spy was set up after the first pass had settled and does not count that one.
    QVERIFY(changed.count() >= 2);

    // without a callback the title is dropped
    store.onTitleUpdate = nullptr;
    // Calling an empty std::function throws, so this line passes only if the store checks the
    // callback first.
    TelemetryStoreTestAccess(store).publish(s);
}

// Eleven processes compete for two lists of five. By processor use 200, 109, 108, 107 and 106 get
// in, by memory 200, 100, 101, 102 and 103. Start times are kept for the processes in either list,
// so 104 and 105 must be absent.
void TestTelemetryStore::processRowsAndStartTimes()
{
    Fixture f;
    QList<platform::ProcessSample> samples;
    // processor use rises with the pid, memory falls: 104 and 105 make neither list
    for (int i = 0; i < 10; ++i) {
        platform::ProcessSample p;
        p.pid = 100 + i;
        p.cpu = i;
        p.rssKiB = 1024.0 * (10 - i);
        p.command = QStringLiteral("/usr/bin/tool%1").arg(i);
        p.startTime = 5000 + quint64(i);
        samples << p;
    }
    platform::ProcessSample app;
    app.pid = 200;
    app.cpu = 50;
    app.rssKiB = 1024 * 100;
    app.command = QStringLiteral("/opt/example/editor");
    // Name and desktop file make this process an application: the row shows this name instead of
    // the file name "editor", and canClose is true, unlike for the plain tools.
    app.appName = QStringLiteral("Example Editor");
    app.appPath = QStringLiteral("/usr/share/applications/org.example.Editor.desktop");
    app.startTime = 7777;
    samples << app;
    f.processes->setProcesses(samples);

    int titles = 0;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    const SystemSnapshot s = store.snap();
    QCOMPARE(s.topCPU.size(), 5);
    QCOMPARE(s.topCPU.first().name, QStringLiteral("Example Editor"));
    QVERIFY(s.topCPU.first().canClose);
    QCOMPARE(s.topCPU.at(1).name, QStringLiteral("tool9"));
    QVERIFY(!s.topCPU.at(1).canClose);
    QCOMPARE(s.topRAM.first().id, 200);
    QCOMPARE(s.topRAM.at(1).id, 100);

    const QHash<qint32, quint64> starts = TelemetryStoreTestAccess(store).rowStartTimes();
    QCOMPARE(starts.value(200), quint64(7777));
    QCOMPARE(starts.value(109), quint64(5009));
    QCOMPARE(starts.value(100), quint64(5000));
    QVERIFY(!starts.contains(104));
    QVERIFY(!starts.contains(105));
}

// Ranking must rest on the time used between two readings, not on the totals since each process
// began. The compiler has by far the smallest total but is the only one to gain ticks, so it must
// come first and the others must show 0.
void TestTelemetryStore::firstPassRanksBusyProcess()
{
    // a fixture /proc: idle kernel threads with long lives of processor time, and a compiler that
    // works between the store's creation and its first pass
    static int n = 0;
    const QString proc = m_dir.filePath(QStringLiteral("first-pass-proc-%1").arg(++n));
    // Writes one stat line in the kernel's field order, with all processor time in utime. The
    // start time is always 100, so a pid written again counts as the same process. The result is
    // returned, not verified here, because the function is also called from inside a pass.
    const auto writeStat = [&proc](int pid, const QByteArray& name, unsigned flags, quint64 utime) {
        const QString dir = proc + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/stat"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QByteArray::number(pid) + " (" + name + ") S 2 0 0 0 -1 " + QByteArray::number(flags) + " 0 0 0 0 "
            + QByteArray::number(utime) + " 0 0 0 20 0 1 0 100 0 0\n");
        return true;
    };
    constexpr unsigned kernelThread = 0x00208040;
    QVERIFY(writeStat(2, "kthreadd", kernelThread, 900000));
    QVERIFY(writeStat(31, "hwrng", kernelThread, 500000));
    QVERIFY(writeStat(40, "kdamond.0", kernelThread, 800000));
    QVERIFY(writeStat(1, "systemd", 0x00400100, 300000));
    QVERIFY(writeStat(4242, "cc1plus", 0x00400000, 1000));

    class CompilerAtWork : public FakeSystemInfo
    {
    public:
        std::function<void()> onFirstPass;
        // Uses the second reading of the ticks as a hook: it falls after the store's first look at
        // the processes and before the pass lists them, the one moment at which the compiler's
        // gain has to appear.
        std::optional<platform::CpuTicks> cpuTicks() override
        {
            const auto ticks = FakeSystemInfo::cpuTicks();
            // read once by the store's creation, then by the first pass before it lists processes
            if (cpuTickReads() == 2 && onFirstPass)
                onFirstPass();
            return ticks;
        }
    };
    auto system = std::make_shared<CompilerAtWork>();
    bool advanced = false;
    // Raises the compiler from 1000 to 1045 ticks and leaves every other process as it was.
    system->onFirstPass = [&] { advanced = writeStat(4242, "cc1plus", 0x00400000, 1000 + 45); };

    Fixture f;
    StoreServices services = f.services(m_settingsPath);
    services.system = system;
    // The real Linux source reads the fixture folder here, so its own calculation of shares is
    // part of what is checked.
    services.processes = std::make_shared<platform::LinuxProcessSource>(proc, nullptr);
    int titles = 0;
    TelemetryStore store(std::move(services));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    // Shows that the hook ran and the file was written; otherwise the figures below would say
    // nothing.
    QVERIFY(advanced);

    const QList<ProcRow> top = store.snap().topCPU;
    QCOMPARE(top.size(), 5);
    QCOMPARE(top.first().name, QStringLiteral("cc1plus"));
    // 45 ticks over at least the source's shortest interval: a real share, not ticks over a few
    // milliseconds
    const double hz = double(sysconf(_SC_CLK_TCK));
    // 45 ticks divided by the tick rate are seconds of work; divided by the shortest interval and
    // times 100 they give the highest share possible. At 100 ticks per second that is 0.45 s of
    // work. The small margin in the check allows for rounding.
    const double most = 45.0 / hz / platform::LinuxProcessSource::defaultShortestInterval * 100.0;
    QVERIFY2(top.first().cpu > 0 && top.first().cpu <= most + 1e-9, qPrintable(QString::number(top.first().cpu)));
    for (qsizetype i = 1; i < top.size(); ++i)
        QCOMPARE(top.at(i).cpu, 0.0);
}

// With no list from the process source, the store reads the output of ps. The helper lies inside
// Foo.app, so both lines become one row under the outer application: 3.5 + 1.5 = 5 % and (20480 +
// 10240) / 1024 = 30 MB, with the id of the main process, 501.
void TestTelemetryStore::processListingFallsBackToPs()
{
    Fixture f;
    f.processes->setProcesses(std::nullopt);
    f.tools = [](const QString& path, const QStringList&) {
        if (path != QLatin1String("/bin/ps"))
            return QString();
        // The sample has a header line, uneven padding, a path containing a blank and no line
        // break at the end, all of which the parser has to cope with.
        return QStringLiteral("  PID  %CPU    RSS COMM\n"
                              "  501   3.5  20480 /Applications/Foo.app/Contents/MacOS/Foo\n"
                              "  502   1.5  10240 /Applications/Foo.app/Contents/Frameworks/Foo Helper.app/Contents/"
                              "MacOS/Foo Helper");
    };
    int titles = 0;
    TelemetryStore store(f.services(m_settingsPath));
    store.onTitleUpdate = [&](const QString&) { ++titles; };
    settle(store, 1, titles);
    QVERIFY(f.commands.contains(QStringLiteral("/bin/ps -axo pid,pcpu,rss,comm")));
    const SystemSnapshot s = store.snap();
    QCOMPARE(s.topCPU.size(), 1);
    QCOMPARE(s.topCPU.first().id, 501);
    QCOMPARE(s.topCPU.first().name, QStringLiteral("Foo"));
    QCOMPARE(s.topCPU.first().cpu, 5.0);
    QCOMPARE(s.topCPU.first().memMB, 30.0);
    QCOMPARE(s.topCPU.first().bundlePath.value_or(QString()), QStringLiteral("/Applications/Foo.app"));
    QVERIFY(s.topCPU.first().canClose);
}

void TestTelemetryStore::runQuick_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("only standard error") << "/bin/sh" << QStringList { "-c", "echo fallo >&2; exit 3" } << "";
    QTest::newRow("trimmed") << "/bin/sh" << QStringList { "-c", "printf '  \\t hola  \\n\\n'" } << "hola";
    // Output that is not valid UTF-8 is dropped as a whole; the readable letters around the bad
    // byte are not kept.
    QTest::newRow("invalid UTF-8") << "/bin/sh" << QStringList { "-c", "printf 'a\\377b'" } << "";
    QTest::newRow("UTF-8 kept") << "/bin/sh" << QStringList { "-c", "printf 'Vac\\303\\255a'" } << "Vacía";
    QTest::newRow("missing tool") << "/nonexistent/tool" << QStringList {} << "";
    // echo prints its arguments joined by single blanks. The double blank, the dollar sign and the
    // star come back as given, which they would not if a shell had seen them.
    QTest::newRow("arguments passed unchanged, no shell")
        << "/bin/echo" << QStringList { "a  b", "$HOME", "*", "; ls" } << "a  b $HOME * ; ls";
}

// Takes only the command runner from the real platform, so the rows start real programs while the
// rest of the store stays on fakes.
void TestTelemetryStore::runQuick()
{
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    Fixture f;
    StoreServices services = f.services(m_settingsPath);
    // The runner's stop token comes from the same services object that the store is built from.
    services.commandRunner = linuxCommandRunner(services.toolsStop.get_token()); // the real runner
    TelemetryStore store(services);
    TelemetryStoreTestAccess access(store);
    QCOMPARE(access.runQuick(path, arguments), expected);
    QTRY_VERIFY_WITH_TIMEOUT(!access.isRefreshing(), 5000);
}

void TestTelemetryStore::trash_data()
{
    QTest::addColumn<QStringList>("entries"); // null list: no trash folder
    QTest::addColumn<QString>("du");
    QTest::addColumn<QString>("expected");
    // The count covers the top level only and includes hidden entries: a.txt, .hidden and the
    // folder make 3, although the folder has something inside. The %1 stands for the trash path
    // that du prints after the size.
    QTest::newRow("three entries") << QStringList { "a.txt", ".hidden", "folder/" } << "24K\t%1"
                                   << "24K (3)";
    // Without a size from du, the number of entries takes its place in the text.
    QTest::newRow("du fails") << QStringList { "a", "b" } << ""
                              << "2 ítems (2)";
    // The number of entries decides, not the size: du reports 4.0K for the empty folder itself,
    // yet the text is "Vacía".
    QTest::newRow("empty trash") << QStringList {} << "4.0K\t%1"
                                 << "Vacía";
    QTest::newRow("no trash folder") << QStringList { "<none>" } << "4.0K\t%1"
                                     << "Vacía";
}

void TestTelemetryStore::trash()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, du);
    QFETCH(QString, expected);

    // The row's name is part of the path, so entries from one row are not counted in another.
    const QString folder = m_dir.filePath(QStringLiteral("trash-%1/Trash/files").arg(QTest::currentDataTag()));
    if (!entries.contains(QStringLiteral("<none>"))) {
        QVERIFY(QDir().mkpath(folder));
        for (const QString& entry : entries) {
            // A trailing slash asks for a folder, which is given a subfolder so that a recursive
            // count would come out too high.
            if (entry.endsWith(QLatin1Char('/'))) {
                QVERIFY(QDir(folder).mkpath(entry + QStringLiteral("inner")));
            } else {
                QFile file(folder + QLatin1Char('/') + entry);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("x");
            }
        }
    }
    Fixture f;
    f.system->update([&](FakeSystemInfo::Figures& fig) { fig.trash = folder; });
    // Answers only the exact call with -sh and this folder; any other path or argument gets an
    // empty string and would lead to the text for a failing du.
    f.tools = [&](const QString& path, const QStringList& arguments) {
        return path == QLatin1String("/usr/bin/du") && arguments == QStringList { "-sh", folder }
            ? (du.contains(QLatin1String("%1")) ? du.arg(folder) : du)
            : QString();
    };
    TelemetryStore store(f.services(m_settingsPath));
    TelemetryStoreTestAccess access(store);
    // The creation's pass may sample the trash as well, so it has to end before the direct call
    // below.
    QTRY_VERIFY_WITH_TIMEOUT(!access.isRefreshing(), 5000);
    QCOMPARE(access.sampleTrash(), expected);

    // the real du prints a size for a real trash
    if (!entries.isEmpty() && !entries.contains(QStringLiteral("<none>"))) {
        StoreServices services = f.services(m_settingsPath);
        services.commandRunner = linuxCommandRunner(services.toolsStop.get_token());
        TelemetryStore real(services);
        TelemetryStoreTestAccess realAccess(real);
        QTRY_VERIFY_WITH_TIMEOUT(!realAccess.isRefreshing(), 5000);
        const QString text = realAccess.sampleTrash();
        // The size depends on the file system, so only its form is checked, with a point or a
        // comma as decimal sign and an optional unit. The count must be exact: two entries could
        // give "8.0K (2)".
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[0-9.,]+[KMGT]? \\(%1\\)$").arg(entries.size())).match(text).hasMatch(),
            qPrintable(text));
    }
}
