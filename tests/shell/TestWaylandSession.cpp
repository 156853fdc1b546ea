#include "DBusMenuExporter.h"
#include "Popover.h"
#include "StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cstdio>

#include <unistd.h>

namespace {

// the test's exit code when this machine cannot run a compositor (ctest SKIP_RETURN_CODE)
constexpr int skipped = 77;
// Used both as weston's screen size and as the area for the expected popover placement, so the two
// cannot drift apart.
const QSize outputSize(1280, 800);

// A headless weston with XWayland, in a runtime folder of its own.
struct Compositor
{
    // Declared before the process, so it is destroyed after it and the folder outlives weston's
    // use of it.
    QTemporaryDir dir;
    QProcess weston;
    // Holds the Wayland socket. A client finds the compositor only with this same folder as its
    // XDG_RUNTIME_DIR.
    QString runtimeDir;
    QString socket;
    // The X display in the form ":1", empty until weston's log names it.
    QString display;

    // Empty when it started, else why not.
    QString start()
    {
        // Missing programs are reported as a reason, which main turns into a skip.
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            return QStringLiteral("weston is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty())
            return QStringLiteral("Xwayland is not installed");
        runtimeDir = dir.filePath(QStringLiteral("runtime"));
        // A runtime folder has to belong to its user alone, so the mode is narrowed to 0700.
        if (!QDir().mkpath(runtimeDir)
            || !QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return QStringLiteral("no runtime folder");
        // The process id keeps the socket names of parallel runs apart.
        socket = QStringLiteral("zv-wayland-%1").arg(::getpid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        // Without these two, weston and its children cannot turn to the desktop that the test was
        // started from.
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        weston.setProcessEnvironment(environment);
        weston.setWorkingDirectory(dir.path());
        weston.setProcessChannelMode(QProcess::MergedChannels);
        // Output goes to a file, so nobody has to drain a pipe while weston runs.
        weston.setStandardOutputFile(dir.filePath(QStringLiteral("weston.out")));
        // --debug lets weston-screenshooter take the picture; --idle-time=0 keeps it from blanking
        weston.start(QStringLiteral("weston"),
            { QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--xwayland"),
                QStringLiteral("--socket=") + socket, QStringLiteral("--width=%1").arg(outputSize.width()),
                QStringLiteral("--height=%1").arg(outputSize.height()), QStringLiteral("--use-pixman"),
                QStringLiteral("--idle-time=0"), QStringLiteral("--no-config"), QStringLiteral("--debug"),
                QStringLiteral("--log=") + dir.filePath(QStringLiteral("weston.log")) });
        if (!weston.waitForStarted(5000))
            return QStringLiteral("weston does not start");
        // weston does not export DISPLAY: it says in its log where XWayland listens
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        // Reads the log again on each poll and also stops when weston has ended, so a failed start
        // does not use up the 15 seconds. A line ending in "display :1" leaves ":1" in display.
        const bool ready = QTest::qWaitFor(
            [&] {
                QFile log(dir.filePath(QStringLiteral("weston.log")));
                if (!log.open(QIODevice::ReadOnly))
                    return false;
                const auto match = listening.match(QString::fromUtf8(log.readAll()));
                if (match.hasMatch())
                    display = match.captured(1);
                return !display.isEmpty() || weston.state() != QProcess::Running;
            },
            15000);
        // The wait also succeeds when weston died, so an empty display has to be checked
        // separately.
        if (!ready || display.isEmpty())
            return QStringLiteral("weston started no XWayland: ") + log();
        return {};
    }

    QString log() const
    {
        QFile file(dir.filePath(QStringLiteral("weston.log")));
        // Only the last 2000 bytes, enough to show the end of the log in the skip message.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(2000)) : QString();
    }

    ~Compositor()
    {
        // Asks first and kills after 5 seconds. If weston never started, the waits return at once.
        weston.terminate();
        if (!weston.waitForFinished(5000))
            weston.kill();
        weston.waitForFinished(2000);
    }
};

// Points to main's local object, set before the tests run and valid until they have ended.
Compositor* compositor = nullptr;

} // namespace

// A StatusNotifierWatcher of our own on the private bus, standing in for the shell's.
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    // Opens a named connection of its own instead of sharing the process's default one.
    Watcher()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher")))
    {
    }
    bool start()
    {
        // The object is registered before the name, so a client that sees the name appear can
        // already call it.
        return m_bus.registerObject(StatusNotifierItem::watcherPath, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(StatusNotifierItem::watcherService);
    }

    // Grows by one entry per registration, in order of arrival; startAgent takes the last one.
    QStringList registered;

    // Sends a call and waits up to 5 seconds for its reply. The wait runs the event loop because
    // the agent may call this watcher meanwhile, and a blocking call in the same thread would
    // leave that unanswered.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
        const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = m_bus.asyncCall(message);
        // A timeout becomes an error message, so callers that compare the reply type fail instead
        // of hanging.
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000))
            return QDBusMessage::createError(QStringLiteral("org.zelvora.Test.Timeout"), QStringLiteral("no reply"));
        return pending.reply();
    }

public slots:
    // Exported over D-Bus under this very name and signature, so renaming the slot would break
    // registration.
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }

