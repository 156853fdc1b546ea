/*
 * Sends a desktop notification when a delay runs out with no tray icon showing, and withdraws it
 * once an icon appears. arm starts the countdown, check sends the message, and the server's reply
 * brings the id that iconShown needs to close it.
 */
#include "NoTrayNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

NoTrayNotice::NoTrayNotice(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &NoTrayNotice::check);
}

void NoTrayNotice::arm(int delayMs)
{
    // A negative delay cancels a pending check; arming again restarts the countdown.
    if (delayMs < 0) {
        m_timer->stop();
        return;
    }
    m_timer->start(delayMs);
}

void NoTrayNotice::check()
{
    if (m_sent || !m_bus.isConnected() || (m_iconShown && m_iconShown()))
        return;
    // Set before any answer arrives, so a failed call is not sent again by a later check.
    m_sent = true;
    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints {
        { QStringLiteral("desktop-entry"), QStringLiteral("io.github.zelvora.zelvora_menu") },
        { QStringLiteral("urgency"), QVariant::fromValue(uchar(1)) },
    };
    // Id 0 replaces no earlier notification, and -1 leaves the expiry to the server.
    notify << QStringLiteral("Zel Vora") << uint(0) << QStringLiteral("zel-vora") << summary << body << QStringList()
           << hints << int(-1);
    // asynchronous: a notification server that is slow to start must not hold up the agent
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, 25000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isValid())
            m_id = reply.value();
        // the tray came while the server answered
        if (m_id != 0 && m_iconShown && m_iconShown())
            iconShown();
    });
    emit sent();
}

void NoTrayNotice::iconShown()
{
    m_timer->stop();
    // While the Notify reply is pending the id is still 0, so nothing can be closed yet; the reply
    // handler in check calls here again.
    if (m_id == 0 || !m_bus.isConnected())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    close << m_id;
    // Forgotten at once, so a repeated call sends no second close.
    m_id = 0;
    m_bus.asyncCall(close);
}
