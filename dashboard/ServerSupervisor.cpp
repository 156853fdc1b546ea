#include "ServerSupervisor.h"

#include "PortFile.h"
#include "ServerProcess.h"

#include "platform/Logging.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A health answer counts only when it comes from a Zel Vora server: another program that happens
// to answer 200 on the port must not be shown as the dashboard.
bool isZelVoraHealthBody(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() && document.object().value(QLatin1String("service")).toString() == u"zel-vora";
}

// Creates the log empty and opens it for appending; -1 when it cannot be (the output then stays ours).
int openFreshLog(const QString& path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return -1;
    const QByteArray name = QFile::encodeName(path);
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

} // namespace

ServerSupervisor::ServerSupervisor(const DashboardEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
    , m_activePort(environment.defaultPort)
{
    m_serverWatch.setInterval(serverWatchMs);
    connect(&m_serverWatch, &QTimer::timeout, this, &ServerSupervisor::watchServer);
}

ServerSupervisor::~ServerSupervisor() = default;

// ---- finding and starting the server --------------------------------------------------------------

QString ServerSupervisor::findPython() const
{
    for (const QString& candidate : m_environment.pythonCandidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return m_environment.pythonFallback;
}

std::optional<QString> ServerSupervisor::findServerScript() const
{
    // 1. the installed data folder: PREFIX/share/zel-vora/app/backend/server.py (also the build tree)
    const QFileInfo installed(m_environment.resourcePath() + QStringLiteral("/app/backend/server.py"));
    if (installed.isFile())
        return installed.absoluteFilePath();
    // 2. the folder that holds the program's own folder: PREFIX/backend/server.py, which is also the
    //    source tree when the executable sits in <checkout>/bin
    const QFileInfo beside(QDir::cleanPath(m_environment.applicationDirPath + QStringLiteral("/../backend/server.py")));
    if (beside.isFile())
        return beside.absoluteFilePath();
    return std::nullopt;
}

QNetworkAccessManager* ServerSupervisor::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Loopback is never proxied, and only the health path itself may answer.
        m_network->setProxy(QNetworkProxy::NoProxy);
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_network;
}

QNetworkReply* ServerSupervisor::sendHealthRequest(qint64 port)
{
    if (port < 1 || port > 65535)
        return nullptr;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/health").arg(port));
    if (!url.isValid())
        return nullptr;
    QNetworkRequest request(url);
    request.setTransferTimeout(healthTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return network()->get(request);
}

bool ServerSupervisor::isHealthyReply(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status == 200 && isZelVoraHealthBody(reply->read(64 * 1024));
}

bool ServerSupervisor::checkHealth(qint64 port)
{
    return healthAnswer(port) == HealthAnswer::ZelVora;
}

ServerSupervisor::HealthAnswer ServerSupervisor::healthAnswer(qint64 port)
{
    QNetworkReply* reply = sendHealthRequest(port);
    if (!reply)
        return HealthAnswer::Nobody;

    // Waits on the calling (main) thread; user input stays queued, as nothing is shown yet.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(healthWaitMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    HealthAnswer answer = HealthAnswer::Silent;
    if (reply->isFinished()) {
        if (isHealthyReply(reply))
            answer = HealthAnswer::ZelVora;
        else if (reply->error() == QNetworkReply::ConnectionRefusedError)
            answer = HealthAnswer::Nobody;
        else if (reply->error() == QNetworkReply::TimeoutError
            || reply->error() == QNetworkReply::OperationCanceledError)
            answer = HealthAnswer::Silent;
        else
            answer = HealthAnswer::Stranger;
    } else {
        // Too late: whatever arrives now is dropped with the reply.
        reply->disconnect();
        reply->abort();
    }
    delete reply;
    return answer;
}

void ServerSupervisor::probeHealth(qint64 port, std::function<void(bool)> done)
{
    QNetworkReply* reply = sendHealthRequest(port);
    if (!reply) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    auto answered = std::make_shared<bool>(false);
    auto finish = [reply, answered, done = std::move(done)](bool inTime) {
        if (*answered)
            return;
        *answered = true;
        const bool healthy = inTime && reply->isFinished() && isHealthyReply(reply);
        reply->disconnect();
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
        done(healthy);
    };
    connect(reply, &QNetworkReply::finished, this, [finish] { finish(true); });
    QTimer::singleShot(healthWaitMs, reply, [finish] { finish(false); });
}

bool ServerSupervisor::serverHealthyOnAnnouncedPort()
{
    const std::optional<int> announced = PortFile::read(m_environment.portFilePath());
    if (!announced || !checkHealth(*announced))
        return false;
    m_activePort = *announced;
    m_answered = true;
    return true;
}

bool ServerSupervisor::serverHealthyOnDefaultPort()
{
    if (!checkHealth(m_environment.defaultPort))
        return false;
    m_activePort = m_environment.defaultPort;
    m_answered = true;
    return true;
}

QStringList ServerSupervisor::serverArguments(const QString& scriptPath, int port)
{
    return { scriptPath, QStringLiteral("--port"), QString::number(port) };
}

QString ServerSupervisor::pathPrefix()
{
    return QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:");
}

QProcessEnvironment ServerSupervisor::serverEnvironment(const QProcessEnvironment& inherited)
{
    QProcessEnvironment environment = inherited;
    // The prefix ends with a colon, so the inherited value follows without another separator.
    environment.insert(QStringLiteral("PATH"), pathPrefix() + inherited.value(QStringLiteral("PATH")));
    return environment;
}

bool ServerSupervisor::startServer()
{
    const std::optional<QString> script = findServerScript();
    if (!script) {
        qCDebug(lcServer, "no server script under %s", qPrintable(m_environment.resourcePath()));
        return false;
    }

    // the child: interpreter, [script, --port, default], our environment with PATH extended, our
    // working directory
    auto process = std::make_unique<ServerProcess>(findPython(), serverArguments(*script, m_environment.defaultPort),
        serverEnvironment(m_environment.environment));

    // the log holds the output of the latest start only
    const int logFd = openFreshLog(m_environment.logFilePath());

    // a failed launch is not reported; the process is kept either way
    if (logFd < 0)
        qCDebug(lcServer, "cannot write the server's log %s: %s", qPrintable(m_environment.logFilePath()),
            std::strerror(errno));
    if (!process->start(logFd))
        qCDebug(lcServer, "cannot start %s: %s", qPrintable(findPython()), std::strerror(process->launchError()));
    else
        qCDebug(lcServer, "started %s %s", qPrintable(findPython()), qPrintable(*script));
    if (logFd >= 0)
        ::close(logFd);
    m_serverProcess = std::move(process);
    return true;
}

void ServerSupervisor::ensureServerRunning()
{
    // 1-2. reuse a server that already answers: the announced port first, then the default one
    if (serverHealthyOnAnnouncedPort() || serverHealthyOnDefaultPort())
        return;
    if (m_terminationRequested)
        return;

    // 3-7. start the script, if there is one
    if (!startServer())
        return;

    // 8. wait for it: the port it may announce, then the default one. A termination signal ends
    //    the wait (it is read while a health request is waited for).
    for (int attempt = 0; attempt < readinessAttempts && !m_terminationRequested; ++attempt) {
        if (serverHealthyOnAnnouncedPort() || serverHealthyOnDefaultPort())
            return;
        if (m_terminationRequested)
            return;
        QThread::msleep(readinessSleepMs);
    }
    if (!m_terminationRequested)
        qCDebug(lcServer, "the server started does not answer on port %d yet", m_environment.defaultPort);
    // 9. the server keeps running on its own; it is not waited for
}

void ServerSupervisor::watchServer()
{
    if (m_recovering)
        return;
    probeHealth(m_activePort, [this](bool healthy) {
        // one slow answer on a busy machine is no lost server; two in a row are
        m_watchFailures = healthy ? 0 : m_watchFailures + 1;
        if (m_watchFailures >= 2) {
            qCDebug(lcServer, "the server on port %d stopped answering", m_activePort);
            m_watchFailures = 0;
            recoverServer();
        } else if (healthy) {
            m_answered = true;
            emit answering();
        }
    });
}

void ServerSupervisor::probeAnnouncedThenDefault(std::function<void(std::optional<int>)> done)
{
    const int fallback = m_environment.defaultPort;
    auto tryDefault = [this, fallback, done] {
        probeHealth(
            fallback, [fallback, done](bool healthy) { done(healthy ? std::optional<int>(fallback) : std::nullopt); });
    };
    const std::optional<int> announced = PortFile::read(m_environment.portFilePath());
    if (!announced || *announced == fallback) {
        tryDefault();
        return;
    }
    probeHealth(*announced, [port = *announced, done, tryDefault](bool healthy) {
        if (healthy)
            done(port);
        else
            tryDefault();
    });
}

void ServerSupervisor::recoverServer()
{
    // the same steps as at start-up, without blocking the window: a server that answers
    // elsewhere is used, else our own is started and waited for
    m_recovering = true;
    probeAnnouncedThenDefault([this](std::optional<int> port) {
        if (port) {
            finishRecovery(port);
            return;
        }
        // our own server may still be starting (or hung on the port): it is not started twice
        if (!(m_serverProcess && m_serverProcess->isRunning()) && !startServer()) {
            finishRecovery(std::nullopt);
            return;
        }
        pollReplacement(readinessAttempts);
    });
}

void ServerSupervisor::pollReplacement(int attemptsLeft)
{
    probeAnnouncedThenDefault([this, attemptsLeft](std::optional<int> port) {
        if (port || attemptsLeft <= 1) {
            finishRecovery(port);
            return;
        }
        QTimer::singleShot(readinessSleepMs, this, [this, attemptsLeft] { pollReplacement(attemptsLeft - 1); });
    });
}

void ServerSupervisor::finishRecovery(std::optional<int> port)
{
    m_recovering = false;
    m_answered = port.has_value();
    if (!port) {
        emit recoveryFailed(); // the watch tries again
        return;
    }
    m_activePort = *port;
    emit recovered(*port);
}

void ServerSupervisor::retryNow()
{
    if (!m_recovering && !m_terminationRequested)
        recoverServer();
}

void ServerSupervisor::requestTermination()
{
    m_terminationRequested = true;
}

void ServerSupervisor::startWatching()
{
    m_serverWatch.start();
}

void ServerSupervisor::stopWatching()
{
    m_serverWatch.stop();
}

bool ServerSupervisor::startedServerRunning() const
{
    return m_serverProcess && m_serverProcess->isRunning();
}

void ServerSupervisor::stopStartedServer()
{
    // Only the server this run started is asked to stop; one found running belongs to someone else.
    // It is waited for, so that the app ends after its server and the next start finds the port
    // free; one that does not end in time is killed.
    if (m_serverProcess && m_serverProcess->terminate())
        m_serverProcess->waitForExit(serverExitWaitMs);
}
