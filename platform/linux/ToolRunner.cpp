#include "ToolRunner.h"

#include "platform/Logging.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that is closed when it goes out of scope.
struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int value)
        : fd(value)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Milliseconds left until deadline for poll(), at least 0.
int msUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

} // namespace

QString runTool(
    const QString& path, const QStringList& arguments, std::chrono::milliseconds timeLimit, std::stop_token stop)
{
    if (stop.stop_requested())
        return {};
    const Clock::time_point deadline = Clock::now() + timeLimit;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        qCDebug(lcTool, "%s: no pipe: %s", qPrintable(path), std::strerror(errno));
        return {};
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    // wakes the wait below when stop is requested from another thread
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.fd < 0) {
        qCDebug(lcTool, "%s: no eventfd: %s", qPrintable(path), std::strerror(errno));
        return {};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so only the write end reaches the tool
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const QByteArray program = QFile::encodeName(path);
    QList<QByteArray> encoded;
    encoded.reserve(arguments.size());
    for (const QString& argument : arguments)
        encoded.append(argument.toUtf8());
    std::vector<char*> argv;
    argv.reserve(size_t(encoded.size()) + 2);
    argv.push_back(const_cast<char*>(program.constData()));
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // the tool starts with default signal handling and no blocked signals, whatever this program
    // set up, and leads a process group of its own, so a stuck tool is stopped with its children
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigaddset(&signalSet, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0) {
        qCDebug(lcTool, "%s: cannot start: %s", qPrintable(path), std::strerror(spawned));
        return {};
    }

    std::stop_callback onStop(stop, [&wake] {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.fd, &one, sizeof one);
    });
    Fd exitFd(pidfdOpen(pid));

    // read to the end before waiting, so a large output cannot block the tool on a full pipe;
    // then wait for the tool to exit. Either step ends early at the deadline or on stop.
    QByteArray output;
    bool finished = false;
    bool gaveUp = false;
    char buffer[16384];
    while (!finished && !gaveUp) {
        pollfd fds[2] = { { wake.fd, POLLIN, 0 }, { -1, POLLIN, 0 } };
        if (readEnd.fd >= 0)
            fds[1].fd = readEnd.fd;
        else if (exitFd.fd >= 0)
            fds[1].fd = exitFd.fd;
        int timeout = msUntil(deadline);
        if (fds[1].fd < 0)
            timeout = std::min(timeout, 20); // no pidfd (old kernel): look again shortly
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            gaveUp = true;
            break;
        }
        if (stop.stop_requested() || Clock::now() >= deadline) {
            gaveUp = true;
            break;
        }
        if (readEnd.fd >= 0) {
            if (fds[1].revents == 0)
                continue;
            const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, n);
            else if (n == 0 || errno != EINTR)
                readEnd.reset();
            continue;
        }
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        finished = waited == pid || (waited < 0 && errno != EINTR);
    }

    if (gaveUp) {
        qCDebug(lcTool, "%s: killed after %lld ms (%s)", qPrintable(path),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - (deadline - timeLimit)).count()),
            stop.stop_requested() ? "the program is quitting" : "time limit");
        // the tool is not reaped yet, so its group id cannot have been reused
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return {};
    }

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(output);
    if (decoder.hasError()) {
        qCDebug(lcTool, "%s: output is not UTF-8", qPrintable(path));
        return {};
    }
    return text.trimmed();
}

} // namespace platform
