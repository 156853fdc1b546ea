// The dashboard window on a real X11 display: the page loads into the dark window, new-window
// requests go to the browser, the menu acts on the page, and a second start raises the window.

#include "DashboardPage.h"
#include "DashboardTestSupport.h"
#include "SingleInstance.h"
#include "StartProblem.h"
#include "TestHttpServer.h"
#include "WebEngineSetup.h"
#include "ZelVoraDelegate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <csignal>

namespace {

// Reads the test page from the source tree named by ZV_SOURCE_DIR, anew at each call. init()
// insists that the result is not empty, so a wrong variable or a missing file shows up there and
// not later as a page without a title.
QByteArray pageHtml()
{
    return readFile(qEnvironmentVariable("ZV_SOURCE_DIR") + "/tests/dashboard/data/window-page.html");
}

// Turns the page's asynchronous script call into a blocking one: the callback stores the value and
// sets done, while the loop below keeps events running for at most 10 s. Without an answer the
// result stays an invalid QVariant, which callers read as false or as an empty string, so their
// check does not match.
QVariant runJavaScript(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    // The callback arrives through the event loop, so the wait has to process events; a plain
    // sleep would hold back the very answer it waits for.
    while (!done && elapsed.elapsed() < 10000)
        QTest::qWait(10);
    return result;
}

// The window as it renders itself (other windows on the display cannot get in the way).
QColor windowPixel(QWidget* window, const QPoint& at)
{
    // The grabbed image is in device pixels while the point is in the window's logical ones, hence
    // the scaling: at a ratio of 2, (100, 50) reads pixel (200, 100). A failed grab gives an
    // invalid colour, which near() matches neither to red nor to the dark background.
    const QImage image = window->grab().toImage();
    return image.isNull() ? QColor() : image.pixelColor(at * image.devicePixelRatio());
}

// Compares channel by channel, limits included, and ignores alpha. With the default tolerance,
// (249, 6, 6) still counts as pure red and (248, 0, 0) does not. The dark background has a blue of
// about 17 out of 255, so plain black is not taken for it.
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Runs the delegate with a real window against servers on loopback. init() prepares a healthy
// server and announces its port, a test changes the layout, routes or environment as it needs, and
// launch() then builds the delegate from them. So changes that should affect the start must come
// before launch(). After it, the tests follow the page through loadFinished, its title and
// scripts, and read requests for the browser from m_opened.
class TestDashboardWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and each data row, and cleanup() after it, also when the
    // row failed.
    void init();
    void cleanup();

    void pageLoadsIntoDarkWindow();
    // Qt Test runs a slot ending in _data first and then calls the test of the same name once for
    // each row it added.
    void newWindowRequestsGoToBrowser_data();
    void newWindowRequestsGoToBrowser();
    void menuItems_data();
    void menuItems();
    void reloadAndEditActsOnPage();
    void stalledLoadIsStoppedAndReloadRetries();
    void windowOpensWithoutServer();
    void startProblemsAreExplained_data();
    void startProblemsAreExplained();
    void lostServerIsReplacedWithoutErrorPage();
    void secondStartRaisesWindow();

private:
    // Takes the environment from the caller so that a test can first shorten a timeout or hide the
    // interpreter. The opener is the one setting replaced here.
    void launch(const DashboardEnvironment& env);

    // Members are destroyed from the last to the first, so the delegate goes before the server and
    // the layout, in the same order as in cleanup().
    std::unique_ptr<FakeLayout> m_layout;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<ZelVoraDelegate> m_delegate;
    // URLs the delegate handed to the browser, in the order of the requests; launch() fills it in
    // place of opening them.
    QList<QUrl> m_opened;
};

