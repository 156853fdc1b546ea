// The real ZelVora program on an X11 display: copied into a fake installation, it starts the
// server script it finds there, shows the page, and on every way of quitting asks exactly the
// server it started to stop.

#include "DashboardTestSupport.h"
#include "PortFile.h"
#include "TestHttpServer.h"
#include "ZelVoraDelegate.h"

#include <QDirIterator>
#include <QImage>

#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <cstring>

#include <csignal>
#include <xcb/xcb.h>

namespace {

QString program()
{
    return qEnvironmentVariable("ZV_BUILD_DIR") + "/bin/ZelVora";
}

// Ended, or ended and waiting for a parent that is not us to collect it.
bool processGone(qint64 pid)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const qsizetype paren = stat.lastIndexOf(')');
    return paren >= 0 && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    QDirIterator tasks(QString("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString path = tasks.next() + "/children";
        for (const QByteArray& child : readFile(path).split(' '))
            if (child.trimmed().toLongLong() > 0)
                children << child.trimmed().toLongLong();
    }
    return children;
}

bool runTool(const QString& tool, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// The close requests a desktop sends a window, addressed to that window (the test display is
// shared with other tests, so no global keystrokes).
enum class CloseRequest
{
    DeleteServerTime, // WM_DELETE_WINDOW with the server's time now, as a window manager sends it
    DeleteCurrentTime, // WM_DELETE_WINDOW with CurrentTime (0), as command-line tools send it
    DeleteOldTime, // WM_DELETE_WINDOW with a timestamp older than anything the app has seen
    NetCloseWindow, // _NET_CLOSE_WINDOW to the root window: a taskbar asks the window manager
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

// The server's time now: the timestamp of a property change on a window of our own.
xcb_timestamp_t serverTime(xcb_connection_t* connection)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool notify = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
        if (notify)
            time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        free(event);
        if (notify)
            break;
    }
    xcb_destroy_window(connection, window);
    return time;
}

bool requestWindowClose(const QString& windowId, CloseRequest request)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = windowId.toUInt();
    xcb_window_t destination = event.window;
    uint32_t eventMask = XCB_EVENT_MASK_NO_EVENT;
    if (request == CloseRequest::NetCloseWindow) {
        event.type = internAtom(connection, "_NET_CLOSE_WINDOW");
        event.data.data32[0] = serverTime(connection);
        event.data.data32[1] = 2; // from a pager or taskbar
        destination = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        eventMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    } else {
        event.type = internAtom(connection, "WM_PROTOCOLS");
        event.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
        if (request == CloseRequest::DeleteServerTime)
            event.data.data32[1] = serverTime(connection);
        else
            event.data.data32[1] = request == CloseRequest::DeleteOldTime ? 1 : XCB_CURRENT_TIME;
    }
    // Checked, so the server has carried it out before we disconnect: a client that hangs up is
    // dropped without the server reading what it still had to send, and a request only flushed
    // just before xcb_disconnect() is then lost.
    xcb_generic_error_t* error = xcb_request_check(connection,
        xcb_send_event_checked(connection, 0, destination, eventMask, reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr;
    free(error);
    xcb_disconnect(connection);
    return sent;
}

} // namespace

class TestDashboardApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quittingStopsStartedServer_data();
    void quittingStopsStartedServer();
    void quittingLeavesForeignServerRunning();
    void startsAndStopsRealBackend();
    void sigtermDuringStartUpEndsTheApp();

private:
    /// A copy of the program in layout's prefix, with its own home, state and runtime folders.
    bool startProgram(const FakeLayout& layout, QProcess& app, const QString& executable);
    QString windowOf(qint64 pid);
};

void TestDashboardApp::initTestCase()
{
    if (!QFileInfo(program()).isExecutable())
        QSKIP("ZelVora is not built");
    if (!runTool("xdotool", { "version" }))
        QSKIP("xdotool is missing");
}

