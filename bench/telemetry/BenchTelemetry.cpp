// Every benchmark reports manual time = CPU seconds of this process plus its waited-for
// children (du, ps), so a pass that spawns tools is charged for them too.
#include "LinuxServices.h"
#include "TelemetryStore.h"
#include "TelemetryStoreTestAccess.h"

#include "platform/HeadlessWorkspace.h"
#include "platform/linux/LinuxProcessSource.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double cpuSeconds()
{
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

template <typename F> void measure(benchmark::State& state, F&& body)
{
    for (auto _ : state) {
        const double start = cpuSeconds();
        body();
        state.SetIterationTime(cpuSeconds() - start);
    }
}

// The Linux process source without its shortest interval: passes run back to back here, and
// the time they take is what is measured.
std::shared_ptr<platform::LinuxProcessSource> backToBackSource()
{
    return std::make_shared<platform::LinuxProcessSource>(
        QStringLiteral("/proc"), std::make_shared<platform::AppEntryIndex>(), 0.0);
}

TelemetryStore& store()
{
    static TelemetryStore* instance = [] {
        // the machine's own services, as zelvora-snapshot composes them
        StoreServices services = linuxStoreServices();
        services.workspace = std::make_shared<platform::HeadlessWorkspace>();
        services.frameRenderer = [](WidgetTheme, bool, int) { return QVariantList {}; };
        services.processes = backToBackSource();
        auto* s = new TelemetryStore(std::move(services));
        TelemetryStoreTestAccess(*s).waitIdle();
        return s;
    }();
    return *instance;
}

void BM_FastPass(benchmark::State& state)
{
    TelemetryStoreTestAccess access(store());
    access.waitIdle();
    measure(state, [&] { access.pass(1); });
}

void BM_SlowPass(benchmark::State& state)
{
    TelemetryStoreTestAccess access(store());
    access.waitIdle();
    measure(state, [&] { access.pass(0); });
}

void BM_ProcessScan(benchmark::State& state)
{
    const auto source = backToBackSource();
    source->scan();
    qsizetype processes = 0;
    measure(state, [&] { processes = source->scan()->size(); });
    state.counters["processes"] = double(processes);
}

// A scan of a source that has seen none of the processes: what identifying a new process costs
// (exe link, command line, owner, cgroup and the application lookup), once per process listed.
void BM_FirstScan(benchmark::State& state)
{
    const auto entries = std::make_shared<platform::AppEntryIndex>();
    qsizetype processes = 0;
    measure(state, [&] {
        platform::LinuxProcessSource source(QStringLiteral("/proc"), entries, 0.0);
        processes = source.list()->size();
    });
    state.counters["processes"] = double(processes);
}

// The floor: every process's stat and statm opened, read and closed, and its exe link read.
void BM_BareScan(benchmark::State& state)
{
    char buffer[4096];
    char path[320];
    char link[4096];
    size_t processes = 0;
    measure(state, [&] {
        processes = 0;
        DIR* dir = opendir("/proc");
        while (dirent* de = readdir(dir)) {
            if (de->d_name[0] < '1' || de->d_name[0] > '9')
                continue;
            for (const char* file : { "stat", "statm" }) {
                std::snprintf(path, sizeof path, "/proc/%s/%s", de->d_name, file);
                const int fd = open(path, O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
                close(fd);
            }
            std::snprintf(path, sizeof path, "/proc/%s/exe", de->d_name);
            benchmark::DoNotOptimize(readlink(path, link, sizeof link));
            ++processes;
        }
        closedir(dir);
    });
    state.counters["processes"] = double(processes);
}

void BM_PsRun(benchmark::State& state)
{
    char buffer[65536];
    measure(state, [&] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char arg0[] = "/bin/ps", arg1[] = "-axo", arg2[] = "pid,pcpu,rss,comm";
        char* argv[] = { arg0, arg1, arg2, nullptr };
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, arg0, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        while (rc == 0 && read(fds[0], buffer, sizeof buffer) > 0) { }
        close(fds[0]);
        int status = 0;
        if (rc == 0)
            waitpid(pid, &status, 0);
    });
}

long residentKiB()
{
    FILE* file = std::fopen("/proc/self/status", "re");
    if (!file)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    }
    std::fclose(file);
    return kib;
}

// Growth of resident memory over many passes in a row: an hour of the agent's passes (1200, one
// slow in five) run back to back, without waiting for the clock. The first hour's worth warms
// the caches (allocator arenas, the process table, Qt's string pools); the growth counted is that
// of the following ones, as kibibytes per hour of passes.
void BM_ResidentGrowth(benchmark::State& state)
{
    TelemetryStoreTestAccess access(store());
    access.waitIdle();
    constexpr int passesPerHour = 1200;
    const int hours = int(state.range(0));
    double growthPerHour = 0;
    long warm = 0, last = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        for (int hour = 0; hour <= hours; ++hour) {
            for (int i = 0; i < passesPerHour; ++i)
                access.pass(i % 5 == 0 ? 0 : 1);
            QCoreApplication::processEvents();
            last = residentKiB();
            if (hour == 0)
                warm = last;
        }
        growthPerHour = double(last - warm) / hours;
        state.SetIterationTime(cpuSeconds() - start);
    }
    state.counters["rss_warm_KiB"] = double(warm);
    state.counters["rss_end_KiB"] = double(last);
    state.counters["growth_KiB_per_hour"] = growthPerHour;
}

} // namespace

BENCHMARK(BM_FastPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SlowPass)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ProcessScan)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstScan)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareScan)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PsRun)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ResidentGrowth)->Arg(3)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