void TestDashboardWindow::init()
{
    // One test object serves all rows, so URLs recorded by the row before would otherwise still be
    // counted.
    m_opened.clear();
    m_layout = std::make_unique<FakeLayout>();
    m_server = std::make_unique<TestHttpServer>();
    // Must come before port() is used below, since a free port is picked only while listening.
    QVERIFY(m_server->listen());
    // The delegate settles on a port only after a health check, so the page route alone would not
    // make it use this server.
    m_server->serveHealthy();
    QVERIFY(!pageHtml().isEmpty());
    m_server->setRoute("/", TestHttpServer::page(pageHtml()));
    // The target of the page's new-window links. Its hit count tells whether the app fetched the
    // address itself.
    m_server->setRoute("/external", TestHttpServer::page("<p>fuera</p>"));
    // Announces the port, so the delegate finds this server and not one on the default port. Tests
    // that want no server to be found delete this file before launch().
    m_layout->writePortFile(QByteArray::number(m_server->port()) + "\n");
}

void TestDashboardWindow::cleanup()
{
    // The delegate goes first: its page still talks to the server, and its environment names paths
    // in the layout.
    m_delegate.reset();
    m_server.reset();
    m_layout.reset();
}

void TestDashboardWindow::launch(const DashboardEnvironment& env)
{
    // A copy, because the caller's environment stays as it was. The lambda may hold this, since
    // the test object outlives the delegate that cleanup() drops.
    DashboardEnvironment withOpener = env;
    withOpener.openExternalUrl = [this](const QUrl& url) { m_opened << url; };
    m_delegate = std::make_unique<ZelVoraDelegate>(withOpener);
    // The window and the page exist only after this call, so spies on them can be attached no
    // earlier than after launch().
    m_delegate->applicationDidFinishLaunching();
    QVERIFY(m_delegate->window());
    QVERIFY(m_delegate->page());
}

