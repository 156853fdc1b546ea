#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QDBusServiceWatcher;
class QTimer;

// GNOME Shell's Activities overview. While it shows, the shell hides every client window (popups
// included) and holds the pointer and the keyboard, so a popover opened then is neither seen nor
// able to take the pointer; the overview is shown at login, and its top bar (with the status
// item) stays on screen. The shell publishes the overview's state as the OverviewActive property
// of org.gnome.Shell, which any client of the session may read and set.
//
// Follows that property (read once the shell is on the bus, then through its change signal) and,
// before the popover opens, asks the shell to leave the overview and waits for it to report so.
// Nothing is sent where no org.gnome.Shell is on the bus; every call is asynchronous with a short
// time-out, so a shell that hangs or refuses only costs that time-out.
class ShellOverview : public QObject
{
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.gnome.Shell");
    static inline const QString path = QStringLiteral("/org/gnome/Shell");
    static inline const QString property = QStringLiteral("OverviewActive");
    // the longest any one call to the shell may take
    static constexpr int callTimeoutMs = 500;
    // the longest the popover waits for the overview to go (its animation takes 250 ms; a shell
    // drawing in software on a busy machine takes longer)
    static constexpr int leaveTimeoutMs = 1500;

    explicit ShellOverview(QDBusConnection bus, QObject* parent = nullptr);
    ~ShellOverview() override;

    // The unique bus name of the shell, empty while none is known.
    QString shellOwner() const { return m_owner; }
    // The overview's state as the shell last reported it (false without a shell).
    bool isActive() const { return m_active; }
    // Runs then once no overview stands in the way: at once while the overview is not shown (or
    // there is no shell); otherwise after asking the shell to leave it, when it reports the
    // overview gone, refuses, fails to answer, or leaveTimeoutMs passed. A later call replaces a
    // waiting one.
    void leaveThen(std::function<void()> then);
    bool isLeaving() const { return static_cast<bool>(m_pending); }

signals:
    void activeChanged(bool active);

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated,
        const QDBusMessage& message);

private:
    void setOwner(const QString& owner);
    void readState();
    void setActive(bool active);
    void finishLeaving();

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;
    QTimer* m_leaveTimeout = nullptr;
    QString m_owner;
    bool m_active = false;
    std::function<void()> m_pending;
};
