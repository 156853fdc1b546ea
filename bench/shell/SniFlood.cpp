// A flood of calls at the agent's status notifier item, and what it does to everyone else: many
// connections send calls at a fixed total rate (half GetGroupProperties with 2000 ids (--ids), a quarter
// GetLayout, a quarter reads of the tool tip, or with --pixmaps 1 of the frames) while a live client reads the item's
// Id every 20 ms and a monitor times the item's NewIcon signals (its animation steps). Each phase (idle, flood, after)
// prints the calls sent and answered, the live client's latency, the animation's frame intervals and the agent's
// resident memory; at the end, whether the item is still on the bus.
//
// Usage: zv-sni-flood --service NAME --pid PID [--rate CALLS_PER_S] [--connections N]
//                     [--seconds S] [--idle S] [--after S] [--pixmaps 0|1] [--ids N]
// on the bus of DBUS_SESSION_BUS_ADDRESS (bench/shell/sni-flood.sh gives it a private one).

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* menuInterface = "com.canonical.dbusmenu";
const char* itemInterface = "org.kde.StatusNotifierItem";

std::string service;
int agentPid = 0;
// every fourth call reads the frames (some 100 KB each) instead of the tool tip
bool pixmapReads = false;
// ids in each GetGroupProperties (repeats of the menu's own and its neighbours)
int idsPerCall = 2000;

long rssKib(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

sd_bus* openBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::fprintf(stderr, "zv-sni-flood: no bus\n");
        std::exit(1);
    }
    return bus;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
    return values[at];
}

// What every phase gathers.
struct Phase
{
    std::mutex lock;
    std::vector<double> latenciesMs;
    long liveTimeouts = 0;
    std::vector<double> frameTimes;
    std::vector<long> rss;
    std::atomic<long> sent { 0 };
    std::atomic<long> answered { 0 };
    std::atomic<long> errors { 0 };
    std::atomic<long> heldBack { 0 };
    double seconds = 0;
};

std::atomic<Phase*> current { nullptr };
std::atomic<bool> stopping { false };
std::atomic<bool> flooding { false };

int onNewIcon(sd_bus_message*, void*, sd_bus_error*)
{
    if (Phase* phase = current.load()) {
        const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        std::lock_guard guard(phase->lock);
        phase->frameTimes.push_back(now);
    }
    return 0;
}

// The item's animation as a host sees it: the NewIcon signals, timed on arrival.
void monitor()
{
    sd_bus* bus = openBus();
    const std::string rule
        = "type='signal',sender='" + service + "',interface='" + itemInterface + "',member='NewIcon'";
    sd_bus_add_match(bus, nullptr, rule.c_str(), onNewIcon, nullptr);
    while (!stopping) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            break;
        if (r == 0)
            sd_bus_wait(bus, 100000);
    }
    sd_bus_flush_close_unref(bus);
}

// A client that only wants the item's Id, every 20 ms, and the agent's memory once a second.
void liveClient()
{
    sd_bus* bus = openBus();
    auto lastRss = Clock::now() - std::chrono::seconds(2);
    while (!stopping) {
        Phase* phase = current.load();
        const auto start = Clock::now();
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_get_property(
            bus, service.c_str(), "/StatusNotifierItem", itemInterface, "Id", &error, &reply, "s");
        const double ms = secondsSince(start) * 1000.0;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        if (phase) {
            std::lock_guard guard(phase->lock);
            if (r < 0)
                ++phase->liveTimeouts;
            else
                phase->latenciesMs.push_back(ms);
            if (Clock::now() - lastRss >= std::chrono::seconds(1)) {
                phase->rss.push_back(rssKib(agentPid));
                lastRss = Clock::now();
            }
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20));
    }
    sd_bus_flush_close_unref(bus);
}

int onFloodReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* outstanding = static_cast<std::atomic<long>*>(userdata);
    --*outstanding;
    if (Phase* phase = current.load()) {
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            if (++phase->errors == 1) {
                const sd_bus_error* error = sd_bus_message_get_error(reply);
                std::fprintf(stderr, "zv-sni-flood: first error: %s\n", error && error->name ? error->name : "?");
            }
        } else
            ++phase->answered;
    }
    return 0;
}

sd_bus_message* floodCall(sd_bus* bus, long n)
{
    sd_bus_message* m = nullptr;
    switch (n % 4) {
    case 0:
    case 1: {
        static const std::vector<int32_t> ids = [] {
            std::vector<int32_t> v(static_cast<size_t>(idsPerCall));
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = int32_t(i % 8);
            return v;
        }();
        sd_bus_message_new_method_call(bus, &m, service.c_str(), "/MenuBar", menuInterface, "GetGroupProperties");
        sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(int32_t));
        sd_bus_message_append(m, "as", 0);
        break;
    }
    case 2:
        sd_bus_message_new_method_call(
            bus, &m, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        sd_bus_message_append(m, "ss", itemInterface, pixmapReads ? "IconPixmap" : "ToolTip");
        break;
    default:
        sd_bus_message_new_method_call(bus, &m, service.c_str(), "/MenuBar", menuInterface, "GetLayout");
        sd_bus_message_append(m, "iias", 0, -1, 0);
        break;
    }
    return m;
}