void TestDashboardWindow::pageLoadsIntoDarkWindow()
{
    launch(m_layout->environment());
    // The load ends in the event loop, after launch() has returned, so a spy attached here still
    // catches the first loadFinished.
    QSignalSpy loaded(m_delegate->page(), &QWebEnginePage::loadFinished);
    // The long limit leaves time for the web engine's own processes, which start with the first
    // page.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(m_delegate->activePort(), int(m_server->port()));
    QCOMPARE(m_delegate->pageUrl().toString(), QString("http://127.0.0.1:%1").arg(m_server->port()));
    QCOMPARE(m_delegate->page()->title(), QString("Tablero"));

    QMainWindow* window = m_delegate->window();
    QCOMPARE(window->windowTitle(), QString("Zel Vora"));
    QCOMPARE(window->size(), QSize(1280, 840));
    QCOMPARE(window->minimumSize(), QSize(960, 640));
    const QRect available = window->screen()->availableGeometry();
    // Compares the frame, title bar included, with the part of the screen that panels leave free.
    // The 40 pixels allow for what the window manager adds or shifts.
    QVERIFY(qAbs(window->frameGeometry().center().x() - available.center().x()) <= 40);
    QVERIFY(qAbs(window->frameGeometry().center().y() - available.center().y()) <= 40);
    // The window manager grants activation some time after the window is shown, so this is polled.
    QTRY_VERIFY(window->isActiveWindow());

    const QColor background = QColor::fromRgbF(0.03f, 0.04f, 0.07f);
    QCOMPARE(window->palette().color(QPalette::Window), background);
    // The dark setting has to reach the page's own style rules too, not just the Qt palette.
    QCOMPARE(runJavaScript(m_delegate->page(), "matchMedia('(prefers-color-scheme: dark)').matches").toBool(), true);

    // What the screen shows: the page's red box, and elsewhere the window's dark background
    // through the transparent page.
    QWebEngineView* view = m_delegate->webView();
    // windowPixel() grabs the whole window, menu bar included, so points of the view have to be
    // moved into the window's coordinates first.
    const QPoint inBox = view->mapTo(window, QPoint(100, 50));
    const QPoint empty = view->mapTo(window, QPoint(900, 500));
    // loadFinished does not mean that the page has been painted, so the pixels are polled.
    QTRY_VERIFY_WITH_TIMEOUT(near(windowPixel(window, inBox), Qt::red), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(near(windowPixel(window, empty), background), 15000);
    QVERIFY(window->grab().save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-window.png"));
    // And as it reaches the screen, frame and all.
    const QRect frame = window->frameGeometry();
    window->screen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-window-screen.png");

    // It cannot be made smaller than the minimum.
    window->resize(500, 300);
    // Both 500 and 300 lie below the minimum, so width and height are each raised to their own
    // limit.
    QTRY_COMPARE(window->size(), QSize(960, 640));
}

void TestDashboardWindow::newWindowRequestsGoToBrowser_data()
{
    QTest::addColumn<QString>("element");
    // The query tells which element asked, as the http links share one path. An empty value marks
    // a link that must not reach the browser.
    QTest::addColumn<QString>("expectedQuery");
    QTest::newRow("link with target _blank") << "blank"
                                             << "from=link";
    QTest::newRow("window.open from a button") << "opener"
                                               << "from=script";
    QTest::newRow("file link stays closed") << "file"
                                            << "";
}

// Clicks an element of the loaded page and checks both sides: the URL arrives at the opener once,
// and the app itself gains no window, loads nothing and stays on its page.
void TestDashboardWindow::newWindowRequestsGoToBrowser()
{
    QFETCH(QString, element);
    QFETCH(QString, expectedQuery);
    launch(m_layout->environment());
    QSignalSpy loaded(m_delegate->page(), &QWebEnginePage::loadFinished);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
    const QUrl pageUrl = m_delegate->page()->url();
    // Counted after the load and before the click, so a difference later can only come from the
    // request.
    const int windowsBefore = QApplication::topLevelWidgets().size();

    // Asks the page for the middle of the element and clicks there. The rectangle is relative to
    // the visible page, which fills the view, so its numbers serve as widget coordinates: left 20
    // and width 100 give x = 70.
    auto click = [this](const QString& id) {
        const QVariantList rect = runJavaScript(m_delegate->page(),
            QString("(r => [r.left + r.width / 2, r.top + r.height / 2])"
                    "(document.getElementById('%1').getBoundingClientRect())")
                .arg(id))
                                      .toList();
        QVERIFY(rect.size() == 2);
        // The page's input is handled by the view's focus proxy, an inner widget; a click sent to
        // the view itself would not reach the page.
        QWidget* target = m_delegate->webView()->focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(rect[0].toInt(), rect[1].toInt()));
    };
    click(element);
    if (expectedQuery.isEmpty()) {
        // Follow with a link that does open, so the test knows the first click was handled.
        click("blank");
        // If the file link had been passed on as well, it would be the first entry or make the
        // size 2, and the checks below would fail.
        expectedQuery = "from=link";
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 10000);
    QCOMPARE(m_opened.first().path(), QString("/external"));
    QCOMPARE(m_opened.first().query(), expectedQuery);
    QCOMPARE(m_opened.first().host(), QString("127.0.0.1"));

    // Nothing opened inside the app: the window keeps its page and the app fetched nothing.
    QTest::qWait(300);
    // That something does not happen cannot be polled for, so the fixed pause above gives a stray
    // load, window or second URL the time to appear.
    QCOMPARE(m_delegate->page()->url(), pageUrl);
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QCOMPARE(m_server->hits("/external"), 0);
    // Checked again after the pause, to catch a request that was passed on twice.
    QCOMPARE(m_opened.size(), 1);
}

void TestDashboardWindow::menuItems_data()
{
    QTest::addColumn<QString>("menu");
    // Position in the menu, separators counted: the separator at 1 puts the quit item at 2.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("reload") << "Zel Vora" << 0 << "Recargar" << QKeySequence("Ctrl+R");
    // An empty text stands for a separator, and menuItems() derives the expected isSeparator()
    // from it.
    QTest::newRow("separator") << "Zel Vora" << 1 << "" << QKeySequence();
    QTest::newRow("quit") << "Zel Vora" << 2 << "Salir de Zel Vora" << QKeySequence("Ctrl+Q");
    QTest::newRow("copy") << "Edición" << 0 << "Copiar" << QKeySequence("Ctrl+C");
    QTest::newRow("paste") << "Edición" << 1 << "Pegar" << QKeySequence("Ctrl+V");
    QTest::newRow("select all") << "Edición" << 2 << "Seleccionar todo" << QKeySequence("Ctrl+A");
}

void TestDashboardWindow::menuItems()
{
    QFETCH(QString, menu);
    QFETCH(int, index);
    QFETCH(QString, item);
    QFETCH(QKeySequence, key);
    launch(m_layout->environment());
    const QList<QAction*> menus = m_delegate->window()->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QString("Zel Vora"));
    QCOMPARE(menus[1]->text(), QString("Edición"));
    // A title other than the first menu's selects the second one; the rows use just these two
    // titles.
    QMenu* submenu = (menus[0]->text() == menu ? menus[0] : menus[1])->menu();
    QVERIFY(submenu);
    // Also keeps the index valid: the rows use 0 to 2.
    QCOMPARE(submenu->actions().size(), 3);
    QAction* action = submenu->actions().at(index);
    QCOMPARE(action->isSeparator(), item.isEmpty());
    QCOMPARE(action->text(), item);
    QCOMPARE(action->shortcut(), key);
}

