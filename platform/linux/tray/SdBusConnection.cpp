#include "SdBusConnection.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>

namespace {

quint64 monotonicMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000u + quint64(now.tv_nsec) / 1000u;
}

} // namespace

std::shared_ptr<SdBusConnection> SdBusConnection::session()
{
    static std::weak_ptr<SdBusConnection> shared;
    if (std::shared_ptr<SdBusConnection> existing = shared.lock(); existing && existing->isConnected())
        return existing;
    std::shared_ptr<SdBusConnection> opened = openSession();
    shared = opened;
    return opened;
}

std::shared_ptr<SdBusConnection> SdBusConnection::openSession()
{
    // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; an address that cannot be reached
    // ("disabled:", no daemon) fails here
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return nullptr;
    return adopt(bus);
}

std::shared_ptr<SdBusConnection> SdBusConnection::openAddress(const QByteArray& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    if (sd_bus_set_address(bus, address.constData()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return adopt(bus);
}

std::shared_ptr<SdBusConnection> SdBusConnection::adopt(sd_bus* bus)
{
    if (!bus)
        return nullptr;
    return std::shared_ptr<SdBusConnection>(new SdBusConnection(bus));
}

SdBusConnection::SdBusConnection(sd_bus* bus)
    : m_bus(bus)
{
    const int fd = sd_bus_get_fd(m_bus);
    // without an event loop (a fuzz target drives the connection by hand) there is nothing to watch
    if (fd < 0 || !QCoreApplication::instance())
        return;
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_read, &QSocketNotifier::activated, this, &SdBusConnection::dispatch);
    connect(m_write, &QSocketNotifier::activated, this, &SdBusConnection::dispatch);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_armedTimeout = ~quint64(0);
        dispatch();
    });
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, &SdBusConnection::dispatch);
    // the connection is still authenticating: the loop takes it from here
    rearm();
}

SdBusConnection::~SdBusConnection()
{
    // what is queued still goes out; objects that keep slots on the bus keep its memory until
    // they let go of them
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
}

QByteArray SdBusConnection::uniqueName() const
{
    const char* name = nullptr;
    if (!m_bus || sd_bus_get_unique_name(m_bus, &name) < 0 || !name)
        return {};
    return QByteArray(name);
}

void SdBusConnection::dispatch()
{
    if (!m_connected || m_dispatching)
        return;
    // a handler may drop the last owner of the connection; it lives until the dispatch is over
    const std::shared_ptr<SdBusConnection> keep = shared_from_this();
    m_dispatching = true;
    // a bounded share of work per turn of the loop: a flood of calls waits its turn behind the
    // timers (animation, sampling) and the other sockets instead of holding the loop until the
    // queue is empty
    const quint64 until = monotonicMicroseconds() + dispatchBudgetUs;
    int r = 0;
    for (int done = 0; done < dispatchBudgetMessages && !outputBacksUp(); ++done) {
        r = sd_bus_process(m_bus, nullptr);
        if (r <= 0 || monotonicMicroseconds() >= until)
            break;
    }
    // replies the bus does not take as fast as callers ask: each turn writes what the socket
    // takes and answers one call more, so the queue (and the memory) stays bounded
    if (r >= 0 && outputBacksUp())
        r = sd_bus_process(m_bus, nullptr);
    m_dispatching = false;
    if (r < 0) {
        closeDown();
        return;
    }
    if (r > 0 && m_more && !outputBacksUp()) {
        // more may be waiting, in sd-bus's queue or the socket: the next turn goes on with it
        m_more->start();
        return;
    }
    rearm();
}

bool SdBusConnection::outputBacksUp() const
{
    uint64_t queued = 0;
    return sd_bus_get_n_queued_write(m_bus, &queued) >= 0 && queued > writeQueueLimit;
}

void SdBusConnection::rearm()
{
    // a dispatch in progress re-arms when it is done
    if (!m_connected || m_dispatching || !m_read)
        return;
    const int events = sd_bus_get_events(m_bus);
    if (events < 0) {
        closeDown();
        return;
    }
    // while the output backs up, the socket taking output is what lets the next call in
    m_read->setEnabled((events & POLLIN) && !outputBacksUp());
    m_write->setEnabled(events & POLLOUT);
    uint64_t deadline = ~uint64_t(0);
    if (sd_bus_get_timeout(m_bus, &deadline) <= 0)
        deadline = ~uint64_t(0);
    if (deadline == m_armedTimeout)
        return;
    m_armedTimeout = deadline;
    if (deadline == ~uint64_t(0)) {
        m_timer->stop();
        return;
    }
    // 0 says messages wait in sd-bus's queue already, which no socket event would announce
    const quint64 now = monotonicMicroseconds();
    const quint64 wait = deadline > now ? (deadline - now + 999) / 1000 : 0;
    m_timer->start(int(std::min<quint64>(wait, 24 * 3600 * 1000)));
}

void SdBusConnection::closeDown()
{
    if (!m_connected)
        return;
    m_connected = false;
    if (m_read) {
        m_read->setEnabled(false);
        m_write->setEnabled(false);
        m_timer->stop();
        m_more->stop();
    }
    emit disconnected();
}
