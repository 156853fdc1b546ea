// Drives the project's own concurrency from plain std::threads under ThreadSanitizer: the process
// source, the desktop-entry index, the system figures, the tool runner and the store's snapshot
// hand-off, all at once, while the main thread publishes snapshots and serves the store's passes.
// With --planted-race the snapshot readers use snap(), the main thread's own copy, instead of
// snapCopy(): a real race in the same hand-off, which the sanitizer must report.
#include "StoreFixture.h"

#include "agent/telemetry/LinuxServices.h"
#include "agent/telemetry/TelemetryStore.h"
#include "platform/linux/AppEntryIndex.h"
#include "platform/linux/LinuxProcessSource.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/ToolRunner.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

int main(int argc, char** argv)
{
    const bool plantedRace = argc > 1 && std::strcmp(argv[1], "--planted-race") == 0;
    QCoreApplication app(argc, argv);
    const QString data = QStringLiteral(ZV_TSAN_DATA);
    QTemporaryDir settingsDir;

    auto entries = std::make_shared<platform::AppEntryIndex>(
        QStringList { data + QStringLiteral("/share") }, QStringList { QStringLiteral("/usr/bin") });
    auto processes = std::make_shared<platform::LinuxProcessSource>(data + QStringLiteral("/proc"), entries, 0);
    platform::LinuxRoots roots;
    roots.proc = data + QStringLiteral("/proc");
    roots.sys = data + QStringLiteral("/sys/charging");
    roots.home = data;
    roots.dataHome = settingsDir.path();
    auto system = std::make_shared<platform::LinuxSystemInfo>(roots, [] {
        return QList<platform::Ipv4Interface> { { QStringLiteral("wlan0"), QStringLiteral("192.168.1.20"), true,
            false } };
    });

    StoreServices services = fakeStoreServices(settingsDir.filePath(QStringLiteral("settings.ini")));
    services.system = system;
    services.processes = processes;
    // the program's tool runner (the real one) serves the passes' tools
    services.commandRunner = linuxCommandRunner(services.toolsStop.get_token());
    TelemetryStore store(services);

    std::atomic<long> operations { 0 };
    std::atomic<int> running { 0 };
    std::vector<std::thread> threads;
    const auto spawn = [&](int count, std::function<void(int)> step) {
        ++running;
        threads.emplace_back([&, count, step = std::move(step)] {
            for (int i = 0; i < count; ++i) {
                step(i);
                ++operations;
            }
            --running;
        });
    };

    // the process source and, through it, the desktop-entry index
    for (int t = 0; t < 3; ++t)
        spawn(4000, [&](int i) {
            if (i % 2)
                processes->scan();
            else
                processes->list();
        });
    for (int t = 0; t < 2; ++t)
        spawn(15000, [&](int i) {
            if (i % 2)
                entries->byExecutable(QStringLiteral("/usr/bin/htop"));
            else
                entries->byId(QStringLiteral("org.example.Editor"));
        });
    // system figures
    for (int t = 0; t < 2; ++t)
        spawn(8000, [&](int i) {
            switch (i % 6) {
            case 0:
                system->cpuTicks();
                break;
            case 1:
                system->usedMemoryBytes();
                break;
            case 2: {
                double load[3];
                system->loadAverage(load);
                break;
            }
            case 3:
                system->uptimeSeconds();
                break;
            case 4:
                system->localIPv4();
                break;
            default:
                system->batteryText();
                break;
            }
        });
    // the tool runner: quick tools, one given up on by its limit, one stopped from another thread
    for (int t = 0; t < 2; ++t)
        spawn(300, [&](int i) {
            if (i == 7) {
                platform::runTool(QStringLiteral("/bin/sleep"), { QStringLiteral("5") }, 50ms);
            } else if (i == 11) {
                std::stop_source stop;
                std::thread stopper([&stop] {
                    std::this_thread::sleep_for(20ms);
                    stop.request_stop();
                });
                platform::runTool(QStringLiteral("/bin/sleep"), { QStringLiteral("5") }, 10s, stop.get_token());
                stopper.join();
            } else {
                platform::runTool(QStringLiteral("/bin/echo"), { QString::number(i) });
            }
        });
    // the snapshot hand-off: readers and passes on other threads while the main thread publishes
    for (int t = 0; t < 3; ++t)
        spawn(20000, [&](int i) {
            const SystemSnapshot snapshot = plantedRace ? store.snap() : store.snapCopy();
            if (snapshot.loadAvg.isEmpty() && i < 0)
                std::abort();
            if (i % 500 == 0)
                store.refresh();
        });

    long published = 0;
    while (running > 0) {
        SystemSnapshot snapshot = store.snapCopy();
        snapshot.cpuPercent = double(published % 100);
        snapshot.loadAvg = QString::number(published);
        store.setSnap(snapshot);
        ++published;
        ++operations;
        QCoreApplication::processEvents();
    }
    for (std::thread& thread : threads)
        thread.join();
    std::printf("tsan_concurrency: %ld operations on %zu threads, %ld snapshots published\n", operations.load(),
        threads.size(), published);
    return 0;
}
