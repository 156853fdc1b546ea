// The real ZelVora program with the real dashboard server and its snapshot stream, each run on an
// X server of the test's own (so that the X server itself can be killed), from the build tree and
// from a `cmake --install` prefix: however the app ends, the server it started and that server's
// stream end with it. Quitting in order waits for them; an app that dies (SIGKILL, its display
// gone) leaves them nothing to hold on to.

#include "DashboardTestSupport.h"
#include "ZelVoraDelegate.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

QString buildDir()
{
    return qEnvironmentVariable("ZV_BUILD_DIR");
}

bool processGone(qint64 pid)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const qsizetype paren = stat.lastIndexOf(')');
    return paren >= 0 && stat.size() > paren + 2 && (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X');
}

QByteArray commandLine(qint64 pid)
{
    QByteArray line = readFile(QString("/proc/%1/cmdline").arg(pid));
    line.replace('\0', ' ');
    return line.trimmed();
}

// The first child of pid whose command line contains needle; 0 when there is none yet.
qint64 childRunning(qint64 pid, const QByteArray& needle)
{
    QDirIterator tasks(QString("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        for (const QByteArray& field : readFile(tasks.next() + "/children").split(' ')) {
            const qint64 child = field.trimmed().toLongLong();
            if (child > 0 && commandLine(child).contains(needle) && !processGone(child))
                return child;
        }
    }
    return 0;
}

// Waits (polling a pidfd where there is one) until pid is gone or limitMs have passed; returns
// the milliseconds it took, or -1.
qint64 waitGone(qint64 pid, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    while (!processGone(pid)) {
        if (clock.elapsed() > limitMs) {
            if (pidfd >= 0)
                ::close(pidfd);
            return -1;
        }
        if (pidfd >= 0) {
            pollfd entry { pidfd, POLLIN, 0 };
            ::poll(&entry, 1, 20);
        } else {
            QTest::qSleep(5);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return clock.elapsed();
}

// An Xvfb of our own; the display number comes back through -displayfd.
class OwnXServer
{
public:
    bool start()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_server.setProgram("Xvfb");
        m_server.setArguments(
            { "-displayfd", QString::number(fds[1]), "-screen", "0", "1400x1000x24", "-nolisten", "tcp", "-noreset" });
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setChildProcessModifier([fd = fds[1]] { ::fcntl(fd, F_SETFD, 0); });
        m_server.start();
        ::close(fds[1]);
        if (!m_server.waitForStarted()) {
            ::close(fds[0]);
            return false;
        }
        QByteArray number;
        char c;
        pollfd entry { fds[0], POLLIN, 0 };
        while (::poll(&entry, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        ::close(fds[0]);
        if (number.isEmpty())
            return false;
        m_display = ":" + number;
        return true;
    }
    ~OwnXServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    QString display() const { return m_display; }
    qint64 pid() const { return m_server.processId(); }
    void kill()
    {
        m_server.kill();
        m_server.waitForFinished();
    }

private:
    QProcess m_server;
    QString m_display;
};

// The top-level window of pid that is mapped, on display, or 0.
xcb_window_t windowOf(const QString& display, qint64 pid)
{
    const QByteArray name = display.toLatin1();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    const char atomName[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(strlen(atomName)), atomName), nullptr);
    const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    xcb_window_t found = 0;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree && pidAtom != XCB_ATOM_NONE) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (property && xcb_get_property_value_length(property) == 4
                && *static_cast<const uint32_t*>(xcb_get_property_value(property)) == uint32_t(pid))
                found = children[i];
            free(property);
        }
    }
    free(tree);
    xcb_disconnect(connection);
    return found;
}

// What a window manager sends when the close button is pressed: WM_DELETE_WINDOW, addressed to
// the window. Sent checked, so that the X server has delivered it before we hang up.
bool sendWindowClose(const QString& display, xcb_window_t window)
{
    const QByteArray name = display.toLatin1();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    auto atom = [connection](const char* atomName) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(atomName)), atomName), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error = xcb_request_check(connection,
        xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    free(error);
    xcb_disconnect(connection);
    return error == nullptr;
}

} // namespace

class TestServerLifeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serverEndsWithTheApp_data();
    void serverEndsWithTheApp();
    void cleanupTestCase();

private:
    QJsonArray m_figures;
    QTemporaryDir m_prefix;
    bool m_installed = false;
};

void TestServerLifeline::initTestCase()
{
    if (!QFileInfo(buildDir() + "/bin/ZelVora").isExecutable())
        QSKIP("ZelVora is not built");
    if (!QFileInfo(buildDir() + "/bin/zelvora-snapshot").isExecutable())
        QSKIP("zelvora-snapshot is not built");
    if (!QFileInfo(buildDir() + "/share/zel-vora/app/backend/server.py").isFile())
        QSKIP("the dashboard server is not in the build tree");
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("Xvfb or xdotool is missing");
    ZelVoraDelegate probe { DashboardEnvironment() };
    if (probe.checkHealth(8765))
        QSKIP("a dashboard server already answers on 8765; the program would reuse it");
    // the installed tree: programs in PREFIX/bin, the server in PREFIX/share/zel-vora
    const QString cmake = qEnvironmentVariable("ZV_CMAKE");
    if (!cmake.isEmpty() && m_prefix.isValid()) {
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(cmake, { "--install", buildDir(), "--prefix", m_prefix.path() });
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        m_installed = true;
    }
}

