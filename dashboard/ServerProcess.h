#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

/**
 * The dashboard server started by this run, spawned directly (no shell, arguments unchanged).
 *
 * Unlike QProcess, destroying this object neither kills nor waits for the child: the only signal the
 * server ever gets from us is the terminate request of terminate(). The child stays unreaped while it
 * runs, so its pid cannot be reused by another process before we look at it.
 */
class ServerProcess
{
public:
    ServerProcess(QString program, QStringList arguments, QProcessEnvironment environment);
    ~ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// Spawns the program in this process's working directory. outputFd, when not -1, becomes the
    /// child's standard output and standard error. Returns whether the program was started.
    bool start(int outputFd = -1);

    bool launched() const { return m_pid > 0; }
    /// errno of a failed start, 0 otherwise.
    int launchError() const { return m_launchError; }
    pid_t pid() const { return m_pid; }
    /// Started and not yet ended. Collects the exit status of an ended child.
    bool isRunning();
    /// How an ended child ended, as waitpid reported it; -1 while it runs or when unknown.
    int waitStatus() const { return m_waitStatus; }
    /// Sends SIGTERM when the child is still running, without waiting. Returns whether it was sent.
    bool terminate();

    const QString& program() const { return m_program; }
    const QStringList& arguments() const { return m_arguments; }
    const QProcessEnvironment& environment() const { return m_environment; }

private:
    QString m_program;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    pid_t m_pid = -1;
    int m_launchError = 0;
    bool m_ended = false;
    int m_waitStatus = -1;
};