// Runs the commands through the menu's actions and checks their effect on the page, the server and
// the clipboard. The first load must have ended before the count of fetches is taken, or a late
// fetch would be mistaken for a reload.
void TestDashboardWindow::reloadAndEditActsOnPage()
{
    launch(m_layout->environment());
    QWebEnginePage* page = m_delegate->page();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
    const QList<QAction*> menus = m_delegate->window()->menuBar()->actions();
    // Taken by position, in the order that menuItems_data() lays down.
    QAction* reload = menus[0]->menu()->actions().at(0);
    QAction* copy = menus[1]->menu()->actions().at(0);
    QAction* paste = menus[1]->menu()->actions().at(1);
    QAction* selectAll = menus[1]->menu()->actions().at(2);

    // Recargar fetches the page again, from the menu and with Ctrl+R while the page has the focus.
    const int fetched = m_server->hits("/");
    reload->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 20000);
    QCOMPARE(m_server->hits("/"), fetched + 1);
    QWidget* focus = m_delegate->webView()->focusProxy();
    focus->setFocus();
    // Without the focus, the key press below would not show that the shortcut works while the page
    // holds the keyboard.
    QTRY_VERIFY(focus->hasFocus());
    QTest::keyClick(focus, Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 3, 20000);
    // Exactly one more fetch: the key must not reload once through the menu and once more through
    // the web engine.
    QCOMPARE(m_server->hits("/"), fetched + 2);

    // Seleccionar todo + Copiar put the page's text on the clipboard.
    QGuiApplication::clipboard()->clear();
    // The selection has to be asked for before the copy, which takes whatever is selected. Both
    // run in the page's process, so the clipboard is polled.
    selectAll->trigger();
    copy->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text().contains("Texto de prueba"), 10000);

    // Pegar fills the focused text field.
    QGuiApplication::clipboard()->setText("pegado");
    // Pasting goes to the element with the focus. The helper returns after the page has answered,
    // so the focus is set before paste is triggered.
    runJavaScript(page, "document.getElementById('field').focus()");
    paste->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(
        runJavaScript(page, "document.getElementById('field').value").toString(), QString("pegado"), 10000);
}

// The server passes the health check but holds back the page, so the failure comes from the load
// limit and not from the search for a server. The second half shows that the same window recovers
// by a reload.
void TestDashboardWindow::stalledLoadIsStoppedAndReloadRetries()
{
    TestHttpServer::Route stalled;
    stalled.hang = true;
    m_server->setRoute("/", stalled);
    DashboardEnvironment env = m_layout->environment();
    // Shortens the load limit to 1.5 s so that the test need not sit out the normal one.
    env.pageLoadTimeoutMs = 1500;
    launch(env);
    QSignalSpy loaded(m_delegate->page(), &QWebEnginePage::loadFinished);
    // Not compared with exactly 1: the notice shown after the failure may finish a load of its
    // own. The stalled load remains the first entry.
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 15000);
    QCOMPARE(loaded.first().first().toBool(), false);

    // the window says so in its own words, not with the browser's error page
    QTRY_VERIFY_WITH_TIMEOUT(m_delegate->shownProblem().has_value(), 10000);
    QCOMPARE(m_delegate->shownProblem()->kind, StartProblem::Kind::PageFailed);
    // While one document replaces another there may be no body yet, so the script checks for it
    // before reading the text.
    QTRY_VERIFY_WITH_TIMEOUT(runJavaScript(m_delegate->page(), "document.body ? document.body.innerText : ''")
                                 .toString()
                                 .contains("La página del tablero no se pudo cargar"),
        10000);

    // The route has to be replaced before the reload, which would otherwise hang as the first load
    // did.
    m_server->setRoute("/", TestHttpServer::page(pageHtml()));
    m_delegate->reloadPage();
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->page()->title(), QString("Tablero"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.last().first().toBool(), 10000);
    // the title comes while the page loads; the load's end clears the problem
    QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->shownProblem(), 10000);
}

