#include "ZelVoraDelegate.h"

#include "DashboardPage.h"
#include "PortFile.h"
#include "ServerProcess.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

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

QPalette darkPalette()
{
    const QColor background = QColor::fromRgbF(0.03f, 0.04f, 0.07f);
    const QColor surface(0x16, 0x1a, 0x26);
    const QColor text(0xe8, 0xea, 0xf0);
    const QColor dimmed(0x7c, 0x82, 0x94);
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, background);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Highlight, QColor(0x3b, 0x6e, 0xf5));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(0x2a, 0x2f, 0x3d));
    palette.setColor(QPalette::Midlight, QColor(0x22, 0x26, 0x33));
    palette.setColor(QPalette::Mid, QColor(0x1c, 0x20, 0x2b));
    palette.setColor(QPalette::Dark, QColor(0x0a, 0x0c, 0x12));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, dimmed);
    return palette;
}

} // namespace

ZelVoraDelegate::ZelVoraDelegate(DashboardEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_activePort(m_environment.defaultPort)
{
    m_loadTimeout.setSingleShot(true);
    m_serverWatch.setInterval(serverWatchMs);
    connect(&m_serverWatch, &QTimer::timeout, this, &ZelVoraDelegate::watchServer);
    m_pageRetry.setSingleShot(true);
    m_pageRetry.setInterval(pageRetryMs);
    connect(&m_pageRetry, &QTimer::timeout, this, [this] {
        if (m_pageLoadFailed && m_webView)
            m_webView->load(pageUrl());
    });
}

ZelVoraDelegate::~ZelVoraDelegate()
{
    // Pages go before their profile. Dropping the server process object closes the server's
    // lifeline, which ends a server still running.
    m_window.reset();
    delete m_profile;
}

void ZelVoraDelegate::install(QApplication& application)
{
    application.setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(&application, &QCoreApplication::aboutToQuit, this, &ZelVoraDelegate::applicationWillTerminate);
}

// ---- finding and starting the server --------------------------------------------------------------

QString ZelVoraDelegate::findPython() const
{
    for (const QString& candidate : m_environment.pythonCandidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return m_environment.pythonFallback;
}

std::optional<QString> ZelVoraDelegate::findServerScript() const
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

QNetworkAccessManager* ZelVoraDelegate::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Loopback is never proxied, and only the health path itself may answer.
        m_network->setProxy(QNetworkProxy::NoProxy);
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_network;
}

QNetworkReply* ZelVoraDelegate::sendHealthRequest(qint64 port)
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

bool ZelVoraDelegate::isHealthyReply(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status == 200 && isZelVoraHealthBody(reply->read(64 * 1024));
}

bool ZelVoraDelegate::checkHealth(qint64 port)
{
    QNetworkReply* reply = sendHealthRequest(port);
    if (!reply)
        return false;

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

    bool healthy = false;
    if (reply->isFinished()) {
        healthy = isHealthyReply(reply);
    } else {
        // Too late: whatever arrives now is dropped with the reply.
        reply->disconnect();
        reply->abort();
    }
    delete reply;
    return healthy;
}

void ZelVoraDelegate::probeHealth(qint64 port, std::function<void(bool)> done)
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

bool ZelVoraDelegate::serverHealthyOnAnnouncedPort()
{
    const std::optional<int> announced = PortFile::read(m_environment.portFilePath());
    if (!announced || !checkHealth(*announced))
        return false;
    m_activePort = *announced;
    return true;
}

bool ZelVoraDelegate::serverHealthyOnDefaultPort()
{
    if (!checkHealth(m_environment.defaultPort))
        return false;
    m_activePort = m_environment.defaultPort;
    return true;
}

QStringList ZelVoraDelegate::serverArguments(const QString& scriptPath, int port)
{
    return { scriptPath, QStringLiteral("--port"), QString::number(port) };
}

QString ZelVoraDelegate::pathPrefix()
{
    return QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:");
}

QProcessEnvironment ZelVoraDelegate::serverEnvironment(const QProcessEnvironment& inherited)
{
    QProcessEnvironment environment = inherited;
    // The prefix ends with a colon, so the inherited value follows without another separator.
    environment.insert(QStringLiteral("PATH"), pathPrefix() + inherited.value(QStringLiteral("PATH")));
    return environment;
}

bool ZelVoraDelegate::startServer()
{
    const std::optional<QString> script = findServerScript();
    if (!script)
        return false;

    // the child: interpreter, [script, --port, default], our environment with PATH extended, our
    // working directory
    auto process = std::make_unique<ServerProcess>(findPython(), serverArguments(*script, m_environment.defaultPort),
        serverEnvironment(m_environment.environment));

    // the log holds the output of the latest start only
    const int logFd = openFreshLog(m_environment.logFilePath());

    // a failed launch is not reported; the process is kept either way
    process->start(logFd);
    if (logFd >= 0)
        ::close(logFd);
    m_serverProcess = std::move(process);
    return true;
}

void ZelVoraDelegate::ensureServerRunning()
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
    // 9. the server keeps running on its own; it is not waited for
}

