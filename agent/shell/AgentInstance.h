#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

/**
 * One agent per session: the agent owns a name on the session bus, and a second start asks the
 * owner to open its panel instead of putting a second icon into the tray.
 *
 * The session bus belongs to one user (its daemon lets no one else connect), so the name is per
 * user and per session; the owner also answers only callers of its own user id.
 */
class AgentInstance : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.zelvora.ZelVoraMenu")

public:
    static inline const QString serviceName = QStringLiteral("io.github.zelvora.ZelVoraMenu");
    static inline const QString objectPath = QStringLiteral("/io/github/zelvora/ZelVoraMenu");
    static inline const QString interfaceName = QStringLiteral("io.github.zelvora.ZelVoraMenu");
    /// How long a second start waits for the running agent to take the request.
    static constexpr int requestTimeoutMs = 1500;

    enum class Role
    {
        /// This process owns the name and answers requests.
        Primary,
        /// Another agent owns the name and was asked to open its panel.
        Secondary,
        /// No session bus (or the name could not be asked for): the agent runs on its own.
        Alone,
    };

    explicit AgentInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~AgentInstance() override;

    /// Takes the name, or, when another agent has it, asks that one to open its panel.
    Role claim();

public slots:
    /// The bus method: opens the panel of this agent.
    Q_SCRIPTABLE void OpenPanel();

signals:
    void openPanelRequested();

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};
