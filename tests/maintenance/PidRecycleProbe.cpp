// Runs as the first process of a private pid namespace (unshare --pid --fork --mount-proc) and
// closes rows whose pid is handed to a new process at the worst moments: during the polite-quit
// wait, and between the listing and the click. Prints what happened as key=value pairs.
#include "ChildProcess.h"
#include "MaintenanceFakes.h"

#include "platform/linux/LinuxProcessControl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <mutex>

namespace {

std::mutex recycleMutex;

// Ends victim and starts a new sleeper that gets the same pid (ns_last_pid = pid - 1).
ChildProcess recycle(ChildProcess& victim)
{
    std::lock_guard lock(recycleMutex);
    const pid_t pid = victim.pid;
    ::kill(pid, SIGKILL);
    victim.reap();
    QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (last.open(QIODevice::WriteOnly))
        last.write(QByteArray::number(pid - 1));
    last.close();
    return ChildProcess::start();
}

struct Counts
{
    int attempts = 0;
    int recycled = 0;
    int wrongKills = 0;
    int naiveWouldHit = 0;
    int politeQuitsToNewcomer = 0;
};

void runBatch(bool duringWait, int size, Counts& counts)
{
    FakeMachine m;
    StoreServices services = m.services();
    services.processControl = std::make_shared<platform::LinuxProcessControl>();

    std::vector<ChildProcess> victims(static_cast<size_t>(size));
    std::vector<ChildProcess> newcomers(static_cast<size_t>(size));
    QHash<qint32, size_t> indexOf;
    for (size_t i = 0; i < victims.size(); ++i) {
        victims[i] = ChildProcess::start();
        indexOf.insert(victims[i].pid, i);
    }

    std::mutex quitMutex;
    m.workspace->onQuitProcess = [&](qint32 pid) {
        if (!duringWait)
            return;
        const size_t i = indexOf.value(pid);
        ChildProcess fresh = recycle(victims[i]);
        std::lock_guard lock(quitMutex);
        newcomers[i] = std::move(fresh);
    };

    TelemetryStore store(services);
    TelemetryStoreTestAccess access(store);
    access.stopSamplingTimer();
    access.drain();

    QList<ProcRow> rows;
    for (size_t i = 0; i < victims.size(); ++i) {
        const qint32 pid = victims[i].pid;
        const auto start = platform::LinuxProcessControl::startTimeOf(QStringLiteral("/proc"), pid);
        access.setRowStartTime(pid, start.value_or(0));
        rows << ProcRow { pid, QStringLiteral("Victim"), 0, 1, true, QStringLiteral("victim.desktop") };
    }
    if (!duringWait) {
        // start times count in clock ticks (10 ms): a row's process has lived longer than that
        // by the time a pass lists it, so let a tick pass before its pid goes to a newcomer
        QThread::msleep(30);
        for (size_t i = 0; i < victims.size(); ++i)
            newcomers[i] = recycle(victims[i]);
    }
    for (const ProcRow& row : rows)
        store.closeProcess(row);
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    access.drain();

    for (size_t i = 0; i < victims.size(); ++i) {
        ++counts.attempts;
        ChildProcess& fresh = newcomers[i];
        if (fresh.pid != rows[int(i)].id)
            continue;
        ++counts.recycled;
        // a plain kill(pid, 0) would find the newcomer and SIGTERM it
        if (::kill(fresh.pid, 0) == 0)
            ++counts.naiveWouldHit;
        if (!fresh.running())
            ++counts.wrongKills;
    }
    if (!duringWait)
        counts.politeQuitsToNewcomer += int(m.workspace->quitProcesses.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (::getpid() != 1) {
        std::fprintf(stderr, "run me as the first process of a new pid namespace\n");
        return 2;
    }
    Counts during;
    Counts before;
    for (int round = 0; round < 3; ++round)
        runBatch(true, 6, during);
    runBatch(false, 6, before);
    std::printf("during_attempts=%d during_recycled=%d during_naive_would_hit=%d during_wrong_kills=%d\n",
        during.attempts, during.recycled, during.naiveWouldHit, during.wrongKills);
    std::printf("before_attempts=%d before_recycled=%d before_naive_would_hit=%d before_wrong_kills=%d "
                "before_polite_quits=%d\n",
        before.attempts, before.recycled, before.naiveWouldHit, before.wrongKills, before.politeQuitsToNewcomer);
    return 0;
}