private:
    QDBusConnection m_bus;
};

// The agent in a Wayland session: with XWayland (both WAYLAND_DISPLAY and DISPLAY set) it goes
// through X11, registers its item with the session's watcher and opens the popover at the point
// Activate gives; with only WAYLAND_DISPLAY it still runs, answers and quits cleanly.
class TestWaylandSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withXWaylandThePopoverOpensAtTheActivatePoint();
    void withoutXWaylandNothingCrashes();

private:
    struct Agent
    {
        // If a check ends a test early, destroying this object kills the agent that is still
        // running.
        QProcess process;
        // The bus name the agent registered, to which the test's calls are addressed.
        QString service;
    };
    bool startAgent(Agent& agent, bool withDisplay);
    void quitAgent(Agent& agent);
    QDBusMessage activate(const Agent& agent, const QString& method, int x, int y);
    // The agent's top-level windows on the XWayland display titled "Zel Vora", as "WxH+X+Y".
    QStringList popoverWindows();
    void saveScreenshot(const QString& name);

    // Shared by both tests, so the second finds the first agent's entry still in the list.
    Watcher m_watcher;
    // A home folder for the agents, apart from the user's own. Both tests use it, so the second
    // agent sees what the first one left there.
    QTemporaryDir m_home;
};

void TestWaylandSession::initTestCase()
{
    QVERIFY(compositor);
    QVERIFY2(m_watcher.start(), "the private bus refused the watcher");
    QVERIFY(QFile::exists(QStringLiteral(ZV_AGENT_PATH)));
}

// Starts the agent and returns once it has registered, with its service name filled in. False
// means that the process did not start within 5 seconds or did not register within 20.
bool TestWaylandSession::startAgent(Agent& agent, bool withDisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // as in a desktop session: the platform is the agent's own choice
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositor->runtimeDir);
    // Set in both cases; only DISPLAY decides whether the agent can reach XWayland.
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor->socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    if (withDisplay) {
        environment.insert(QStringLiteral("DISPLAY"), compositor->display);
    } else {
        environment.remove(QStringLiteral("DISPLAY"));
        // the system libraries behind Qt's wayland platform keep a few allocations until exit
        const QString options = environment.value(QStringLiteral("LSAN_OPTIONS"));
        // Options are joined with colons, so those already present stay in force: "a=1" becomes
        // "a=1:fast_unwind_on_malloc=0:suppressions=...".
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
            (options.isEmpty() ? QString() : options + QLatin1Char(':'))
                + QStringLiteral(
                    "fast_unwind_on_malloc=0:suppressions=" ZV_SOURCE_DIR "/tests/shell/wayland-platform.supp"));
    }
    environment.insert(QStringLiteral("HOME"), m_home.path());
    agent.process.setProcessEnvironment(environment);
    // The agent's error output appears among the test's own, where a crash report can be read.
    agent.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Counted before the start, so an entry from an earlier agent is not taken for this one. In
    // the second test the count must go from 1 to 2.
    const int before = m_watcher.registered.size();
    agent.process.start(QStringLiteral(ZV_AGENT_PATH), {});
    if (!agent.process.waitForStarted(5000))
        return false;
    if (!QTest::qWaitFor([&] { return m_watcher.registered.size() > before; }, 20000))
        return false;
    agent.service = m_watcher.registered.last();
    return true;
}

