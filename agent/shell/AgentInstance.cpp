#include "AgentInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

AgentInstance::AgentInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

AgentInstance::~AgentInstance()
{
    if (m_registered) {
        m_bus.unregisterObject(objectPath);
        m_bus.unregisterService(serviceName);
    }
}

AgentInstance::Role AgentInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::Alone;
    // the object first, so that a request arriving right after the name is ours finds it
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots))
        return Role::Alone;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Role::Primary;
    }
    m_bus.unregisterObject(objectPath);
    if (!reply.isValid())
        return Role::Alone;

    // another agent runs: it opens its panel, this one ends (also when it does not answer in time)
    QDBusMessage request
        = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("OpenPanel"));
    request.setAutoStartService(false);
    m_bus.call(request, QDBus::Block, requestTimeoutMs);
    return Role::Secondary;
}

void AgentInstance::OpenPanel()
{
    // the session bus admits only its own user; a caller of another uid is refused all the same
    if (calledFromDBus()) {
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (!uid.isValid() || uid.value() != uint(::getuid())) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Solo el usuario del agente puede abrir su panel"));
            return;
        }
    }
    emit openPanelRequested();
}