void TestDashboardWindow::windowOpensWithoutServer()
{
    // No server anywhere and no script: the window still opens on the default port, and
    // Recargar shows the page once a server answers there.
    DashboardEnvironment env = m_layout->environment();
    // The server from init() keeps running, but with the file gone nothing names its port, so the
    // delegate does not find it.
    QFile::remove(m_layout->portFile());
    launch(env);
    QVERIFY(m_delegate->window()->isVisible());
    // Without a script there is nothing to start, so no process object is made.
    QVERIFY(!m_delegate->serverProcess());
    QCOMPARE(m_delegate->activePort(), env.defaultPort);
    // no browser error page: the window says what is missing and what to do, on its dark background
    QVERIFY(m_delegate->shownProblem());
    QCOMPARE(m_delegate->shownProblem()->kind, StartProblem::Kind::NoServerScript);
    QTRY_VERIFY_WITH_TIMEOUT(runJavaScript(m_delegate->page(), "document.body ? document.body.innerText : ''")
                                 .toString()
                                 .contains("No se encuentra el servidor del tablero"),
        20000);
    // The point is halfway across the 1280 by 840 window and 40 pixels above its lower edge, away
    // from the message.
    QVERIFY(near(windowPixel(m_delegate->window(), QPoint(640, 800)), QColor::fromRgbF(0.03f, 0.04f, 0.07f)));
    m_delegate->window()->grab().save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-no-server.png");

    TestHttpServer late;
    // The port was free when the layout chose it, but another program may hold it by now. That
    // says nothing about the window, so the test is skipped and not failed.
    if (!late.listen(env.defaultPort))
        QSKIP("the chosen free port was taken meanwhile");
    late.serveHealthy();
    late.setRoute("/", TestHttpServer::page(pageHtml()));
    // The reload has to work without a new start: the window settled on the default port, and that
    // is where the late server now answers.
    m_delegate->reloadPage();
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->page()->title(), QString("Tablero"), 20000);
    // the title comes while the page loads; the load's end clears the problem
    QTRY_VERIFY_WITH_TIMEOUT(!m_delegate->shownProblem(), 10000);
}

void TestDashboardWindow::startProblemsAreExplained_data()
{
    QTest::addColumn<QString>("mode"); // how the fake server behaves; "" for none at all
    QTest::addColumn<bool>("python");
    QTest::addColumn<bool>("stranger"); // another program answers on the default port
    // The enum travels as an int, so Qt Test needs no registered type for it.
    QTest::addColumn<int>("kind");
    // The first text is the one the test waits for; the others are then looked up in the same
    // reading of the page.
    QTest::addColumn<QStringList>("texts");
    // The script is installed in this row, so the interpreter is the one thing missing and the
    // message cannot be about the script.
    QTest::newRow("no-python") << "given" << false << false << int(StartProblem::Kind::NoPython)
                               << QStringList { "Falta Python 3", "sudo apt install python3" };
    QTest::newRow("no-server-script") << "" << true << false << int(StartProblem::Kind::NoServerScript)
                                      << QStringList { "No se encuentra el servidor del tablero",
                                             "--reinstall zel-vora" };
    // Both the exit code and the server's last error line must reach the window, so the user need
    // not open the log to learn the cause.
    QTest::newRow("server-ends") << "fail" << true << false << int(StartProblem::Kind::ServerEnded)
                                 << QStringList { "El servidor del tablero se detuvo", "terminó con el código 3",
                                        "cannot open the history: disk I/O error", "zel-vora.log" };
    QTest::newRow("server-killed") << "killed" << true << false << int(StartProblem::Kind::ServerEnded)
                                   << QStringList { "El servidor del tablero se detuvo",
                                          "terminó por la señal SIGKILL" };
    // This row and the next use the same silent server. They differ only in whether a stranger
    // answers on the port, and that alone must change the diagnosis.
    QTest::newRow("port-taken") << "silent" << true << true << int(StartProblem::Kind::PortTaken)
                                << QStringList { "está ocupado por otro programa", "ss -ltnp" };
    QTest::newRow("no-answer") << "silent" << true << false << int(StartProblem::Kind::NoAnswer)
                               << QStringList { "El servidor del tablero no responde", "todavía no contesta" };
}