void TestDashboardApp::sigtermDuringStartUpEndsTheApp()
{
    // a server that starts and never answers keeps the launcher polling
    FakeLayout layout;
    const QString executable = layout.binDir() + "/ZelVora";
    QVERIFY(QFile::copy(program(), executable));
    QVERIFY(layout.installFakeServer(layout.resourcesScript(), { { "mode", "silent" } }));
    QProcess app;
    QVERIFY(startProgram(layout, app, executable));
    auto cleanup = qScopeGuard([&] {
        app.kill();
        app.waitForFinished();
        const qint64 pid = FakeLayout::startRecord(layout.resourcesScript()).value("pid").toInteger();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    });
    QTRY_VERIFY_WITH_TIMEOUT(!FakeLayout::startRecord(layout.resourcesScript()).isEmpty(), 15000);
    const qint64 serverPid = FakeLayout::startRecord(layout.resourcesScript()).value("pid").toInteger();

    ::kill(app.processId(), SIGTERM);
    // it ends well before the polling would (30 attempts) and shows no window
    QVERIFY(app.waitForFinished(3000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(FakeLayout::signalRecord(layout.resourcesScript()), QByteArray("SIGTERM\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(serverPid), 10000);
}

bool TestDashboardApp::startProgram(const FakeLayout& layout, QProcess& app, const QString& executable)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", layout.home());
    env.insert("XDG_STATE_HOME", layout.stateHome());
    env.insert("XDG_RUNTIME_DIR", layout.root() + "/runtime");
    QDir().mkpath(layout.root() + "/runtime");
    QFile::setPermissions(layout.root() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_DATA_HOME", layout.home() + "/.local/share");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(executable);
    return app.waitForStarted();
}

QString TestDashboardApp::windowOf(qint64 pid)
{
    QByteArray ids;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (runTool(
                "xdotool", { "search", "--onlyvisible", "--pid", QString::number(pid), "--name", "^Zel Vora$" }, &ids)
            && !ids.trimmed().isEmpty())
            return QString::fromLatin1(ids.trimmed().split('\n').first());
        QTest::qWait(100);
    }
    return {};
}

void TestDashboardApp::quittingStopsStartedServer_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("request");
    QTest::newRow("window closed") << "close" << int(CloseRequest::DeleteServerTime);
    QTest::newRow("window closed, CurrentTime") << "close" << int(CloseRequest::DeleteCurrentTime);
    QTest::newRow("window closed, old timestamp") << "close" << int(CloseRequest::DeleteOldTime);
    QTest::newRow("closed from the taskbar") << "close" << int(CloseRequest::NetCloseWindow);
    QTest::newRow("SIGTERM from the session") << "sigterm" << -1;
}

void TestDashboardApp::quittingStopsStartedServer()
{
    QFETCH(QString, how);
    QFETCH(int, request);
    {
        ZelVoraDelegate probe { DashboardEnvironment() };
        if (probe.checkHealth(8765))
            QSKIP("a dashboard server already answers on 8765; the program would reuse it");
    }
    // An installation: PREFIX/bin/ZelVora and PREFIX/share/zel-vora/app/backend/server.py. The fake
    // server announces a free port, so the test does not need 8765.
    FakeLayout layout;
    const QString executable = layout.binDir() + "/ZelVora";
    QVERIFY(QFile::copy(program(), executable));
    QVERIFY(layout.installFakeServer(layout.resourcesScript(), { { "mode", "announce" } }));
    const QString folder = QFileInfo(layout.resourcesScript()).absolutePath();

    QProcess app;
    QVERIFY(startProgram(layout, app, executable));
    auto cleanup = qScopeGuard([&] {
        app.kill();
        app.waitForFinished();
        const qint64 pid = FakeLayout::startRecord(layout.resourcesScript()).value("pid").toInteger();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    });

    QTRY_VERIFY_WITH_TIMEOUT(!FakeLayout::startRecord(layout.resourcesScript()).isEmpty(), 15000);
    const QJsonObject record = FakeLayout::startRecord(layout.resourcesScript());
    QCOMPARE(
        record.value("argv").toVariant().toStringList(), QStringList({ layout.resourcesScript(), "--port", "8765" }));
    const qint64 serverPid = record.value("pid").toInteger();
    QVERIFY(childrenOf(app.processId()).contains(serverPid));
    // The window asked the server for its page.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(folder + "/hits.txt").split('\n').contains("/"), 20000);
    const QString window = windowOf(app.processId());
    QVERIFY(!window.isEmpty());

    if (how == "close" && request == int(CloseRequest::DeleteServerTime)) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QGuiApplication::primaryScreen()
            ->grabWindow(0, screen.x(), screen.y(), screen.width(), screen.height())
            .save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-app.png");
    }
    if (how == "sigterm") {
        ::kill(app.processId(), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
    } else {
        // one request, as the window manager or the taskbar sends it once
        QVERIFY(requestWindowClose(window, CloseRequest(request)));
        QVERIFY(app.waitForFinished(20000));
    }
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(FakeLayout::signalRecord(layout.resourcesScript()), QByteArray("SIGTERM\n"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(serverPid), 10000);
}

void TestDashboardApp::quittingLeavesForeignServerRunning()
{
    {
        ZelVoraDelegate probe { DashboardEnvironment() };
        if (probe.checkHealth(8765))
            QSKIP("a dashboard server already answers on 8765; the program would reuse it");
    }
    FakeLayout layout;
    const QString executable = layout.binDir() + "/ZelVora";
    QVERIFY(QFile::copy(program(), executable));
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    // Someone else's server, announced in the port file.
    const QString othersScript = layout.root() + "/others/server.py";
    QVERIFY(layout.installFakeServer(othersScript, { { "mode", "announce" } }));
    QProcess others;
    QProcessEnvironment othersEnv = QProcessEnvironment::systemEnvironment();
    othersEnv.insert("HOME", layout.home());
    others.setProcessEnvironment(othersEnv);
    others.start("/usr/bin/python3", { othersScript, "--port", "8765" });
    QVERIFY(others.waitForStarted());
    auto stopOthers = qScopeGuard([&] {
        others.kill();
        others.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(PortFile::read(layout.portFile()).has_value(), 10000);

    QProcess app;
    QVERIFY(startProgram(layout, app, executable));
    auto stopApp = qScopeGuard([&] {
        app.kill();
        app.waitForFinished();
    });
    const QString othersFolder = QFileInfo(othersScript).absolutePath();
    QTRY_VERIFY2_WITH_TIMEOUT(readFile(othersFolder + "/hits.txt").split('\n').contains("/"),
        readFile(layout.logFile()) + readFile(layout.portFile()) + readFile(othersFolder + "/started.json"), 20000);
    ::kill(app.processId(), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 0);

    QTest::qWait(300);
    QCOMPARE(others.state(), QProcess::Running);
    QVERIFY(FakeLayout::signalRecord(othersScript).isEmpty());
    QVERIFY(FakeLayout::startRecord(layout.resourcesScript()).isEmpty());
}

void TestDashboardApp::startsAndStopsRealBackend()
{
    // The build tree's own program and server, as a user runs them from the build.
    const QString backend = qEnvironmentVariable("ZV_BUILD_DIR") + "/share/zel-vora/app/backend/server.py";
    if (!QFileInfo(backend).isFile())
        QSKIP("the dashboard server is not in the build tree");
    {
        ZelVoraDelegate probe { DashboardEnvironment() };
        if (probe.checkHealth(8765))
            QSKIP("a dashboard server already answers on 8765; the program would reuse it");
    }
    FakeLayout layout;
    QProcess app;
    QVERIFY(startProgram(layout, app, program()));
    auto stopApp = qScopeGuard([&] {
        // a failed check must not leave the started server behind for the tests that follow
        if (app.state() != QProcess::NotRunning) {
            ::kill(app.processId(), SIGTERM);
            if (!app.waitForFinished(10000))
                app.kill();
        }
        app.waitForFinished();
    });
    QList<qint64> children;
    QTRY_VERIFY_WITH_TIMEOUT(!(children = childrenOf(app.processId())).isEmpty(), 15000);
    QVERIFY(!windowOf(app.processId()).isEmpty());

    DashboardEnvironment env;
    env.homePath = layout.home();
    ZelVoraDelegate probe(env);
    auto serving = [&] {
        const std::optional<int> announced = PortFile::read(env.portFilePath());
        return probe.checkHealth(announced.value_or(8765)) || probe.checkHealth(8765);
    };
    QTRY_VERIFY_WITH_TIMEOUT(serving(), 15000);
    // The page really reaches the screen: its live processor figure and chart line are drawn in
    // yellow, a colour neither the window manager nor the dark window uses.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    auto screenShot = [&] {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, screen.x(), screen.y(), screen.width(), screen.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    auto yellowPixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); y += 2) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); x += 2) {
                if (qRed(line[x]) > 200 && qGreen(line[x]) > 160 && qBlue(line[x]) < 90)
                    ++count;
            }
        }
        return count;
    };
    // Look once a second: grabbing the whole screen in a tight loop keeps the X server too busy to
    // show the page at all.
    QImage shot;
    bool drawn = false;
    for (int second = 0; second < 60 && !drawn; ++second) {
        QTest::qWait(1000);
        drawn = yellowPixels(shot = screenShot()) > 20;
    }
    QVERIFY2(drawn, "the dashboard page never reached the screen");
    shot.save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/dashboard-app-real-server.png");

    ::kill(app.processId(), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 0);
    for (qint64 child : children)
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 15000);
    QVERIFY(!serving());
}

QTEST_MAIN(TestDashboardApp)
#include "TestDashboardApp.moc"
