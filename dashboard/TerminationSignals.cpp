/*
 * Carries signals from an asynchronous handler into the Qt event loop through a socket pair.
 * handle() writes the signal number as one byte to the first end; the notifier on the second end
 * calls readSignal(), which emits terminationRequested. The descriptors are file-level state
 * because a signal handler has no object to work with.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The self-pipe trick: the handler only writes the signal number, the event loop does the rest.
int signalPipe[2] = { -1, -1 };
constexpr int handledSignals[] = { SIGTERM, SIGINT, SIGHUP };

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // Without the pair no handler is installed, and the signals keep their previous effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action
    {
    };
    action.sa_handler = &TerminationSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default handling returns before the descriptors close, so no later signal makes handle()
    // write to a closed one.
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : handledSignals)
        ::sigaction(signal, &action, nullptr);
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::handle(int signal)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(signalPipe[0], &number, 1);
    errno = saved;
}

void TerminationSignals::readSignal()
{
    unsigned char number = 0;
    // The non-blocking read ends the loop once the queued bytes are drained.
    while (::read(signalPipe[1], &number, 1) == 1)
        emit terminationRequested(number);
}
