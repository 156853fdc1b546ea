#include "ServerProcess.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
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

bool ServerProcess::start(int outputFd)
{
    if (m_pid > 0 || m_program.isEmpty())
        return false;

    CStringArray argv;
    argv.append(m_program.toLocal8Bit());
    for (const QString& argument : m_arguments)
        argv.append(argument.toLocal8Bit());
    CStringArray envp;
    for (const QString& entry : m_environment.toStringList())
        envp.append(entry.toLocal8Bit());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    }

    // The child starts with default signal handling whatever this process (or a library in it)
    // installed, so that SIGTERM really ends the server.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2 })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = m_program.toLocal8Bit();
    pid_t pid = -1;
    const int result = posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    if (result != 0) {
        m_launchError = result;
        return false;
    }
    m_pid = pid;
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
