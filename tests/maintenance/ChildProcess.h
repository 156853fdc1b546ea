#pragma once

// A real child process for the signalling tests: /bin/sleep, forked and reaped by hand so the
// tests see exactly which signal ended it.
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildProcess
{
    pid_t pid = -1;

    // ignoreInt: the child ignores SIGINT (the dispositions survive exec).
    static ChildProcess start(bool ignoreInt = false)
    {
        ChildProcess c;
        // returns once the child runs sleep: until exec it is a copy of the test, with its handlers
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return c;
        c.pid = ::fork();
        if (c.pid == 0) {
            ::signal(SIGINT, ignoreInt ? SIG_IGN : SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) { }
        ::close(ready[0]);
        return c;
    }
    // The signal that ended the child (0 if it exited normally); waits for it.
    int reap()
    {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    bool running() const
    {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    }
    ~ChildProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ChildProcess() = default;
    ChildProcess(ChildProcess&& o) noexcept
        : pid(o.pid)
    {
        o.pid = -1;
    }
    ChildProcess& operator=(ChildProcess&& o) noexcept
    {
        std::swap(pid, o.pid);
        return *this;
    }
};
