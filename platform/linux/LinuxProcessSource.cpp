#include "LinuxProcessSource.h"

#include "ProcFiles.h"

#include "platform/Logging.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace platform::linux_detail;

namespace platform {

namespace {

constexpr unsigned long kernelThreadFlag = 0x00200000; // PF_KTHREAD

double bootClockSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct StatFields
{
    // points into the buffer the file was read into
    std::string_view comm;
    unsigned long long ttyNr = 0;
    unsigned long long flags = 0;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    unsigned long long startTime = 0;
    // resident pages; absent when the line ends before the field
    std::optional<unsigned long long> residentPages;
    // where the program's text lies: a new program (an exec) moves it; 0 0 where it is hidden
    // from us (another user's process) or gone (a zombie)
    unsigned long long startCode = 0;
    unsigned long long endCode = 0;
    // run time in nanoseconds, from a schedstat file
    std::optional<unsigned long long> runtimeNs;
};

// /proc/PID/schedstat: "run-time-ns wait-time-ns timeslices". A kernel built without scheduler
// statistics shows zeros, and a thread that has run has run for more than 0 ns.
bool parseSchedstat(const QByteArray& bytes, unsigned long long& runtimeNs)
{
    std::string_view text(bytes.constData(), size_t(bytes.size()));
    return takeUnsigned(text, runtimeNs) && runtimeNs > 0;
}

// /proc/PID/stat: "pid (comm) state ppid ...". The name may hold anything, ')' and line breaks
// included, so the fields start after the last ')'.
bool parseStat(const QByteArray& bytes, StatFields& out)
{
    const char* data = bytes.constData();
    const size_t size = size_t(bytes.size());
    const void* open = std::memchr(data, '(', size);
    const char* close = static_cast<const char*>(::memrchr(data, ')', size));
    if (!open || !close || close < open)
        return false;
    const char* nameStart = static_cast<const char*>(open) + 1;
    out.comm = std::string_view(nameStart, size_t(close - nameStart));
    std::string_view rest(close + 1, size_t(data + size - close - 1));
    // fields from 3: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    //                cutime cstime priority nice num_threads itrealvalue starttime vsize rss rsslim
    //                startcode endcode
    skipFields(rest, 1); // state
    unsigned long long v = 0;
    for (int field = 4; field <= 27; ++field) {
        if (!takeUnsigned(rest, v)) {
            // starttime read: a line without vsize and rss still describes the process
            if (field > 22)
                return true;
            // tpgid, priority and nice may be negative
            const size_t at = rest.find_first_not_of(' ');
            if (at == std::string_view::npos || rest[at] != '-' || at + 1 >= rest.size() || rest[at + 1] < '0'
                || rest[at + 1] > '9')
                return false;
            skipFields(rest, 1);
            continue;
        }
        switch (field) {
        case 7:
            out.ttyNr = v;
            break;
        case 9:
            out.flags = v;
            break;
        case 14:
            out.utime = v;
            break;
        case 15:
            out.stime = v;
            break;
        case 22:
            out.startTime = v;
            break;
        case 24:
            // the same counter as statm's resident field (file, anonymous and shared pages)
            out.residentPages = v;
            break;
        case 26:
            out.startCode = v;
            break;
        case 27:
            out.endCode = v;
            break;
        default:
            break;
        }
    }
    return true;
}

bool parseResidentPages(const QByteArray& bytes, unsigned long long& pages)
{
    std::string_view text(bytes.constData(), size_t(bytes.size()));
    unsigned long long size = 0;
    return takeUnsigned(text, size) && takeUnsigned(text, pages);
}

QString fileNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? path.mid(slash + 1) : path;
}

// Opens PID/name relative to /proc; -1 when the process is gone or the file unreadable.
int openProcFile(int procFd, const char* pidName, const char* name)
{
    char path[64];
    const int length = std::snprintf(path, sizeof path, "%s/%s", pidName, name);
    if (length < 0 || length >= int(sizeof path))
        return -1;
    return ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

} // namespace

int LinuxProcessSource::descriptorBudget(rlim_t softLimit)
{
    // the rest of the program (display connection, bus, tools' pipes, fonts) needs descriptors of
    // its own: a fixed reserve leaves a 1024-descriptor desktop room to keep every stat file open;
    // of a small limit, a quarter
    constexpr rlim_t reserve = 256;
    constexpr rlim_t most = 65536;
    const rlim_t budget = softLimit >= 2 * reserve ? softLimit - reserve : softLimit / 4;
    return int(std::min(budget, most));
}

// Reads through the kept descriptor, or opens the file and keeps it while the budget allows. Out of
// descriptors, kept ones are given back until the file can be opened.
LinuxProcessSource::Read LinuxProcessSource::readStat(int procFd, const char* pidName, Tracked& tracked)
{
    if (tracked.statFd >= 0)
        return preadRecord(tracked.statFd, m_buffer) && !m_buffer.isEmpty() ? Read::ok : Read::gone;
    for (;;) {
        const int fd = openProcFile(procFd, pidName, "stat");
        if (fd >= 0) {
            const bool ok = preadRecord(fd, m_buffer) && !m_buffer.isEmpty();
            if (m_openFds < m_fdBudget) {
                tracked.statFd = fd;
                ++m_openFds;
            } else {
                ::close(fd);
            }
            return ok ? Read::ok : Read::gone;
        }
        if (!outOfDescriptors(errno))
            return Read::gone;
        // keep fewer from now on, and free some for this read
        if (!shrinkKept()) {
            qCDebug(lcProc, "out of descriptors reading %s/stat (%d kept, budget %d)", pidName, m_openFds, m_fdBudget);
            m_outOfFiles = true;
            return Read::noDescriptors;
        }
    }
}

bool LinuxProcessSource::readOnce(int procFd, const char* pidName, const char* name, QByteArray& out)
{
    for (;;) {
        const int fd = openProcFile(procFd, pidName, name);
        if (fd >= 0) {
            const bool ok = preadWholeFile(fd, out);
            ::close(fd);
            return ok;
        }
        const int error = errno;
        out.clear();
        if (!outOfDescriptors(error))
            return false;
        if (!shrinkKept()) {
            qCDebug(lcProc, "out of descriptors reading %s/%s", pidName, name);
            m_outOfFiles = true;
            return false;
        }
    }
}

bool LinuxProcessSource::shrinkKept()
{
    if (m_openFds == 0)
        return false;
    m_fdBudget = m_openFds * 3 / 4;
    for (auto& [pid, tracked] : m_tracked) {
        if (m_openFds <= m_fdBudget)
            break;
        release(tracked);
    }
    return true;
}

LinuxProcessSource::LinuxProcessSource(
    QString procRoot, std::shared_ptr<AppEntryIndex> entries, double shortestIntervalSeconds)
    : m_procRoot(std::move(procRoot))
    , m_procRootPath(QFile::encodeName(m_procRoot))
    , m_entries(std::move(entries))
    , m_shortestInterval(shortestIntervalSeconds)
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    m_nsPerTick = ticks > 0 ? quint64(1'000'000'000 / ticks) : 10'000'000;
    const long page = ::sysconf(_SC_PAGESIZE);
    m_pageKiB = page > 0 ? quint64(page) / 1024 : 4;
    rlimit limit {};
    m_fdBudget = descriptorBudget(::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024);
}

LinuxProcessSource::~LinuxProcessSource()
{
    for (auto& [pid, tracked] : m_tracked)
        release(tracked);
}

const QSet<QString>& LinuxProcessSource::sessionComponents()
{
    static const QSet<QString> names = {
        QStringLiteral("gnome-shell"),
        QStringLiteral("gnome-session-binary"),
        QStringLiteral("gnome-session"),
        QStringLiteral("gnome-flashback"),
        QStringLiteral("plasmashell"),
        QStringLiteral("kwin_x11"),
        QStringLiteral("kwin_wayland"),
        QStringLiteral("ksmserver"),
        QStringLiteral("plasma_session"),
        QStringLiteral("startplasma-x11"),
        QStringLiteral("startplasma-wayland"),
        QStringLiteral("kded5"),
        QStringLiteral("kded6"),
        QStringLiteral("xfce4-panel"),
        QStringLiteral("xfce4-session"),
        QStringLiteral("xfwm4"),
        QStringLiteral("xfdesktop"),
        QStringLiteral("xfsettingsd"),
        QStringLiteral("mate-panel"),
        QStringLiteral("mate-session"),
        QStringLiteral("marco"),
        QStringLiteral("caja-desktop"),
        QStringLiteral("cinnamon"),
        QStringLiteral("cinnamon-session"),
        QStringLiteral("muffin"),
        QStringLiteral("budgie-panel"),
        QStringLiteral("budgie-wm"),
        QStringLiteral("lxpanel"),
        QStringLiteral("lxsession"),
        QStringLiteral("lxqt-panel"),
        QStringLiteral("lxqt-session"),
        QStringLiteral("openbox"),
        QStringLiteral("mutter"),
        QStringLiteral("Xorg"),
        QStringLiteral("Xwayland"),
        QStringLiteral("X"),
        QStringLiteral("gdm"),
        QStringLiteral("gdm-x-session"),
        QStringLiteral("gdm-wayland-session"),
        QStringLiteral("lightdm"),
        QStringLiteral("sddm"),
        QStringLiteral("sddm-greeter"),
        QStringLiteral("systemd"),
        QStringLiteral("dbus-daemon"),
        QStringLiteral("dbus-broker"),
        QStringLiteral("pipewire"),
        QStringLiteral("wireplumber"),
        QStringLiteral("pulseaudio"),
    };
    return names;
}

void LinuxProcessSource::release(Tracked& tracked)
{
    if (tracked.statFd >= 0) {
        ::close(tracked.statFd);
        tracked.statFd = -1;
        tracked.keepsSchedstat = false;
        --m_openFds;
    }
}

// Swaps a kernel thread's kept stat for its schedstat, and measures from its run time from now on.
// Only a kept file can be swapped: a file opened afresh each scan could by then belong to a new
// process under the same pid, which only its stat shows.
void LinuxProcessSource::keepSchedstat(int procFd, const char* pidName, Tracked& tracked)
{
    tracked.schedstatTried = true;
    const int fd = openProcFile(procFd, pidName, "schedstat");
    if (fd < 0)
        return;
    // not into m_buffer: the walk's stat fields still point into it
    unsigned long long runtimeNs = 0;
    if (!preadRecord(fd, m_scratch) || !parseSchedstat(m_scratch, runtimeNs)) {
        ::close(fd);
        return;
    }
    ::close(tracked.statFd);
    tracked.statFd = fd;
    tracked.keepsSchedstat = true;
    tracked.cpuNs = runtimeNs;
    tracked.sampledAt = bootClockSeconds();
}

void LinuxProcessSource::identify(
    int procFd, const char* pidName, std::string_view comm, bool kernelThread, bool hasTerminal, Tracked& tracked)
{
    const QString name = QString::fromUtf8(comm.data(), qsizetype(comm.size()));
    QString executable;
    bool fromMemoryFile = false;

    if (!kernelThread) {
        char path[64];
        std::snprintf(path, sizeof path, "%s/exe", pidName);
        char target[4096];
        const ssize_t n = ::readlinkat(procFd, path, target, sizeof target);
        if (n > 0 && size_t(n) < sizeof target) {
            executable = QFile::decodeName(QByteArray(target, n));
            if (executable.endsWith(QLatin1String(" (deleted)")))
                executable.chop(10);
            // a program run from an anonymous memory file has no path worth showing
            if (executable.startsWith(QLatin1String("/memfd:"))) {
                executable.clear();
                fromMemoryFile = true;
            }
        }
    }
    // exec of a memory file names the process after the file ("memfd:NAME"), not the program
    if (name.startsWith(QLatin1String("memfd:")))
        fromMemoryFile = true;

    if (!executable.isEmpty()) {
        tracked.command = executable;
    } else {
        QByteArray& cmdline = m_scratch;
        QString program;
        if (!kernelThread && readOnce(procFd, pidName, "cmdline", cmdline) && !cmdline.isEmpty()) {
            const qsizetype nul = cmdline.indexOf('\0');
            program = QFile::decodeName(nul >= 0 ? cmdline.left(nul) : cmdline);
        }
        // a rewritten command line ("sshd: user@pts/0") is no program path: the name is better then;
        // a memory file's name says nothing, so there the command line is all there is
        if (!program.isEmpty()
            && (fromMemoryFile || (!name.isEmpty() && fileNameOf(program).startsWith(name.left(15)))))
            tracked.command = program;
        else
            // kernel threads are named like "kworker/0:1": their kind is the part before the slash
            tracked.command = kernelThread ? name.section(QLatin1Char('/'), 0, 0) : name;
    }

    // kernel threads run as root: their status, the costliest file to make, is not needed
    if (!kernelThread && readOnce(procFd, pidName, "status", m_scratch)) {
        const std::string_view status(m_scratch.constData(), size_t(m_scratch.size()));
        const size_t at = status.find("\nUid:");
        if (at != std::string_view::npos) {
            std::string_view text = status.substr(at + 5);
            unsigned long long uid = 0;
            if (takeUnsigned(text, uid))
                tracked.uid = quint32(uid);
        }
    }

    if (!m_entries || kernelThread)
        return;
    const QString program = fileNameOf(tracked.command);
    if (sessionComponents().contains(program) || sessionComponents().contains(name))
        return;

    std::optional<AppEntry> entry;
    const std::optional<AppEntry> byExe = executable.isEmpty() ? std::nullopt : m_entries->byExecutable(executable);
    if (readOnce(procFd, pidName, "cgroup", m_scratch)) {
        if (const auto appId = AppEntryIndex::appIdFromCgroup(m_scratch)) {
            entry = m_entries->byId(*appId);
            // a shell started inside a terminal's unit belongs to the command line, not to the terminal
            if (entry && (entry->terminal || (hasTerminal && (!byExe || byExe->id != entry->id))))
                entry.reset();
        }
    }
    if (!entry)
        entry = byExe;
    if (entry) {
        tracked.appName = entry->name;
        tracked.appPath = entry->path;
    }
}

std::optional<QList<ProcessSample>> LinuxProcessSource::walk(Walk mode)
{
    int procFd;
    while ((procFd = ::open(m_procRootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
        if (!outOfDescriptors(errno) || !shrinkKept()) {
            qCDebug(lcProc, "cannot open %s: %s", m_procRootPath.constData(), std::strerror(errno));
            return std::nullopt;
        }
    int listFd;
    while ((listFd = ::fcntl(procFd, F_DUPFD_CLOEXEC, 0)) < 0)
        if (!outOfDescriptors(errno) || !shrinkKept()) {
            ::close(procFd);
            return std::nullopt;
        }
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        ::close(procFd);
        return std::nullopt;
    }

    const bool measure = mode != Walk::list;
    const double walkStart = bootClockSeconds();
    const quint64 generation = ++m_generation;

    m_outOfFiles = false;
    QList<ProcessSample> samples;
    if (mode != Walk::prime)
        samples.reserve(qsizetype(m_tracked.size()) + 16);

    while (dirent* de = ::readdir(dir)) {
        const char* pidName = de->d_name;
        if (pidName[0] < '1' || pidName[0] > '9')
            continue;
        char* end = nullptr;
        errno = 0;
        const long pidValue = std::strtol(pidName, &end, 10);
        if (*end != '\0' || errno != 0 || pidValue <= 0 || pidValue > 0x7fffffff)
            continue;
        const qint32 pid = qint32(pidValue);

        auto [it, isNew] = m_tracked.try_emplace(pid);
        Tracked& tracked = it->second;

        StatFields stat;
        const auto parse = [&] {
            if (!tracked.keepsSchedstat)
                return parseStat(m_buffer, stat);
            // what stat would say of a kernel thread already identified
            unsigned long long runtimeNs = 0;
            if (!parseSchedstat(m_buffer, runtimeNs))
                return false;
            stat.flags = kernelThreadFlag;
            stat.startTime = tracked.startTime;
            stat.residentPages = 0;
            stat.runtimeNs = runtimeNs;
            return true;
        };
        Read read = readStat(procFd, pidName, tracked);
        bool readable = read == Read::ok && parse();
        if (!isNew && read != Read::noDescriptors && (!readable || tracked.startTime != stat.startTime)) {
            // a kept file of an ended process fails to read, and a reused pid is a different process
            release(tracked);
            tracked = Tracked {};
            isNew = true;
            read = readStat(procFd, pidName, tracked);
            readable = read == Read::ok && parse();
        }
        if (read == Read::noDescriptors) {
            // not one descriptor left to read with: a list without this process would be wrong
            if (isNew)
                m_tracked.erase(it);
            break;
        }
        if (!readable) {
            // vanished between the listing and the read, or a file we cannot make sense of
            release(tracked);
            m_tracked.erase(it);
            continue;
        }
        // each process's share is taken over its own interval: identifying the new ones of a
        // walk takes time, and a walk-wide interval would credit that time to the later processes
        const double readAt = bootClockSeconds();
        const quint64 cpuNs = stat.runtimeNs.value_or((stat.utime + stat.stime) * m_nsPerTick);

        const bool kernelThread = stat.flags & kernelThreadFlag;
        if (isNew)
            tracked.startTime = stat.startTime;
        const std::string_view comm = stat.comm;
        // exec gives a process its new program's name: a wrapper (sh -c 'exec …', env, a launcher
        // script) caught before its exec must not keep the wrapper's name. Kernel threads never
        // exec, but workers rename themselves after the work they pick up.
        if (!kernelThread
            && (size_t(tracked.comm.size()) != comm.size()
                || std::memcmp(tracked.comm.constData(), comm.data(), comm.size()) != 0)) {
            tracked.comm = QByteArray(comm.data(), qsizetype(comm.size()));
            tracked.identified = false;
        }
        // an exec that keeps the name (a launcher script that execs the program it is named
        // after, or one sharing its first 15 bytes) still moves the program's text
        if (!kernelThread && stat.startCode != 0 && stat.endCode != 0) {
            if (tracked.startCode != 0 && (tracked.startCode != stat.startCode || tracked.endCode != stat.endCode))
                tracked.identified = false;
            tracked.startCode = stat.startCode;
            tracked.endCode = stat.endCode;
        }
        tracked.generation = generation;

        if (mode == Walk::prime) {
            // counters only: naming the processes can wait for the scan that lists them
            tracked.cpuNs = cpuNs;
            tracked.sampledAt = readAt;
            continue;
        }

        if (!tracked.identified) {
            tracked.command.clear();
            tracked.appName.reset();
            tracked.appPath.reset();
            tracked.uid = 0;
            identify(procFd, pidName, stat.comm, kernelThread, stat.ttyNr != 0, tracked);
            // what could not be read for want of descriptors is looked up again next time
            tracked.identified = !m_outOfFiles;
            if (m_outOfFiles)
                break;
        }

        // stat carries the resident size; statm is read only for a stat line without it
        unsigned long long residentPages = stat.residentPages.value_or(0);
        if (!stat.residentPages && readOnce(procFd, pidName, "statm", m_statmBuffer))
            parseResidentPages(m_statmBuffer, residentPages);
        if (m_outOfFiles)
            break;

        double cpu = 0;
        if (measure) {
            if (tracked.sampledAt >= 0) {
                const double span = readAt - tracked.sampledAt;
                if (span > 0 && cpuNs >= tracked.cpuNs)
                    cpu = double(cpuNs - tracked.cpuNs) / 1e9 / span * 100.0;
            } else if (m_previousScanStart >= 0 && double(stat.startTime * m_nsPerTick) / 1e9 >= m_previousScanStart) {
                // started since the previous scan: all its time falls into the interval
                const double span = readAt - m_previousScanStart;
                if (span > 0)
                    cpu = double(cpuNs) / 1e9 / span * 100.0;
            }
            tracked.cpuNs = cpuNs;
            tracked.sampledAt = readAt;
            if (kernelThread && tracked.statFd >= 0 && !tracked.schedstatTried)
                keepSchedstat(procFd, pidName, tracked);
        }

        ProcessSample sample;
        sample.pid = pid;
        sample.cpu = cpu;
        sample.rssKiB = double(residentPages * m_pageKiB);
        sample.command = tracked.command;
        sample.appName = tracked.appName;
        sample.appPath = tracked.appPath;
        sample.startTime = tracked.startTime;
        sample.uid = tracked.uid;
        samples.append(std::move(sample));
    }
    ::closedir(dir);
    ::close(procFd);
    if (m_outOfFiles)
        return std::nullopt;

    // forget processes that have ended
    for (auto it = m_tracked.begin(); it != m_tracked.end();) {
        if (it->second.generation != generation) {
            release(it->second);
            it = m_tracked.erase(it);
        } else {
            ++it;
        }
    }
    if (measure) {
        m_previousScanStart = walkStart;
        m_previousScanEnd = bootClockSeconds();
    }
    return samples;
}

void LinuxProcessSource::prime()
{
    std::lock_guard lock(m_mutex);
    walk(Walk::prime);
}

std::optional<QList<ProcessSample>> LinuxProcessSource::scan()
{
    // processor time comes in ticks of 10 ms: over a few milliseconds the figures are noise, so
    // a scan right after the previous one (the first pass after priming) waits for the rest
    double wait = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_previousScanEnd >= 0)
            wait = m_shortestInterval - (bootClockSeconds() - m_previousScanEnd);
    }
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    std::lock_guard lock(m_mutex);
    return walk(Walk::scan);
}

std::optional<QList<ProcessSample>> LinuxProcessSource::list()
{
    std::lock_guard lock(m_mutex);
    return walk(Walk::list);
}

} // namespace platform
