#pragma once

#include "DashboardEnvironment.h"
#include "DashboardPage.h"
#include "ServerSupervisor.h"
#include "StartProblem.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

class QApplication;
class QMainWindow;
class QMenuBar;
class QWebEngineProfile;
class ServerProcess;

/**
 * The dashboard app: makes sure a dashboard server answers on loopback (its ServerSupervisor
 * reuses a running one, otherwise starts backend/server.py with Python 3), then shows its page in
 * one dark window with a Spanish menu, and stops the server it started when the app quits.
 */
class ZelVoraDelegate : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultPort = 8765;
    static constexpr int healthTransferTimeoutMs = ServerSupervisor::healthTransferTimeoutMs;
    static constexpr int healthWaitMs = ServerSupervisor::healthWaitMs;
    static constexpr int readinessAttempts = ServerSupervisor::readinessAttempts;
    static constexpr int readinessSleepMs = ServerSupervisor::readinessSleepMs;
    static constexpr int windowWidth = 1280;
    static constexpr int windowHeight = 840;
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 640;
    /// How often the running app asks its server whether it still answers.
    static constexpr int serverWatchMs = ServerSupervisor::serverWatchMs;
    /// Pause before a failed page load is tried again while our server runs.
    static constexpr int pageRetryMs = 1000;
    /// How long quitting waits for the server this run started to end.
    static constexpr int serverExitWaitMs = ServerSupervisor::serverExitWaitMs;

    explicit ZelVoraDelegate(DashboardEnvironment environment, QObject* parent = nullptr);
    ~ZelVoraDelegate() override;

    /// Connects the delegate to the application: quit when the window closes, stop the server at quit.
    void install(QApplication& application);

    // Finding and starting the server (the supervisor's).
    QString findPython() const;
    std::optional<QString> findServerScript() const;
    /// Whether a Zel Vora server answers the health request on port; blocks for at most 0.8 s.
    bool checkHealth(qint64 port);
    using HealthAnswer = ServerSupervisor::HealthAnswer;
    HealthAnswer healthAnswer(qint64 port) { return m_server.healthAnswer(port); }
    void ensureServerRunning();

    /// The interpreter's arguments: the script, "--port" and the port.
    static QStringList serverArguments(const QString& scriptPath, int port);
    /// inherited with PATH set to the fixed prefix followed by the inherited PATH.
    static QProcessEnvironment serverEnvironment(const QProcessEnvironment& inherited);
    static QString pathPrefix();

    // The window.
    void applicationDidFinishLaunching();
    void setupMenuBar();
    void reloadPage();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    void applicationWillTerminate();
    /// Shows the window in front of the others (also when another start of the app asks for it).
    void bringToFront();
    /// A termination signal: quits the running app, or, during start-up, ends the launcher's
    /// polling and keeps the window from appearing (the caller then stops the server and exits).
    void requestTermination();
    bool terminationRequested() const { return m_terminationRequested; }
    /// Whether the page's last load failed (no server answered, or it broke off).
    bool pageLoadFailed() const { return m_pageLoadFailed; }
    /// Why no dashboard can be shown now, from what the start and the page met; run when no
    /// server answered or the page did not load.
    StartProblem diagnose();
    /// The problem the window shows in place of the dashboard, if any.
    const std::optional<StartProblem>& shownProblem() const { return m_problem; }

    QMainWindow* window() const;
    QWebEngineView* webView() const { return m_webView; }
    DashboardPage* page() const { return m_page; }
    ServerProcess* serverProcess() const { return m_server.serverProcess(); }
    int activePort() const { return m_server.activePort(); }
    ServerSupervisor& server() { return m_server; }
    QUrl pageUrl() const;
    const DashboardEnvironment& environment() const { return m_environment; }

signals:
    /// A server answers again after it was lost (found running, or started by us); the page is reloaded.
    void serverRecovered(int port);

private:
    void pageLoadFinished(bool ok);
    void showProblem(const StartProblem& problem);
    void applyDarkAppearance();
    void openExternally(const QUrl& url);

    DashboardEnvironment m_environment;
    ServerSupervisor m_server;

    // Built before the window exists and handed to it when it is created.
    std::unique_ptr<QMenuBar> m_menuBar;
    QWebEngineProfile* m_profile = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QWebEngineView> m_webView;
    QPointer<DashboardPage> m_page;
    QTimer m_loadTimeout;
    QTimer m_pageRetry;
    bool m_pageLoadFailed = false;
    std::optional<StartProblem> m_problem;
    // the next load to finish is the problem page itself
    bool m_problemLoading = false;
    // the problem page is what the view shows (no other load has replaced it since)
    bool m_problemOnScreen = false;
    bool m_terminationRequested = false;
};
