#include "ZelVoraDelegate.h"

#include "DashboardPage.h"
#include "ServerProcess.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstring>
#include <sys/wait.h>

namespace {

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
    , m_server(m_environment)
{
    m_loadTimeout.setSingleShot(true);
    // a server found again (or replaced) gets the page reloaded; one that came up where the page
    // found none gets the page loaded
    connect(&m_server, &ServerSupervisor::recovered, this, [this](int port) {
        if (m_webView)
            m_webView->load(pageUrl());
        emit serverRecovered(port);
    });
    connect(&m_server, &ServerSupervisor::answering, this, [this] {
        // a server came up where the page found none, or where the window shows why there is none
        if ((m_pageLoadFailed || m_problem) && !m_pageRetry.isActive() && m_webView)
            m_webView->load(pageUrl());
    });
    connect(&m_server, &ServerSupervisor::recoveryFailed, this, [this] {
        // meanwhile the window says why there is no dashboard
        if (m_webView && (m_problem || m_pageLoadFailed))
            showProblem(diagnose());
    });
    m_pageRetry.setSingleShot(true);
    m_pageRetry.setInterval(pageRetryMs);
    connect(&m_pageRetry, &QTimer::timeout, this, [this] {
        if (m_pageLoadFailed && m_webView)
            m_webView->load(pageUrl());
    });
}

ZelVoraDelegate::~ZelVoraDelegate()
{
    // Pages go before their profile. The supervisor goes with its server process object, which
    // closes the server's lifeline: a server still running ends.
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
    return m_server.findPython();
}

std::optional<QString> ZelVoraDelegate::findServerScript() const
{
    return m_server.findServerScript();
}

bool ZelVoraDelegate::checkHealth(qint64 port)
{
    return m_server.checkHealth(port);
}

void ZelVoraDelegate::ensureServerRunning()
{
    m_server.ensureServerRunning();
}

QStringList ZelVoraDelegate::serverArguments(const QString& scriptPath, int port)
{
    return ServerSupervisor::serverArguments(scriptPath, port);
}

QProcessEnvironment ZelVoraDelegate::serverEnvironment(const QProcessEnvironment& inherited)
{
    return ServerSupervisor::serverEnvironment(inherited);
}

QString ZelVoraDelegate::pathPrefix()
{
    return ServerSupervisor::pathPrefix();
}

void ZelVoraDelegate::requestTermination()
{
    m_terminationRequested = true;
    m_server.requestTermination();
    QCoreApplication::quit();
}

void ZelVoraDelegate::pageLoadFinished(bool ok)
{
    if (m_problemLoading) {
        m_problemLoading = false; // the problem page itself
        m_problemOnScreen = true;
        return;
    }
    m_problemOnScreen = false;
    m_pageLoadFailed = !ok;
    if (ok) {
        m_problem.reset();
        return;
    }
    showProblem(diagnose());
    // nothing answered yet: while the server we started runs, it is probably still coming up
    if (m_server.startedServerRunning())
        m_pageRetry.start();
}

void ZelVoraDelegate::showProblem(const StartProblem& problem)
{
    // the same problem again (the watch's next attempt) is left standing: no flicker, and a
    // screen reader does not read it out again
    if (!m_page || (m_problem && *m_problem == problem && (m_problemOnScreen || m_problemLoading)))
        return;
    m_problem = problem;
    m_problemLoading = true;
    m_page->setHtml(problem.html(), QUrl(QStringLiteral("about:blank")));
}

namespace {

QString exitText(int waitStatus)
{
    if (waitStatus >= 0 && WIFEXITED(waitStatus))
        return QStringLiteral("terminó con el código %1").arg(WEXITSTATUS(waitStatus));
    if (waitStatus >= 0 && WIFSIGNALED(waitStatus)) {
        // the signal's name (SIGKILL), not its English description
        const char* name = sigabbrev_np(WTERMSIG(waitStatus));
        return name ? QStringLiteral("terminó por la señal SIG%1").arg(QLatin1String(name))
                    : QStringLiteral("terminó por la señal %1").arg(WTERMSIG(waitStatus));
    }
    return QStringLiteral("terminó");
}

} // namespace

StartProblem ZelVoraDelegate::diagnose()
{
    using Kind = StartProblem::Kind;
    StartProblem p;
    const QString log = m_environment.logFilePath();
    const QString portFile = m_environment.portFilePath();
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(activePort());
    const QString again = QStringLiteral("Después pulse «Recargar» (Ctrl+R).");

    if (m_server.answered()) {
        p.kind = Kind::PageFailed;
        p.title = QStringLiteral("La página del tablero no se pudo cargar");
        p.cause = QStringLiteral("El servidor de Zel Vora responde en %1, pero su página no llegó a cargarse.")
                      .arg(address);
        p.remedy = QStringLiteral("Pulse «Recargar» (Ctrl+R). Si vuelve a pasar, cierre Zel Vora y ábralo de nuevo; "
                                  "el registro del servidor está en %1.")
                       .arg(log);
        return p;
    }

    const std::optional<QString> script = m_server.findServerScript();
    if (!script) {
        p.kind = Kind::NoServerScript;
        p.title = QStringLiteral("No se encuentra el servidor del tablero");
        p.cause
            = QStringLiteral("Zel Vora busca su servidor (server.py) en %1 y en %2, y no está en ninguno de los dos "
                             "sitios; tampoco responde ningún servidor de Zel Vora en %3.")
                  .arg(m_environment.resourcePath() + QStringLiteral("/app/backend/"),
                      QDir::cleanPath(m_environment.applicationDirPath + QStringLiteral("/../backend/")), address);
        p.remedy = QStringLiteral("Vuelva a instalar el tablero de Zel Vora: sudo apt install --reinstall "
                                  "zel-vora-dashboard. Si tiene un servidor "
                                  "de Zel Vora en marcha en otro puerto, escriba ese puerto en %1. ")
                       .arg(portFile)
            + again;
        return p;
    }

    ServerProcess* process = serverProcess();
    const QString python = process ? process->program() : m_server.findPython();
    const QFileInfo interpreter(python);
    if (!interpreter.isFile() || !interpreter.isExecutable()) {
        p.kind = Kind::NoPython;
        p.title = QStringLiteral("Falta Python 3");
        p.cause = QStringLiteral(
            "El servidor del tablero (%1) es un programa de Python 3, y este equipo no tiene Python 3: "
            "no está en ninguno de estos sitios: %2.")
                      .arg(*script, m_environment.pythonCandidates.join(QStringLiteral(", ")));
        p.remedy = QStringLiteral("Instale Python 3: sudo apt install python3. ") + again;
        return p;
    }

    if (process && !process->launched()) {
        p.kind = Kind::LaunchFailed;
        p.title = QStringLiteral("No se pudo iniciar el servidor del tablero");
        p.cause = QStringLiteral("%1 %2 no arranca: %3.")
                      .arg(python, *script, QString::fromLocal8Bit(strerror(process->launchError())));
        p.remedy = QStringLiteral("Compruebe que %1 funciona (ejecútelo en un terminal). ").arg(python) + again;
        return p;
    }

    if (process && !process->isRunning()) {
        p.kind = Kind::ServerEnded;
        p.title = QStringLiteral("El servidor del tablero se detuvo");
        p.cause = QStringLiteral("El servidor (%1) %2 sin llegar a responder.")
                      .arg(*script, exitText(process->waitStatus()));
        p.remedy = QStringLiteral("Abajo está el final de su registro; el registro completo, en %1. "
                                  "Corrija lo que diga. ")
                       .arg(log)
            + again;
        p.details = lastLines(log);
        return p;
    }

    if (healthAnswer(m_environment.defaultPort) == HealthAnswer::Stranger) {
        const int port = m_environment.defaultPort;
        p.kind = Kind::PortTaken;
        p.title = QStringLiteral("El puerto %1 está ocupado por otro programa").arg(port);
        p.cause
            = QStringLiteral("Otro programa, que no es Zel Vora, atiende en 127.0.0.1:%1, y el servidor del tablero "
                             "no ha anunciado en %2 otro puerto en el que responda.")
                  .arg(port)
                  .arg(portFile);
        p.remedy
            = QStringLiteral("Cierre ese programa (la orden «ss -ltnp 'sport = :%1'» dice cuál es) o compruebe que se "
                             "puede escribir %2. ")
                  .arg(port)
                  .arg(portFile)
            + again;
        p.details = lastLines(log);
        return p;
    }

    p.kind = Kind::NoAnswer;
    p.title = QStringLiteral("El servidor del tablero no responde");
    if (process) {
        p.cause = QStringLiteral("Se inició (proceso %1), pero todavía no contesta en %2.")
                      .arg(process->pid())
                      .arg(address);
        p.details = lastLines(log);
    } else {
        p.cause = QStringLiteral("Ningún servidor de Zel Vora contesta en %1.").arg(address);
    }
    p.remedy
        = QStringLiteral("Si el equipo está muy ocupado, espere: el tablero aparece en cuanto el servidor conteste. "
                         "Si no, mire su registro en %1, o cierre Zel Vora y ábralo de nuevo.")
              .arg(log);
    return p;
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
    // no browser error page ("This site can't be reached"): the window says in its own words
    // what is wrong and what to do (showProblem) until a server answers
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

    // 5. the page at the server root; when no Zel Vora server answered, what is wrong instead (the
    //    watch below loads the page as soon as one answers)
    const QUrl url = pageUrl();
    if (!m_server.answered())
        showProblem(diagnose());
    else if (url.isValid())
        m_webView->load(url);

    // 6. to the front
    bringToFront();

    // from now on a server that stops answering is looked for again, or replaced
    m_server.startWatching();
}

QUrl ZelVoraDelegate::pageUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.activePort()));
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
    // in place of a problem: the whole start again (a server found, or ours started and waited for)
    if (m_problem) {
        m_server.retryNow();
        return;
    }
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
    m_server.stopWatching();
    m_pageRetry.stop();
    // the server this run started, waited for (at most serverExitWaitMs)
    m_server.stopStartedServer();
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