// Builds one cause of failure from the row, starts the window and compares the kind of problem and
// the words on the page. The port file goes first, or the healthy server from init() would be
// found and nothing would fail.
void TestDashboardWindow::startProblemsAreExplained()
{
    QFETCH(QString, mode);
    QFETCH(bool, python);
    QFETCH(bool, stranger);
    QFETCH(int, kind);
    QFETCH(QStringList, texts);

    QFile::remove(m_layout->portFile());
    if (!mode.isEmpty())
        QVERIFY(m_layout->installFakeServer(m_layout->resourcesScript(), QJsonObject { { "mode", mode } }));
    DashboardEnvironment env = m_layout->environment();
    if (!python) {
        // The fallback has to be replaced too, since it could name an interpreter that exists on
        // this machine.
        env.pythonCandidates = QStringList { m_layout->root() + "/nowhere/python3" };
        env.pythonFallback = m_layout->root() + "/nowhere/python3";
    }
    // Declared outside the condition so that it keeps the port until the test ends.
    TestHttpServer other;
    if (stranger) {
        if (!other.listen(env.defaultPort))
            QSKIP("the chosen free port was taken meanwhile");
        // Status 200 with a body that is not the expected JSON: something answers, but not a Zel
        // Vora server.
        other.setRoute("/api/health", TestHttpServer::page("<p>página ajena</p>"));
        other.setRoute("/", TestHttpServer::page("<title>Ajena</title><p>página ajena</p>"));
    }
    launch(env);
    // Not polled: the diagnosis is complete when launch() returns, and just the page that shows it
    // is still loading.
    QVERIFY(m_delegate->shownProblem());
    QCOMPARE(int(m_delegate->shownProblem()->kind), kind);
    QString text;
    // The assignment inside the condition keeps the reading that matched, and the checks below use
    // that same text.
    QTRY_VERIFY_WITH_TIMEOUT(
        (text = runJavaScript(m_delegate->page(), "document.body ? document.body.innerText : ''").toString())
            .contains(texts.first()),
        20000);
    for (const QString& expected : texts)
        QVERIFY2(text.contains(expected), qPrintable(expected + " in: " + text));
    // another program's page is never shown as the dashboard
    QVERIFY(!text.contains("página ajena"));
    QTest::qWait(200); // the page's first paint
    m_delegate->window()->grab().save(
        qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-problem-" + QTest::currentDataTag() + ".png");
    // Ends the server in the rows that started one; dropping the delegate alone would leave it
    // running.
    m_delegate->applicationWillTerminate();
}

// Follows a whole recovery: the app's own server is killed, a load in the gap shows the window's
// notice, then a replacement starts and the page comes back. The process ids and the script's list
// of hits prove that a new process served it.
void TestDashboardWindow::lostServerIsReplacedWithoutErrorPage()
{
    // our own server (the fake one, serving the default port), killed while the window shows its page
    QFile::remove(m_layout->portFile());
    QVERIFY(m_layout->installFakeServer(m_layout->resourcesScript()));
    DashboardEnvironment env = m_layout->environment();
    launch(env);
    QVERIFY(m_delegate->serverProcess());
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->page()->title(), QString("Fake dashboard"), 20000);
    const qint64 first = FakeLayout::startRecord(m_layout->resourcesScript()).value("pid").toInteger();
    // Matters for more than the check: a missing record gives 0, and kill() with 0 signals this
    // process's own group.
    QVERIFY(first > 0);
    const QString hits = QFileInfo(m_layout->resourcesScript()).absolutePath() + "/hits.txt";
    // Counts lines that end in a slash, which are the fetches of the page itself; a line such as
    // /api/health does not match.
    const qsizetype pagesBefore = readFile(hits).count("/\n");
    // Attached before the kill, so that a quick recovery cannot be missed.
    QSignalSpy recovered(m_delegate.get(), &ZelVoraDelegate::serverRecovered);
    QSignalSpy loaded(m_delegate->page(), &QWebEnginePage::loadFinished);
    QCOMPARE(::kill(pid_t(first), SIGKILL), 0);

    // a load while nothing answers shows no browser error page, but the window's own words
    m_delegate->reloadPage();
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    // A race decides which way this goes: if the replacement is already up, the load succeeds and
    // there is no notice to check.
    if (!loaded.first().first().toBool()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_delegate->shownProblem().has_value(), 10000);
        const QString text
            = runJavaScript(m_delegate->page(), "document.body ? document.body.innerText : ''").toString();
        // Pieces of the web engine's own English error page. The window's notice is Spanish and
        // contains none of them.
        for (const char* errorText : { "ERR_", "reached", "Reload", "refused" })
            QVERIFY2(!text.contains(QLatin1String(errorText)), qPrintable(text));
        m_delegate->window()->grab().save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-server-lost.png");
    }

    // the app sees the server gone, starts its own again and reloads the page
    QTRY_VERIFY_WITH_TIMEOUT(!recovered.isEmpty(), 30000);
    // The signal carries the port of the new server, which must be the one the first server used.
    QCOMPARE(recovered.first().first().toInt(), env.defaultPort);
    const qint64 second = FakeLayout::startRecord(m_layout->resourcesScript()).value("pid").toInteger();
    // The new start overwrote the record, so a different process id shows a real restart.
    QVERIFY(second > 0 && second != first);
    // the replacement served the page again
    QTRY_VERIFY_WITH_TIMEOUT(readFile(hits).count("/\n") > pagesBefore, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_delegate->page()->title(), QString("Fake dashboard"), 20000);
    m_delegate->window()->grab().save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-server-replaced.png");
    m_delegate->applicationWillTerminate();
}