// Both coordinates travel as 32-bit integers, so the extreme values used below reach the agent
// unchanged.
QDBusMessage TestWaylandSession::activate(const Agent& agent, const QString& method, int x, int y)
{
    return m_watcher.call(
        agent.service, StatusNotifierItem::itemPath, QStringLiteral("org.kde.StatusNotifierItem"), method, { x, y });
}

// The checks here return only from this helper, not from the test that called it, so it belongs at
// a test's end.
void TestWaylandSession::quitAgent(Agent& agent)
{
    // "Salir" from the item's menu, as a host sends it
    const QDBusMessage reply = m_watcher.call(agent.service, DBusMenuExporter::objectPath,
        QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
        { qint32(DBusMenuExporter::Quit), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())),
            0u });
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(QTest::qWaitFor([&] { return agent.process.state() == QProcess::NotRunning; }, 10000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(agent.process.exitStatus(), QProcess::NormalExit);
    // A leak found by LeakSanitizer at exit would also show here, as a code other than 0.
    QCOMPARE(agent.process.exitCode(), 0);
}

QStringList TestWaylandSession::popoverWindows()
{
    const auto run = [this](const QStringList& arguments) {
        QProcess xwininfo;
        xwininfo.start(
            QStringLiteral("xwininfo"), QStringList { QStringLiteral("-display"), compositor->display } + arguments);
        return xwininfo.waitForFinished(5000) ? QString::fromUtf8(xwininfo.readAllStandardOutput()) : QString();
    };
    QStringList windows;
    // 0x200007 "Zel Vora": ("ZelVoraMenu" "ZelVoraMenu")  356x590+924+35  +924+35
    const QRegularExpression line(
        QStringLiteral("^\\s*(0x[0-9a-f]+) \"Zel Vora\":.*\\s(\\d+x\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    for (const QString& text : run({ QStringLiteral("-root"), QStringLiteral("-children") }).split(QLatin1Char('\n'))) {
        const auto match = line.match(text);
        if (!match.hasMatch() || !text.contains(QLatin1String("ZelVoraMenu")))
            continue;
        // the popover's window stays for the agent's life: only a shown one is the popover on screen
        if (!run({ QStringLiteral("-id"), match.captured(1) }).contains(QLatin1String("Map State: IsViewable")))
            continue;
        windows.append(match.captured(2) + QLatin1Char('+') + match.captured(3) + QLatin1Char('+') + match.captured(4));
    }
    return windows;
}

void TestWaylandSession::saveScreenshot(const QString& name)
{
    const QString artifacts = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    // Pictures are optional: without a target folder or the tool, the test goes on with no
    // picture.
    if (artifacts.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("weston-screenshooter")).isEmpty())
        return;
    // the compositor draws a moved window with its next frame
    QTest::qWait(500);
    // it writes wayland-screenshot-<time>.png into its working folder
    QTemporaryDir shots;
    QProcess shooter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositor->runtimeDir);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor->socket);
    shooter.setProcessEnvironment(environment);
    shooter.setWorkingDirectory(shots.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000))
        return;
    const QStringList files = QDir(shots.path()).entryList({ QStringLiteral("*.png") });
    if (!files.isEmpty()) {
        // QFile::copy does not overwrite, so a picture from an earlier run has to go first.
        QFile::remove(artifacts + QLatin1Char('/') + name);
        QFile::copy(shots.filePath(files.first()), artifacts + QLatin1Char('/') + name);
    }
}

