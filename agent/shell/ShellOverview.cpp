#include "ShellOverview.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>

namespace {

const QString shellInterface = QStringLiteral("org.gnome.Shell");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// A call to the shell by its unique name: it reaches the shell that was asked about, never a
// successor, and never starts one
QDBusMessage shellCall(const QString& owner, const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(owner, ShellOverview::path, propertiesInterface, method);
    call.setAutoStartService(false);
    return call;
}

} // namespace

ShellOverview::ShellOverview(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_leaveTimeout = new QTimer(this);
    m_leaveTimeout->setSingleShot(true);
    m_leaveTimeout->setInterval(leaveTimeoutMs);
    connect(m_leaveTimeout, &QTimer::timeout, this, &ShellOverview::finishLeaving);
    if (!m_bus.isConnected())
        return;

    // the shell coming, going and being replaced (gnome-shell --replace)
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { setOwner(newOwner); });
    // any sender: the slot keeps only the shell's own (asking the bus for the owner of a
    // well-known name here would block)
    m_bus.connect(QString(), path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));

    // is a shell there already? Asked of the bus itself, so no GNOME call where there is none
    QDBusMessage ask = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("GetNameOwner"));
    ask << service;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // a change seen meanwhile is newer than this answer
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && m_owner.isEmpty())
            setOwner(reply.arguments().constFirst().toString());
    });
}

ShellOverview::~ShellOverview() = default;

void ShellOverview::setOwner(const QString& owner)
{
    if (owner == m_owner)
        return;
    m_owner = owner;
    // a new shell starts with its own overview state; none has none
    setActive(false);
    if (m_owner.isEmpty())
        finishLeaving();
    else
        readState();
}

void ShellOverview::readState()
{
    QDBusMessage get = shellCall(m_owner, QStringLiteral("Get"));
    get << shellInterface << property;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get, callTimeoutMs), this);
    const QString askedOwner = m_owner;
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, askedOwner](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (askedOwner != m_owner || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        if (value.metaType() == QMetaType::fromType<bool>())
            setActive(value.toBool());
    });
}

void ShellOverview::onPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated, const QDBusMessage& message)
{
    if (m_owner.isEmpty() || message.service() != m_owner || interface != shellInterface)
        return;
    if (const auto it = changed.constFind(property); it != changed.cend()) {
        if (it->metaType() == QMetaType::fromType<bool>())
            setActive(it->toBool());
    } else if (invalidated.contains(property)) {
        readState();
    }
}

void ShellOverview::setActive(bool active)
{
    if (active != m_active) {
        m_active = active;
        emit activeChanged(active);
    }
    if (!m_active)
        finishLeaving();
}

void ShellOverview::leaveThen(std::function<void()> then)
{
    if (m_owner.isEmpty() || !m_active) {
        // a call still waiting belongs to an overview that has gone by now
        m_pending = {};
        m_leaveTimeout->stop();
        then();
        return;
    }
    m_pending = std::move(then);
    m_leaveTimeout->start();
    QDBusMessage set = shellCall(m_owner, QStringLiteral("Set"));
    set << shellInterface << property << QVariant::fromValue(QDBusVariant(false));
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(set, callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // refused (a shell that keeps its overview to itself) or no answer: the popover opens
        // anyway rather than not at all; accepted: the change signal says when it is gone, and
        // the state is read again in case it went before the request (no change, no signal)
        if (call->isError())
            finishLeaving();
        else if (m_pending && !m_owner.isEmpty())
            readState();
    });
}

void ShellOverview::finishLeaving()
{
    m_leaveTimeout->stop();
    if (!m_pending)
        return;
    auto then = std::move(m_pending);
    m_pending = {};
    then();
}
