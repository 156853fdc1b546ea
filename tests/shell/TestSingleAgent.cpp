// The real agent on the test session's display and bus: one agent per session. A second start,
// or ZelVoraMenu --open-panel, has the running agent open its panel and ends at once; with no
// agent running, --open-panel starts one with its panel open.

#include "AgentInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstring>
#include <xcb/xcb.h>

namespace {

QString agentPath()
{
    // The build folder comes from the environment. With the variable unset the path becomes
    // /bin/ZelVoraMenu, and initTestCase skips the tests if nothing executable is there.
    return qEnvironmentVariable("ZV_BUILD_DIR") + QStringLiteral("/bin/ZelVoraMenu");
}

bool nameOwned()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // With no session bus the interface is null, and a failed query yields the default value; both
    // read as "not owned".
    return bus && bus->isServiceRegistered(AgentInstance::serviceName).value();
}

uint nameOwnerPid()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // 0 stands for no owner or a failed query. It cannot match a started process, so the
    // comparisons with processId() fail as they should.
    return bus ? bus->servicePid(AgentInstance::serviceName).value() : 0;
}

// The widths of the mapped top-level windows of pid on the display.
QList<int> mappedWindowWidths(qint64 pid)
{
    QList<int> widths;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return widths;
    }
    const char atomName[] = "_NET_WM_PID";
    // The 1 asks for an existing atom without creating it. If no client has interned the name, the
    // reply holds XCB_ATOM_NONE, no window can carry the property, and the list stays empty.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(strlen(atomName)), atomName), nullptr);
    const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // Top-level means a direct child of the first screen's root here; deeper windows are not
    // searched.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree && pidAtom != XCB_ATOM_NONE) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            // A window may be destroyed between the tree query and this request. The reply is then
            // null, and the window counts as not viewable.
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable)
                continue;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // One 32-bit unit is requested, so a present value is 4 bytes long. The length has to
            // be tested before the value is read, because a window without the property gives an
            // empty reply.
            const bool ours = property && xcb_get_property_value_length(property) == 4
                && *static_cast<const uint32_t*>(xcb_get_property_value(property)) == uint32_t(pid);
            free(property);
            if (!ours)
                continue;
            xcb_get_geometry_reply_t* geometry
                = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            if (geometry)
                widths.append(geometry->width);
            free(geometry);
        }
    }
    free(tree);
    xcb_disconnect(connection);
    return widths;
}

bool panelShown(qint64 pid)
{
    // The panel is told from the agent's other windows by this exact width, so the number must
    // follow the width of the panel's window.
    return mappedWindowWidths(pid).contains(356);
}

// Asks the agent to end with SIGTERM and kills it after five seconds. The tests call this from
// scope guards, so it also runs when a failed QVERIFY returns early.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

class TestSingleAgent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartOpensTheFirstPanel_data();
    void secondStartOpensTheFirstPanel();
    void openPanelStartsAnAgentWhenNoneRuns();
};

void TestSingleAgent::initTestCase()
{
    if (!QFileInfo(agentPath()).isExecutable())
        QSKIP("ZelVoraMenu is not built");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // An agent already on the bus would turn the first process of the tests into a second start.
    QVERIFY2(!nameOwned(), "another agent owns the name on the test bus");
}

void TestSingleAgent::secondStartOpensTheFirstPanel_data()
{
    QTest::addColumn<QStringList>("secondArguments");
    QTest::newRow("a second start") << QStringList();
    QTest::newRow("--open-panel") << QStringList { QStringLiteral("--open-panel") };
}

void TestSingleAgent::secondStartOpensTheFirstPanel()
{
    QFETCH(QStringList, secondArguments);
    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(agentPath(), {});
    QVERIFY(first.waitForStarted());
    auto stopFirst = qScopeGuard([&] { stop(first); });
    QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), 15000);
    QCOMPARE(nameOwnerPid(), uint(first.processId()));
    // The starting point for the check further down: a panel that is already open would prove
    // nothing about the second start.
    QVERIFY(!panelShown(first.processId()));

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    second.start(agentPath(), secondArguments);
    QVERIFY(second.waitForStarted());
    auto stopSecond = qScopeGuard([&] { stop(second); });
    // the bound only keeps a fault from hanging the test; the time is reported
    QVERIFY2(second.waitForFinished(10000), "the second agent kept running");
    qInfo("the second start ended after %lld ms", qint64(clock.elapsed()));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    // The second process may end before the first has mapped its window, so the panel is waited
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(first.processId()), 10000);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(nameOwnerPid(), uint(first.processId()));

    // asked again while the panel is open, it stays open
    QProcess third;
    third.start(agentPath(), secondArguments);
    QVERIFY(third.waitForFinished(10000));
    QCOMPARE(third.exitCode(), 0);
    // If the request toggled the panel, it would close now; the pause gives that time to show.
    QTest::qWait(300);
    QVERIFY(panelShown(first.processId()));
}

void TestSingleAgent::openPanelStartsAnAgentWhenNoneRuns()
{
    // The agent of the test before has been stopped, but the bus may take a moment to release its
    // name.
    QTRY_VERIFY_WITH_TIMEOUT(!nameOwned(), 5000);
    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedChannels);
    agent.start(agentPath(), { QStringLiteral("--open-panel") });
    QVERIFY(agent.waitForStarted());
    auto stopAgent = qScopeGuard([&] { stop(agent); });
    QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), 15000);
    QCOMPARE(nameOwnerPid(), uint(agent.processId()));
    QTRY_VERIFY_WITH_TIMEOUT(panelShown(agent.processId()), 15000);
    // With no agent to hand the request to, this process has to stay and serve the panel itself.
    QCOMPARE(agent.state(), QProcess::Running);
}

QTEST_MAIN(TestSingleAgent)
#include "TestSingleAgent.moc"
