#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

struct sd_bus;
class QSocketNotifier;
class QTimer;

// A connection of sd-bus (libsystemd) driven from the Qt main loop, for the objects the agent
// serves to the desktop's panels on every animation step: no thread of its own and no copy of a
// message beyond the one sd-bus writes. The loop watches the connection's socket (read always,
// write while sd-bus has output queued) and arms one timer for the earliest reply sd-bus waits for.
// Whatever wakes it, a dispatch handles at most dispatchBudgetMessages messages or
// dispatchBudgetUs of work, then lets the loop run its timers and other sockets before it goes
// on: a flood of calls slows the answers to the flood, not the rest of the program. Replies that
// the bus takes more slowly than they are asked for hold back the reading of further calls, so
// that the queue of output (and the memory it takes) stays bounded.
// Everything happens on the thread that created the connection.
class SdBusConnection : public QObject, public std::enable_shared_from_this<SdBusConnection>
{
    Q_OBJECT

public:
    // The session bus, one connection shared by whoever holds it; null where there is none.
    static std::shared_ptr<SdBusConnection> session();
    // A connection of its own to the session bus; null where there is none.
    static std::shared_ptr<SdBusConnection> openSession();
    // A connection of its own to the bus at address ("unix:path=…"); null where none answers.
    static std::shared_ptr<SdBusConnection> openAddress(const QByteArray& address);
    // Takes over a started bus object (a direct connection between two peers, say).
    static std::shared_ptr<SdBusConnection> adopt(sd_bus* bus);
    ~SdBusConnection() override;

    sd_bus* bus() const { return m_bus; }
    // False once the bus went away (its daemon ended or the socket broke).
    bool isConnected() const { return m_connected; }
    // The connection's unique name on a bus (":1.42"), empty on a direct connection.
    QByteArray uniqueName() const;

    static constexpr int dispatchBudgetMessages = 64;
    static constexpr quint64 dispatchBudgetUs = 4000;
    // messages waiting to be written past which no more calls are read until the bus takes some
    static constexpr quint64 writeQueueLimit = 64;

    // Dispatches what has arrived, within the budget; the rest on the loop's next turn.
    void dispatch();
    // To be called after anything was sent or a call was started outside a dispatch: the loop
    // then also waits for the socket to take the output and for the reply's time limit.
    void rearm();

signals:
    void disconnected();

private:
    explicit SdBusConnection(sd_bus* bus);
    void closeDown();
    bool outputBacksUp() const;

    sd_bus* m_bus = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    QTimer* m_timer = nullptr;
    // the next turn's share of a queue that the budget cut short
    QTimer* m_more = nullptr;
    quint64 m_armedTimeout = ~quint64(0);
    bool m_connected = true;
    bool m_dispatching = false;
};