void ZelVoraDelegate::requestTermination()
{
    m_terminationRequested = true;
    QCoreApplication::quit();
}

// ---- a server lost while the app runs --------------------------------------------------------------

void ZelVoraDelegate::watchServer()
{
    if (m_recovering)
        return;
    probeHealth(m_activePort, [this](bool healthy) {
        // one slow answer on a busy machine is no lost server; two in a row are
        m_watchFailures = healthy ? 0 : m_watchFailures + 1;
        if (m_watchFailures >= 2) {
            m_watchFailures = 0;
            recoverServer();
        } else if (healthy && m_pageLoadFailed && !m_pageRetry.isActive() && m_webView) {
            m_webView->load(pageUrl()); // a server came up where the page found none
        }
    });
}

void ZelVoraDelegate::probeAnnouncedThenDefault(std::function<void(std::optional<int>)> done)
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

void ZelVoraDelegate::recoverServer()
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

void ZelVoraDelegate::pollReplacement(int attemptsLeft)
{
    probeAnnouncedThenDefault([this, attemptsLeft](std::optional<int> port) {
        if (port || attemptsLeft <= 1) {
            finishRecovery(port);
            return;
        }
        QTimer::singleShot(readinessSleepMs, this, [this, attemptsLeft] { pollReplacement(attemptsLeft - 1); });
    });
}

void ZelVoraDelegate::finishRecovery(std::optional<int> port)
{
    m_recovering = false;
    if (!port)
        return; // the watch tries again
    m_activePort = *port;
    if (m_webView)
        m_webView->load(pageUrl());
    emit serverRecovered(*port);
}

void ZelVoraDelegate::pageLoadFinished(bool ok)
{
    m_pageLoadFailed = !ok;
    // nothing answered yet: while the server we started runs, it is probably still coming up
    if (!ok && m_serverProcess && m_serverProcess->isRunning())
        m_pageRetry.start();
}

// ---- the window ------------------------------------------------------------------------------------