// Some of the flood's connections, sending their share of the rate in 1 ms steps.
void flooder(int connections, double rate)
{
    std::vector<sd_bus*> buses;
    std::vector<std::atomic<long>> outstanding(static_cast<size_t>(connections));
    for (int i = 0; i < connections; ++i)
        buses.push_back(openBus());
    constexpr long mostOutstanding = 2000;
    auto start = Clock::now();
    long n = 0;
    while (!stopping) {
        if (!flooding) {
            // the rate counts from the flood's start, not in arrears from before it
            start = Clock::now();
            n = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (sd_bus* bus : buses)
                while (sd_bus_process(bus, nullptr) > 0) { }
            continue;
        }
        const long due = long(secondsSince(start) * rate);
        Phase* phase = current.load();
        while (n < due) {
            const size_t which = size_t(n) % buses.size();
            if (outstanding[which] >= mostOutstanding) {
                if (phase)
                    ++phase->heldBack;
            } else {
                sd_bus_message* m = floodCall(buses[which], n);
                if (sd_bus_call_async(buses[which], nullptr, m, onFloodReply, &outstanding[which], 25 * 1000000) >= 0) {
                    ++outstanding[which];
                    if (phase)
                        ++phase->sent;
                }
                sd_bus_message_unref(m);
            }
            ++n;
        }
        for (sd_bus* bus : buses)
            while (sd_bus_process(bus, nullptr) > 0) { }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (sd_bus* bus : buses)
        sd_bus_flush_close_unref(bus);
}

void report(const char* name, Phase& phase)
{
    std::lock_guard guard(phase.lock);
    std::vector<double> intervals;
    for (size_t i = 1; i < phase.frameTimes.size(); ++i)
        intervals.push_back((phase.frameTimes[i] - phase.frameTimes[i - 1]) * 1000.0);
    double mean = 0;
    for (double v : intervals)
        mean += v;
    mean = intervals.empty() ? 0 : mean / double(intervals.size());
    const long rssFirst = phase.rss.empty() ? -1 : phase.rss.front();
    const long rssLast = phase.rss.empty() ? -1 : phase.rss.back();
    const long rssMost = phase.rss.empty() ? -1 : *std::max_element(phase.rss.begin(), phase.rss.end());
    std::printf("%-6s %6.1f s  calls sent %8.0f/s answered %8.0f/s errors %5ld held back %6ld | "
                "live p50 %6.2f ms p99 %7.2f ms max %7.2f ms timeouts %ld | frames %5zu mean %6.1f ms p99 %6.1f ms | "
                "RSS KiB first %ld last %ld most %ld\n",
        name, phase.seconds, double(phase.sent) / phase.seconds, double(phase.answered) / phase.seconds,
        phase.errors.load(), phase.heldBack.load(), percentile(phase.latenciesMs, 50),
        percentile(phase.latenciesMs, 99), percentile(phase.latenciesMs, 100), phase.liveTimeouts, intervals.size(),
        mean, percentile(intervals, 99), rssFirst, rssLast, rssMost);
}

bool onBus()
{
    sd_bus* bus = openBus();
    sd_bus_message* reply = nullptr;
    int has = 0;
    const bool ok = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameHasOwner", nullptr, &reply, "s", service.c_str())
            >= 0
        && sd_bus_message_read(reply, "b", &has) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return ok && has;
}

} // namespace

int main(int argc, char** argv)
{
    double rate = 10000;
    int connections = 50;
    double seconds = 30;
    double idle = 10;
    double after = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--service")
            service = value;
        else if (key == "--pid")
            agentPid = std::atoi(value);
        else if (key == "--rate")
            rate = std::atof(value);
        else if (key == "--connections")
            connections = std::atoi(value);
        else if (key == "--seconds")
            seconds = std::atof(value);
        else if (key == "--idle")
            idle = std::atof(value);
        else if (key == "--after")
            after = std::atof(value);
        else if (key == "--ids")
            idsPerCall = std::max(1, std::atoi(value));
        else if (key == "--pixmaps")
            pixmapReads = std::atoi(value) != 0;
    }
    if (service.empty() || agentPid <= 0) {
        std::fprintf(stderr,
            "usage: zv-sni-flood --service NAME --pid PID [--rate R] [--connections N] "
            "[--seconds S] [--idle S] [--after S]\n");
        return 2;
    }
    const int threads = std::max(1, std::min(connections, 10));
    std::vector<std::thread> workers;
    workers.emplace_back(monitor);
    workers.emplace_back(liveClient);
    for (int t = 0; t < threads; ++t) {
        const int mine = connections / threads + (t < connections % threads ? 1 : 0);
        workers.emplace_back(flooder, mine, rate / double(connections) * double(mine));
    }
    Phase phases[3];
    const char* names[3] = { "idle", "flood", "after" };
    const double lengths[3] = { idle, seconds, after };
    for (int p = 0; p < 3; ++p) {
        const auto start = Clock::now();
        flooding = p == 1;
        current = &phases[p];
        std::this_thread::sleep_for(std::chrono::duration<double>(lengths[p]));
        current = nullptr;
        phases[p].seconds = secondsSince(start);
    }
    flooding = false;
    stopping = true;
    for (std::thread& worker : workers)
        worker.join();
    std::printf("zv-sni-flood: %d connections, %.0f calls/s asked, for %.0f s (%d ids per GetGroupProperties%s)\n",
        connections, rate, seconds, idsPerCall, pixmapReads ? ", frames read" : "");
    for (int p = 0; p < 3; ++p)
        report(names[p], phases[p]);
    const bool still = onBus();
    std::printf("item on the bus at the end: %s\n", still ? "yes" : "NO");
    return still ? 0 : 1;
}
