#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

/**
 * The dashboard server started by this run, spawned directly (no shell, arguments unchanged).
 *
 * Unlike QProcess, destroying this object neither kills nor waits for the child: the signals the
 * server gets from us are the terminate request of terminate() and, should it outlive its time,
 * the kill of waitForExit(). The child stays unreaped while it runs, so its pid cannot be reused by
 * another process before we look at it. Destroying the object does close the lifeline (below),
 * which a server of ours takes as the request to end.
 *
 * The child cannot outlive this process, however this process ends (quit, a crash, SIGKILL, a
 * lost display): it gets SIGTERM when the thread that started it dies, and it holds the reading
 * end of a pipe whose only writing end stays here (its descriptor number in lifelineVariable), so
 * the end of this process is also seen as the end of that pipe.
 */
class ServerProcess
{
public:
    /// The environment variable that names the child's end of the lifeline pipe.
    static constexpr const char* lifelineVariable = "ZELVORA_LIFELINE_FD";
    /// The descriptor number the lifeline has in the child.
    static constexpr int lifelineDescriptor = 3;

    ServerProcess(QString program, QStringList arguments, QProcessEnvironment environment);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// Starts the program in this process's working directory. outputFd, when not -1, becomes the
    /// child's standard output and standard error. Returns whether the program was started. Call it
    /// on a thread that lives as long as the child should (the main thread).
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
    /// Waits at most timeoutMs for the child to end, collecting its status; one still running then
    /// is killed (SIGKILL). Returns whether it had ended by itself.
    bool waitForExit(int timeoutMs);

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
    // our end of the lifeline: never written, closed when this object or this process goes
    int m_lifeline = -1;
};