void TestWaylandSession::withXWaylandThePopoverOpensAtTheActivatePoint()
{
    Agent agent;
    QVERIFY2(startAgent(agent, true), "the agent did not register its item");
    QVERIFY(agent.service.startsWith(QLatin1String("org.kde.StatusNotifierItem-")));

    // a click in a top bar near the right end
    const QPoint point(1200, 30);
    QCOMPARE(activate(agent, QStringLiteral("Activate"), point.x(), point.y()).type(), QDBusMessage::ReplyMessage);
    // the popover is 356 wide and as tall as its content: one of that width placed at the point
    const auto placedAt = [&](const QPoint& anchor) {
        for (const QString& window : popoverWindows()) {
            const QRegularExpressionMatch m
                = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)$")).match(window);
            if (!m.hasMatch())
                continue;
            const QRect shown(
                m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
            if (shown.width() == Popover::contentSize.width()
                && shown
                    == Popover::placement(QRect(anchor, QSize(1, 1)), shown.size(), QRect(QPoint(0, 0), outputSize)))
                return true;
        }
        return false;
    };
    // on a failure, the agent's shown windows say where it opened instead, or that it did not
    QTRY_VERIFY2_WITH_TIMEOUT(
        placedAt(point), qPrintable(QStringLiteral("shown: ") + popoverWindows().join(QLatin1Char(' '))), 10000);
    saveScreenshot(QStringLiteral("shell-wayland-xwayland-popover.png"));

    // a second Activate closes it; a hostile point is not believed: the popover opens where the
    // last good point was
    QCOMPARE(activate(agent, QStringLiteral("Activate"), point.x(), point.y()).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(popoverWindows().isEmpty(), 10000);
    QTest::qWait(Popover::reopenGuardMs + 100);
    QCOMPARE(activate(agent, QStringLiteral("Activate"), INT_MAX, INT_MIN).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(placedAt(point), 10000);

    // "Abrir panel" from the host's menu opens at the last point a host gave that can be the
    // icon's: a secondary click left of the screen is not, the earlier click is
    QCOMPARE(activate(agent, QStringLiteral("Activate"), 0, 0).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(popoverWindows().isEmpty(), 10000);
    QTest::qWait(Popover::reopenGuardMs + 100);
    QCOMPARE(activate(agent, QStringLiteral("SecondaryActivate"), 1000, 400).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(placedAt(QPoint(1000, 400)), 10000);
    QCOMPARE(activate(agent, QStringLiteral("Activate"), 0, 0).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(popoverWindows().isEmpty(), 10000);
    QTest::qWait(Popover::reopenGuardMs + 100);
    QCOMPARE(activate(agent, QStringLiteral("SecondaryActivate"), -5000, 400).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(!popoverWindows().isEmpty(), 10000);
    QTest::qWait(Popover::reopenGuardMs + 100);
    QCOMPARE(activate(agent, QStringLiteral("Activate"), 0, 0).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(popoverWindows().isEmpty(), 10000);
    QTest::qWait(Popover::reopenGuardMs + 100);
    const QDBusMessage openPanel = m_watcher.call(agent.service, DBusMenuExporter::objectPath,
        QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
        { qint32(DBusMenuExporter::OpenPanel), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())),
            0u });
    QCOMPARE(openPanel.type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(placedAt(QPoint(1000, 400)), 10000);
    saveScreenshot(QStringLiteral("shell-wayland-xwayland-menu-open-panel.png"));
    quitAgent(agent);
}

// There is no X display to look at here, so the test relies on the replies, the running process
// and the clean exit.
void TestWaylandSession::withoutXWaylandNothingCrashes()
{
    Agent agent;
    QVERIFY2(startAgent(agent, false), "the agent did not register its item");
    QCOMPARE(activate(agent, QStringLiteral("Activate"), 1200, 30).type(), QDBusMessage::ReplyMessage);
    QTest::qWait(500);
    QCOMPARE(activate(agent, QStringLiteral("ContextMenu"), INT_MAX, INT_MAX).type(), QDBusMessage::ReplyMessage);
    // Extreme coordinates, where careless arithmetic on a position would overflow.
    QCOMPARE(activate(agent, QStringLiteral("Activate"), INT_MIN, INT_MIN + 177).type(), QDBusMessage::ReplyMessage);
    QTest::qWait(500);
    // The wait before this lets the event loop notice an agent that died after it had replied.
    QCOMPARE(agent.process.state(), QProcess::Running);
    quitAgent(agent);
}

int main(int argc, char** argv)
{
    // The test opens no window itself, so it needs no display; the event loop serves D-Bus and the
    // processes.
    QCoreApplication app(argc, argv);
    // Checked before weston starts, since without a bus neither the watcher nor the agent's
    // registration can work.
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").startsWith(QLatin1String("disabled:"))) {
        std::fprintf(stderr, "SKIP: needs the private session bus of the test run\n");
        return skipped;
    }
    // Declared before the test object, so the compositor outlives it and stops last.
    Compositor weston;
    if (const QString why = weston.start(); !why.isEmpty()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(why));
        return skipped;
    }
    compositor = &weston;
    TestWaylandSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestWaylandSession.moc"