// The test plays the first instance with its own SingleInstance and runs the built program as the
// second. Minimising the window beforehand makes the raise visible.
void TestDashboardWindow::secondStartRaisesWindow()
{
    const QString program = qEnvironmentVariable("ZV_BUILD_DIR") + "/bin/ZelVora";
    if (!QFileInfo(program).isExecutable())
        QSKIP("ZelVora is not built");
    // It has to be the default folder, as the real program looks for a running instance there.
    SingleInstance instance(SingleInstance::defaultDirectory());
    // This needs a session where the same user has no dashboard open, because only one instance
    // can be primary.
    QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
    launch(m_layout->environment());
    // The delegate does not listen for a second start by itself; this connection leads the request
    // to its window.
    connect(&instance, &SingleInstance::activationRequested, m_delegate.get(), &ZelVoraDelegate::bringToFront);
    QMainWindow* window = m_delegate->window();
    QTRY_VERIFY(window->isActiveWindow());
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());

    // The real program, started again by the same user, hands over and ends.
    QProcess second;
    second.start(program);
    // This wait does not run the test's event loop, so the second program has to end without an
    // answer from the window. The raise is handled in the polling below.
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
    QCOMPARE(QApplication::topLevelWidgets().size() > 0, true);
}

// Written out in place of Qt Test's ready-made main, because the web engine has to be prepared
// before the application object exists.
int main(int argc, char** argv)
{
    WebEngineSetup::prepareApplication();
    QApplication application(argc, argv);
    // Qt builds its standard data and settings paths from these two names, so they are set before
    // the tests create a window.
    QApplication::setOrganizationName("ZelVora");
    QApplication::setApplicationName("ZelVoraTest");
    // Comes after the application object and before the first window.
    WebEngineSetup::chooseCompositing();
    TestDashboardWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDashboardWindow.moc"
