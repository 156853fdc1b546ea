#pragma once

#include "DashboardEnvironment.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class ServerProcess;

/**
 * The dashboard server as the app sees it: finds one that answers on loopback (the announced
 * port, then the default one) or starts backend/server.py with Python 3 and waits for it, then,
 * while watching, looks for it again or replaces it when it stops answering. Stops only the server
 * it started. The window (ZelVoraDelegate) reloads its page on recovered() and answering().
 */
class ServerSupervisor : public QObject
{
    Q_OBJECT

public:
    static constexpr int healthTransferTimeoutMs = 600;
    static constexpr int healthWaitMs = 800;
    static constexpr int readinessAttempts = 30;
    static constexpr int readinessSleepMs = 150;
    /// How often a running app asks its server whether it still answers.
    static constexpr int serverWatchMs = 2000;
    /// How long stopping waits for the server this supervisor started to end.
    static constexpr int serverExitWaitMs = 2000;

    /// environment must outlive the supervisor.
    explicit ServerSupervisor(const DashboardEnvironment& environment, QObject* parent = nullptr);
    ~ServerSupervisor() override;

    QString findPython() const;
    std::optional<QString> findServerScript() const;
    /// Whether a Zel Vora server answers the health request on port; blocks for at most 0.8 s.
    bool checkHealth(qint64 port);
    /// Who answers the health request on port, within 0.8 s: a Zel Vora server, another program
    /// (any other answer, also a broken one), nobody (the connection is refused), or no answer in time.
    enum class HealthAnswer
    {
        ZelVora,
        Stranger,
        Nobody,
        Silent
    };
    HealthAnswer healthAnswer(qint64 port);
    /// Whether the last health check of a server (at start-up, by the watch, in a recovery) passed.
    bool answered() const { return m_answered; }
    /// Looks for a server again now, or starts ours, as when one is lost (nothing if already looking).
    void retryNow();
    /// Start-up: reuse a server that answers, else start ours and wait for it (blocks), unless a
    /// termination was requested.
    void ensureServerRunning();
    /// Ends the start-up wait and keeps a recovery from starting a server.
    void requestTermination();

    /// Watching: a server that stops answering twice in a row is looked for again or replaced.
    void startWatching();
    void stopWatching();
    /// Asks the server this supervisor started (if any) to stop and waits for it, at most
    /// serverExitWaitMs (then it is killed).
    void stopStartedServer();
    /// Whether the server this supervisor started still runs.
    bool startedServerRunning() const;

    /// The interpreter's arguments: the script, "--port" and the port.
    static QStringList serverArguments(const QString& scriptPath, int port);
    /// inherited with PATH set to the fixed prefix followed by the inherited PATH.
    static QProcessEnvironment serverEnvironment(const QProcessEnvironment& inherited);
    static QString pathPrefix();

    int activePort() const { return m_activePort; }
    ServerProcess* serverProcess() const { return m_serverProcess.get(); }

signals:
    /// A server answers again after it was lost (found running, or started by us) on port.
    void recovered(int port);
    /// The watch found the server answering.
    void answering();
    /// A recovery ended without a server that answers (the watch tries again).
    void recoveryFailed();

private:
    QNetworkAccessManager* network();
    QNetworkReply* sendHealthRequest(qint64 port);
    static bool isHealthyReply(QNetworkReply* reply);
    /// checkHealth without blocking: done(healthy) is called once, within 0.8 s.
    void probeHealth(qint64 port, std::function<void(bool)> done);
    /// Starts the server script as our child (steps 4 to 7 of start-up); false when there is none.
    bool startServer();
    void watchServer();
    void recoverServer();
    void probeAnnouncedThenDefault(std::function<void(std::optional<int>)> done);
    void pollReplacement(int attemptsLeft);
    void finishRecovery(std::optional<int> port);
    bool serverHealthyOnAnnouncedPort();
    bool serverHealthyOnDefaultPort();

    const DashboardEnvironment& m_environment;
    int m_activePort;
    std::unique_ptr<ServerProcess> m_serverProcess;
    QNetworkAccessManager* m_network = nullptr;
    QTimer m_serverWatch;
    bool m_recovering = false;
    int m_watchFailures = 0;
    bool m_terminationRequested = false;
    bool m_answered = false;
};
