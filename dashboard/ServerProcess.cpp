#include "ServerProcess.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// NUL-terminated strings and the pointer array exec wants, kept alive together.
struct CStringArray
{
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;

    void append(QByteArray value) { storage.push_back(std::move(value)); }
    char* const* data()
    {
        // Built here and not in append(), because a growing vector may move its elements. The
        // result holds until the next append() or data() call.
        pointers.clear();
        for (QByteArray& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

} // namespace

ServerProcess::ServerProcess(QString program, QStringList arguments, QProcessEnvironment environment)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_environment(std::move(environment))
{
}

ServerProcess::~ServerProcess()
{
    if (m_lifeline >= 0)
        ::close(m_lifeline);
}

bool ServerProcess::start(int outputFd)
{
    if (m_pid > 0 || m_program.isEmpty())
        return false;

    // The lifeline: the child gets the reading end as descriptor 3, we keep the writing end (not
    // inherited by anything else we start). Its reading end is moved above the standard three
    // first, so that the redirections below cannot overwrite it.
    int pipeFds[2] = { -1, -1 };
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_launchError = errno;
        return false;
    }
    const int childEnd = ::fcntl(pipeFds[0], F_DUPFD_CLOEXEC, lifelineDescriptor + 1);
    ::close(pipeFds[0]);
    if (childEnd < 0) {
        m_launchError = errno;
        ::close(pipeFds[1]);
        return false;
    }

    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    CStringArray argv;
    argv.append(m_program.toLocal8Bit());
    for (const QString& argument : m_arguments)
        argv.append(argument.toLocal8Bit());
    CStringArray envp;
    const QString lifelineName = QString::fromLatin1(lifelineVariable);
    for (const QString& entry : m_environment.toStringList()) {
        if (!entry.startsWith(lifelineName + QLatin1Char('=')))
            envp.append(entry.toLocal8Bit());
    }
    envp.append(QByteArray(lifelineVariable) + '=' + QByteArray::number(lifelineDescriptor));
    const QByteArray path = m_program.toLocal8Bit();
    char* const* childArgv = argv.data();
    char* const* childEnvp = envp.data();
    const pid_t parent = ::getpid();

    // A pipe reports a failed exec: the child writes its errno there, a successful exec closes it.
    int reportFds[2] = { -1, -1 };
    if (::pipe2(reportFds, O_CLOEXEC) != 0) {
        m_launchError = errno;
        ::close(childEnd);
        ::close(pipeFds[1]);
        return false;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The server ends with the thread that started it (our main thread, so with this
        // process); should we have ended already, it does not start at all.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
            ::dup2(outputFd, STDERR_FILENO);
        }
        ::dup2(childEnd, lifelineDescriptor);
        // default signal handling and an empty mask, whatever this process (or a library in it)
        // installed, so that SIGTERM really ends the server
        struct sigaction defaults
        {
        };
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.constData(), childArgv, childEnvp);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(reportFds[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(childEnd);
    ::close(reportFds[1]);
    if (pid < 0) {
        ::close(reportFds[0]);
        ::close(pipeFds[1]);
        m_launchError = forkError;
        return false;
    }

    int execError = 0;
    ssize_t n;
    do {
        n = ::read(reportFds[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(reportFds[0]);
    if (n == ssize_t(sizeof execError)) {
        // the exec failed: the child has ended; collect it
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        ::close(pipeFds[1]);
        m_launchError = execError;
        return false;
    }
    m_pid = pid;
    m_lifeline = pipeFds[1];
    return true;
}

bool ServerProcess::isRunning()
{
    if (m_pid <= 0 || m_ended)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return true;
    if (r == m_pid)
        m_waitStatus = status;
    // Ended (now reaped), or already collected by someone else: either way it no longer runs.
    m_ended = true;
    return false;
}

bool ServerProcess::terminate()
{
    if (!isRunning())
        return false;
    return ::kill(m_pid, SIGTERM) == 0;
}

bool ServerProcess::waitForExit(int timeoutMs)
{
    if (!isRunning())
        return true;
    // a pidfd turns the wait into a poll with a time-out; without one (older kernels), short naps
    const int pidfd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    struct timespec start
    {
    };
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsedMs = [&start] {
        struct timespec now
        {
        };
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return int((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    };
    bool ended = false;
    for (;;) {
        if (!isRunning()) {
            ended = true;
            break;
        }
        const int left = timeoutMs - elapsedMs();
        if (left <= 0)
            break;
        if (pidfd >= 0) {
            struct pollfd entry
            {
                pidfd, POLLIN, 0
            };
            ::poll(&entry, 1, left);
        } else {
            struct timespec nap
            {
                0, 10 * 1000 * 1000
            };
            ::nanosleep(&nap, nullptr);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
        m_ended = true;
    }
    return ended;
}