void ZelVoraDelegate::applicationDidFinishLaunching()
{
    // 1. menu
    setupMenuBar();

    // 2. server (blocks; no window is shown meanwhile). A termination signal meanwhile ends it
    //    here: no window; the caller stops the server we started.
    ensureServerRunning();
    if (m_terminationRequested)
        return;

    // 3. window
    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Zel Vora"));
    applyDarkAppearance();
    m_window->setMinimumSize(minimumWidth, minimumHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_window->setGeometry(QStyle::alignedRect(
            Qt::LeftToRight, Qt::AlignCenter, QSize(windowWidth, windowHeight), screen->availableGeometry()));
    } else {
        m_window->resize(windowWidth, windowHeight);
    }
    m_window->setMenuBar(m_menuBar.release());

    // 4. web view whose page area is the window's own dark colour until the page paints. A fully
    //    transparent page background leaves pages with an opaque background of their own blank
    //    on Qt WebEngine 6.4 under X11, so the page gets the window colour instead, which looks
    //    the same. The profile keeps the page's storage between runs, as a browser does.
    m_profile = new QWebEngineProfile(QStringLiteral("ZelVora"));
    m_webView = new QWebEngineView(m_window.get());
    m_page = new DashboardPage(m_profile, m_webView);
    m_page->setBackgroundColor(darkPalette().color(QPalette::Window));
    // no browser error page ("This site can't be reached"): the window stays dark and empty
    // until a server answers
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    m_webView->setPage(m_page);
    m_window->setCentralWidget(m_webView);
    connect(m_page, &DashboardPage::externalUrlRequested, this, &ZelVoraDelegate::openExternally);

    // The web engine has no per-request time-out: a main-frame load still running after the
    // time-out is stopped, as a timed-out request would be.
    connect(&m_loadTimeout, &QTimer::timeout, m_page, [page = m_page] {
        if (page)
            page->triggerAction(QWebEnginePage::Stop);
    });
    connect(
        m_page, &QWebEnginePage::loadStarted, this, [this] { m_loadTimeout.start(m_environment.pageLoadTimeoutMs); });
    connect(m_page, &QWebEnginePage::loadFinished, &m_loadTimeout, &QTimer::stop);
    connect(m_page, &QWebEnginePage::loadFinished, this, &ZelVoraDelegate::pageLoadFinished);

    // 5. the page at the server root
    const QUrl url = pageUrl();
    if (url.isValid())
        m_webView->load(url);

    // 6. to the front
    bringToFront();

    // from now on a server that stops answering is looked for again, or replaced
    m_serverWatch.start();
}

QUrl ZelVoraDelegate::pageUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_activePort));
}

void ZelVoraDelegate::applyDarkAppearance()
{
    // Fusion draws with the palette everywhere (menus included), whatever the desktop's theme.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(darkPalette());
    m_window->setPalette(darkPalette());
    m_window->setAutoFillBackground(true);
}

void ZelVoraDelegate::setupMenuBar()
{
    m_menuBar = std::make_unique<QMenuBar>();

    // Linux desktops show no application-name menu of their own, so it carries the name.
    QMenu* appMenu = m_menuBar->addMenu(QStringLiteral("Zel Vora"));
    QAction* reload = appMenu->addAction(QStringLiteral("Recargar"));
    reload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(reload, &QAction::triggered, this, &ZelVoraDelegate::reloadPage);
    appMenu->addSeparator();
    QAction* quit = appMenu->addAction(QStringLiteral("Salir de Zel Vora"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* editMenu = m_menuBar->addMenu(QStringLiteral("Edición"));
    const struct
    {
        const char16_t* title;
        QKeyCombination key;
        QWebEnginePage::WebAction action;
    } editItems[] = {
        { u"Copiar", Qt::CTRL | Qt::Key_C, QWebEnginePage::Copy },
        { u"Pegar", Qt::CTRL | Qt::Key_V, QWebEnginePage::Paste },
        { u"Seleccionar todo", Qt::CTRL | Qt::Key_A, QWebEnginePage::SelectAll },
    };
    for (const auto& item : editItems) {
        QAction* action = editMenu->addAction(QString::fromUtf16(item.title));
        action->setShortcut(QKeySequence(item.key));
        connect(action, &QAction::triggered, this, [this, webAction = item.action] {
            if (m_page)
                m_page->triggerAction(webAction);
        });
    }
}

void ZelVoraDelegate::reloadPage()
{
    if (!m_webView)
        return;
    // without the browser's error page a failed load leaves no page to reload: load the address again
    if (m_pageLoadFailed || m_webView->url().isEmpty())
        m_webView->load(pageUrl());
    else
        m_webView->reload();
}

void ZelVoraDelegate::openExternally(const QUrl& url)
{
    if (m_environment.openExternalUrl)
        m_environment.openExternalUrl(url);
}

void ZelVoraDelegate::applicationWillTerminate()
{
    m_serverWatch.stop();
    m_pageRetry.stop();
    // Only the server this run started is asked to stop; one found running belongs to someone else.
    // It is waited for, so that the app ends after its server and the next start finds the port
    // free; one that does not end in time is killed.
    if (m_serverProcess && m_serverProcess->terminate())
        m_serverProcess->waitForExit(serverExitWaitMs);
}

void ZelVoraDelegate::bringToFront()
{
    if (!m_window)
        return;
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

QMainWindow* ZelVoraDelegate::window() const
{
    return m_window.get();
}