void TestServerLifeline::serverEndsWithTheApp_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("how");
    for (const char* tree : { "build tree", "installed" }) {
        // the app's own quit path: it asks its server to stop and waits for it
        QTest::addRow("%s, window closed", tree) << tree << "close";
        QTest::addRow("%s, Salir de Zel Vora (Ctrl+Q)", tree) << tree << "quit";
        QTest::addRow("%s, SIGTERM", tree) << tree << "sigterm";
        // the app gets no say: only the lifelines end the server and the stream
        QTest::addRow("%s, SIGKILL", tree) << tree << "sigkill";
        QTest::addRow("%s, X server killed", tree) << tree << "xkill";
    }
}

void TestServerLifeline::serverEndsWithTheApp()
{
    QFETCH(QString, tree);
    QFETCH(QString, how);
    const bool installed = tree == QLatin1String("installed");
    if (installed && !m_installed)
        QSKIP("no cmake to install with (ZV_CMAKE)");
    const QString root = installed ? m_prefix.path() : buildDir();
    OwnXServer x;
    QVERIFY(x.start());
    FakeLayout layout;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", x.display());
    env.insert("HOME", layout.home());
    env.insert("XDG_STATE_HOME", layout.stateHome());
    env.insert("XDG_DATA_HOME", layout.home() + "/.local/share");
    env.insert("XDG_CACHE_HOME", layout.home() + "/.cache");
    env.insert("XDG_CONFIG_HOME", layout.home() + "/.config");
    env.insert("XDG_RUNTIME_DIR", layout.root() + "/runtime");
    QDir().mkpath(layout.root() + "/runtime");
    QFile::setPermissions(layout.root() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setWorkingDirectory(layout.root());
    app.start(root + "/bin/ZelVora");
    QVERIFY(app.waitForStarted());
    qint64 server = 0;
    qint64 stream = 0;
    auto cleanup = qScopeGuard([&] {
        for (qint64 pid : { qint64(app.processId()), server, stream }) {
            if (pid > 0 && !processGone(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
        app.waitForFinished();
    });

    // the app's server, and the server's stream
    QTRY_VERIFY_WITH_TIMEOUT((server = childRunning(app.processId(), "server.py")) > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT((stream = childRunning(server, "zelvora-snapshot --stream")) > 0, 20000);
    // the tree's own server and stream
    QVERIFY2(commandLine(server).contains(root.toUtf8() + "/share/zel-vora/app/backend/server.py"),
        commandLine(server).constData());
    QCOMPARE(QFileInfo(QString("/proc/%1/exe").arg(stream)).symLinkTarget(), root + "/bin/zelvora-snapshot");
    xcb_window_t window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = windowOf(x.display(), app.processId())) != 0, 30000);

    // one clock from the moment the app is told (or made) to end
    const qint64 appPid = app.processId();
    QElapsedTimer clock;
    clock.start();
    if (how == "close") {
        QVERIFY(sendWindowClose(x.display(), window));
    } else if (how == "quit") {
        QProcess key;
        key.setProcessEnvironment(env);
        key.start("xdotool", { "windowfocus", "--sync", QString::number(window), "key", "ctrl+q" });
        QVERIFY(key.waitForFinished(10000));
    } else if (how == "sigterm") {
        ::kill(pid_t(app.processId()), SIGTERM);
    } else if (how == "sigkill") {
        ::kill(pid_t(app.processId()), SIGKILL);
    } else {
        x.kill();
    }
    const qint64 appMs = waitGone(appPid, 20000) >= 0 ? clock.elapsed() : -1;
    QVERIFY2(appMs >= 0, "the app did not end");
    const bool orderly = how == "close" || how == "quit" || how == "sigterm";
    if (orderly) {
        // the app waited for its server, which had ended its stream first
        QVERIFY2(processGone(server), commandLine(server).constData());
        QVERIFY2(processGone(stream), commandLine(stream).constData());
    }
    // nothing but the lifelines ends them from here; the bound only keeps a fault from hanging
    const qint64 serverMs = waitGone(server, 10000) >= 0 ? clock.elapsed() : -1;
    const qint64 streamMs = waitGone(stream, 10000) >= 0 ? clock.elapsed() : -1;
    qInfo("%s, %s: after the request the app ended at %lld ms, its server at %lld ms, the stream at %lld ms",
        qPrintable(tree), qPrintable(how), appMs, serverMs, streamMs);
    QVERIFY(app.waitForFinished(20000));
    if (orderly) {
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
    QVERIFY2(serverMs >= 0, "the server outlived its app");
    QVERIFY2(streamMs >= 0, "the snapshot stream outlived the app");
    m_figures.append(QJsonObject { { "tree", tree }, { "how", how }, { "appEndedMs", appMs },
        { "serverEndedMs", serverMs }, { "streamEndedMs", streamMs } });
}

void TestServerLifeline::cleanupTestCase()
{
    if (m_figures.isEmpty())
        return;
    writeFile(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/server-lifeline.json",
        QJsonDocument(QJsonObject { { "afterAppEnd", m_figures } }).toJson());
}

QTEST_GUILESS_MAIN(TestServerLifeline)
#include "TestServerLifeline.moc"
