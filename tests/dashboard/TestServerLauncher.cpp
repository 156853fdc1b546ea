// Finding, probing, starting and stopping the dashboard server, against a real HTTP server on
// loopback and a recording fake server script.

#include "DashboardPage.h"
#include "DashboardTestSupport.h"
#include "PortFile.h"
#include "ServerProcess.h"
#include "SingleInstance.h"
#include "StartProblem.h"
#include "TestHttpServer.h"
#include "ZelVoraDelegate.h"
#include "tests/support/PortFileCases.h"

#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <limits>
#include <optional>

// Qt Test keeps the cells of its data tables as QVariant, so types used in addColumn() and
// QFETCH() need this. It has to stand at global scope, after the types are complete.
Q_DECLARE_METATYPE(TestHttpServer::Route)
Q_DECLARE_METATYPE(ZelVoraDelegate::HealthAnswer)

namespace {

// Ends a started fake server whatever a test did, so none outlives its test.
void stopServer(ServerProcess* process)
{
    // Without a launched child, pid() names no process of ours and must not be signalled.
    if (!process || !process->launched())
        return;
    ::kill(process->pid(), SIGKILL);
    // Collects the dead child, so it does not stay behind as a zombie, and returns only once it
    // has ended.
    waitpid(process->pid(), nullptr, 0);
}

// Starts from the healthy answer, so a row differs from it in just what it names. Without a body
// the healthy one stays: withStatus(500) sends the right JSON with the wrong status.
TestHttpServer::Route withStatus(int status, const QByteArray& body = {})
{
    TestHttpServer::Route route = TestHttpServer::healthyRoute();
    route.status = status;
    // Null and empty differ here: the default argument is null and keeps the body, while an empty
    // literal is not null and clears it.
    if (!body.isNull())
        route.body = body;
    return route;
}

} // namespace

// Drives the delegate and its helpers without a window. There is no common setup: a test makes its
// own FakeLayout, adjusts the environment and passes it to a delegate, which finds or starts a
// server. The fake script records its arguments, process id and signals beside itself, and the
// tests compare those records. Destroying a delegate does not end its server, so a test that
// starts one has to stop it by applicationWillTerminate(), a scope guard or a kill.
class TestServerLauncher : public QObject
{
    Q_OBJECT

private slots:
    void portFileContent_data();
    void portFileContent();
    void portFileOnDisk();

    void health_data();
    void health();
    void healthRejectsImpossiblePorts_data();
    void healthRejectsImpossiblePorts();
    void lateHealthAnswerIsIgnored();

    void interpreterCandidates_data();
    void interpreterCandidates();
    void productInterpreterCandidates();
    void scriptCandidates_data();
    void scriptCandidates();
    void serverEnvironmentPath_data();
    void serverEnvironmentPath();

    void reusesHealthyServerOnAnnouncedPort();
    void deadAnnouncedPortFallsBackToDefaultPort();
    void startsServerWhenNoneAnswers_data();
    void startsServerWhenNoneAnswers();
    void logHoldsOnlyLatestStart();
    void unopenableLogLeavesOutputAlone();
    void nothingStartedWithoutScript();
    void failedLaunchIsKeptAndPollingEnds();
    void problemPageEscapesWhatItShows();
    void problemLogTail_data();
    void problemLogTail();

    void quitSendsSigtermToStartedServer();
    void droppingDelegateNeitherKillsNorWaits();
    void quitLeavesPreExistingServerRunning();
    void serverProcessLifecycle();
    void serverProcessLifeline();

    void externallyOpenableUrls_data();
    void externallyOpenableUrls();

    void singleInstance_data();
    void singleInstance();
    void singleInstanceRecoversFromCrashedPrimary();
};

// ---- port file --------------------------------------------------------------------------------------

void TestServerLauncher::portFileContent_data()
{
    // The rows are kept in a shared header, so other tests can hold their readers to the same
    // cases.
    PortFileCases::addRows();
}

void TestServerLauncher::portFileContent()
{
    QFETCH(QByteArray, contents);
    // An empty optional stands for contents that must be refused.
    QFETCH(std::optional<int>, port);
    QCOMPARE(PortFile::parse(contents), port);

    // the app's reader, on disk
    FakeLayout layout;
    // The same bytes once more through a file, so that reader and parser cannot drift apart.
    layout.writePortFile(contents);
    QCOMPARE(PortFile::read(layout.portFile()), port);
}

void TestServerLauncher::portFileOnDisk()
{
    FakeLayout layout;
    // Nothing has been written yet: a missing file reads as no port, not as an error.
    QCOMPARE(PortFile::read(layout.portFile()), std::nullopt);

    // A folder in its place.
    QDir().mkpath(layout.portFile());
    QCOMPARE(PortFile::read(layout.portFile()), std::nullopt);
    QDir(layout.portFile()).removeRecursively();

    // A FIFO (nobody writes it) or a device: opening or reading must not wait.
    std::optional<int> port = 1;
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The helper
    // makes the call and reports whether it came back.
    QVERIFY2(PortFileCases::readsFifoWithoutBlocking(
                 layout.portFile(), [&] { return PortFile::read(layout.portFile()); }, &port),
        "reading a FIFO port file blocked");
    // The variable began as 1, so an empty value can only be what the reader returned.
    QCOMPARE(port, std::nullopt);
    // The name has to be free again, because link() does not replace an existing file.
    QFile::remove(layout.portFile());
    QVERIFY(QFile::link(QStringLiteral("/dev/zero"), layout.portFile()));
    // The device delivers zero bytes without end, so a reader that waits for the end of the file
    // would not return.
    QCOMPARE(PortFile::read(layout.portFile()), std::nullopt);
}

// ---- health -----------------------------------------------------------------------------------------

void TestServerLauncher::health_data()
{
    QTest::addColumn<TestHttpServer::Route>("route");
    QTest::addColumn<bool>("healthy");
    // who answered, as the window's diagnosis tells a stranger on the port from a server that is slow
    QTest::addColumn<ZelVoraDelegate::HealthAnswer>("answer");

    QTest::newRow("200 from a Zel Vora server")
        << TestHttpServer::healthyRoute() << true << ZelVoraDelegate::HealthAnswer::ZelVora;
    TestHttpServer::Route quick = TestHttpServer::healthyRoute();
    // Slow but within the limit, so a server that is merely busy still counts as healthy.
    quick.delayMs = 300;
    QTest::newRow("200 after 0.3 s") << quick << true << ZelVoraDelegate::HealthAnswer::ZelVora;
    // Keeps the healthy body, so the status alone must decide; a 2xx code other than 200 is not
    // enough.
    QTest::newRow("204") << withStatus(204) << false << ZelVoraDelegate::HealthAnswer::Stranger;
    QTest::newRow("500") << withStatus(500) << false << ZelVoraDelegate::HealthAnswer::Stranger;
    QTest::newRow("404") << withStatus(404) << false << ZelVoraDelegate::HealthAnswer::Stranger;
    // Valid JSON with a good status: the service name is what tells the two programs apart.
    QTest::newRow("200 from another service")
        << withStatus(200, R"({"status":"ok","service":"other"})") << false << ZelVoraDelegate::HealthAnswer::Stranger;
    QTest::newRow("200 with a non-JSON body")
        << withStatus(200, "OK") << false << ZelVoraDelegate::HealthAnswer::Stranger;
    QTest::newRow("200 with an empty body") << withStatus(200, "") << false << ZelVoraDelegate::HealthAnswer::Stranger;
    // Contains the right name, but in an array and not as a field of an object.
    QTest::newRow("200 with a JSON array")
        << withStatus(200, R"(["zel-vora"])") << false << ZelVoraDelegate::HealthAnswer::Stranger;
    TestHttpServer::Route redirect = withStatus(302, "");
    // The target answers as healthy, so a check that followed redirects would succeed; health()
    // also verifies that the target gets no request.
    redirect.location = "/elsewhere";
    QTest::newRow("redirect to a healthy path") << redirect << false << ZelVoraDelegate::HealthAnswer::Stranger;
    TestHttpServer::Route late = TestHttpServer::healthyRoute();
    // Together with the 300 ms row and lateHealthAnswerIsIgnored(), this places the limit between
    // 0.3 s and 1 s.
    late.delayMs = 1200;
    QTest::newRow("200 after 1.2 s") << late << false << ZelVoraDelegate::HealthAnswer::Silent;
    TestHttpServer::Route hung;
    hung.hang = true;
    // Silent, not Nobody: the connection is accepted, so somebody holds the port, while a refused
    // connection means that it is free.
    QTest::newRow("accepted, never answered") << hung << false << ZelVoraDelegate::HealthAnswer::Silent;
}

// Asks the same server twice, once for the yes or no and once for who answered, so the two results
// must agree on one route.
void TestServerLauncher::health()
{
    QFETCH(TestHttpServer::Route, route);
    QFETCH(bool, healthy);
    QFETCH(ZelVoraDelegate::HealthAnswer, answer);

    TestHttpServer server;
    QVERIFY(server.listen());
    server.setRoute("/api/health", route);
    server.setRoute("/elsewhere", TestHttpServer::healthyRoute());
    // The layout is a temporary that ends with this line; a health check needs just a port and
    // none of its files.
    ZelVoraDelegate delegate(FakeLayout().environment());
    QCOMPARE(delegate.checkHealth(server.port()), healthy);
    // One check sends one request. A hidden retry would show up here and would also stretch the
    // time limit.
    QCOMPARE(server.hits("/api/health"), 1);
    QCOMPARE(delegate.healthAnswer(server.port()), answer);
    QCOMPARE(server.hits("/api/health"), 2);
    QCOMPARE(server.hits("/elsewhere"), 0);
}

void TestServerLauncher::healthRejectsImpossiblePorts_data()
{
    // The column is 64 bits wide so that bad values arrive whole. Cut to 16 bits, 65536 would
    // become 0 and -8765 would become 56771, a port that looks valid.
    QTest::addColumn<qint64>("port");
    QTest::newRow("refused (nobody listens)") << qint64(TestHttpServer::freePort());
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative") << qint64(-8765);
    QTest::newRow("above 65535") << qint64(65536);
    QTest::newRow("far beyond") << (qint64(1) << 40);
}

void TestServerLauncher::healthRejectsImpossiblePorts()
{
    QFETCH(qint64, port);
    ZelVoraDelegate delegate(FakeLayout().environment());
    QVERIFY(!delegate.checkHealth(port));
    // Impossible numbers get the same answer as a refused connection, so callers need no special
    // case for them.
    QCOMPARE(delegate.healthAnswer(port), ZelVoraDelegate::HealthAnswer::Nobody);
}

void TestServerLauncher::lateHealthAnswerIsIgnored()
{
    TestHttpServer server;
    QVERIFY(server.listen());
    TestHttpServer::Route late = TestHttpServer::healthyRoute();
    // Longer than the check waits, so the first call gives up while its request is still open.
    late.delayMs = 1000;
    server.setRoute("/api/health", late);
    ZelVoraDelegate delegate(FakeLayout().environment());
    QVERIFY(!delegate.checkHealth(server.port()));
    // The answer now arrives for a request that was given up; it must change nothing.
    QTest::qWait(500);
    server.serveHealthy();
    // The delegate is the same one that gave up before, so the earlier failure must not stick to
    // it.
    QVERIFY(delegate.checkHealth(server.port()));
    server.setRoute("/api/health", withStatus(500));
    // The opposite direction: neither the late 200 nor the success just above may be taken for
    // this answer.
    QVERIFY(!delegate.checkHealth(server.port()));
}

// ---- interpreter, script, environment -----------------------------------------------------------------

void TestServerLauncher::interpreterCandidates_data()
{
    // Each row: which of four candidate slots hold an executable file (x), a plain file (f), a
    // folder (d) or nothing (-); the index of the expected choice, -1 for the fallback.
    QTest::addColumn<QString>("kinds");
    // An index into the candidates, which works because the test lists a path for every slot,
    // filled or not.
    QTest::addColumn<int>("chosen");
    QTest::newRow("first of all four") << "xxxx" << 0;
    QTest::newRow("second when first missing") << "-xxx" << 1;
    QTest::newRow("pyenv shim") << "--xx" << 2;
    QTest::newRow("only the last") << "---x" << 3;
    // The file can be read but lacks the execute permission, so being there is not enough.
    QTest::newRow("non-executable file skipped") << "f-x-" << 2;
    // Folders usually carry the execute bit as well, so the search must also ask for a regular
    // file.
    QTest::newRow("executable folder skipped") << "d--x" << 3;
    QTest::newRow("none: fallback") << "----" << -1;
    QTest::newRow("nothing usable: fallback") << "fdf-" << -1;
}

// Builds the four slots from the row's letters in a private folder and lets the delegate choose.
void TestServerLauncher::interpreterCandidates()
{
    QFETCH(QString, kinds);
    QFETCH(int, chosen);
    FakeLayout layout;
    DashboardEnvironment env = layout.environment();
    // Dropping the usual candidates keeps the interpreters of this machine out of the result.
    env.pythonCandidates.clear();
    env.pythonFallback = layout.root() + "/fallback/python3";
    for (int i = 0; i < kinds.size(); ++i) {
        const QString path = layout.root() + QString("/candidate%1/python3").arg(i);
        env.pythonCandidates << path;
        if (kinds[i] == u'x' || kinds[i] == u'f') {
            QVERIFY(writeFile(path, "#!/bin/sh\n"));
            // The permissions are the whole difference between x and f; the contents are the same.
            QFile::setPermissions(path, kinds[i] == u'x' ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
        } else if (kinds[i] == u'd') {
            QDir().mkpath(path);
        }
    }
    ZelVoraDelegate delegate(env);
    // The fallback is returned as it is: its path is not created in this test, so the delegate
    // does not check that it exists.
    QCOMPARE(delegate.findPython(), chosen < 0 ? env.pythonFallback : env.pythonCandidates[chosen]);
}

void TestServerLauncher::productInterpreterCandidates()
{
    // The order is part of what is compared, since the first usable entry wins.
    const QStringList expected { "/opt/homebrew/bin/python3", "/usr/local/bin/python3",
        "/home/ana/.pyenv/shims/python3", "/usr/bin/python3" };
    QCOMPARE(DashboardEnvironment::productPythonCandidates("/home/ana"), expected);
    QCOMPARE(DashboardEnvironment().pythonFallback, QString("/usr/bin/python3"));

    // A pyenv shim in the home folder is found when no earlier candidate exists on this machine.
    FakeLayout layout;
    const QString shim = layout.home() + "/.pyenv/shims/python3";
    QVERIFY(writeFile(shim, "#!/bin/sh\n"));
    QFile::setPermissions(shim, QFile::ReadOwner | QFile::ExeOwner);
    ZelVoraDelegate delegate(layout.environment());
    // Those two places come before the shim, so an interpreter there would rightly be chosen. One
    // in /usr/bin does not matter, as it comes after.
    if (QFileInfo("/opt/homebrew/bin/python3").isExecutable() || QFileInfo("/usr/local/bin/python3").isExecutable())
        QSKIP("this machine has an interpreter in an earlier candidate place");
    QCOMPARE(delegate.findPython(), shim);
}

void TestServerLauncher::scriptCandidates_data()
{
    QTest::addColumn<bool>("inResources");
    QTest::addColumn<bool>("beside");
    QTest::addColumn<QString>("expected");
    // With both present, the copy in the resources must win over the one beside the program's
    // folder.
    QTest::newRow("both: resources win") << true << true << "resources";
    QTest::newRow("resources only") << true << false << "resources";
    QTest::newRow("beside the program's folder only") << false << true << "beside";
    QTest::newRow("none") << false << false << "";
}

void TestServerLauncher::scriptCandidates()
{
    QFETCH(bool, inResources);
    QFETCH(bool, beside);
    QFETCH(QString, expected);
    FakeLayout layout;
    if (inResources)
        QVERIFY(writeFile(layout.resourcesScript(), "# server\n"));
    if (beside)
        QVERIFY(writeFile(layout.besideScript(), "# server\n"));
    ZelVoraDelegate delegate(layout.environment());
    const std::optional<QString> found = delegate.findServerScript();
    // Ends here for the row without a script, as there is no path to compare.
    if (expected.isEmpty()) {
        QCOMPARE(found, std::nullopt);
        return;
    }
    QVERIFY(found);
    QCOMPARE(*found, expected == "resources" ? layout.resourcesScript() : layout.besideScript());
    // The path is passed to another process as an argument, so it must not depend on a current
    // folder.
    QVERIFY(QFileInfo(*found).isAbsolute());
}

void TestServerLauncher::serverEnvironmentPath_data()
{
    QTest::addColumn<QVariant>("inherited");
    QTest::addColumn<QString>("expected");
    // The prefix ends in a colon, so the inherited value can be appended directly.
    const QString prefix = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:";
    // Folders already in the prefix are not removed from the inherited part, so /usr/bin appears
    // twice in the result.
    QTest::newRow("inherited /usr/bin") << QVariant("/usr/bin") << prefix + "/usr/bin";
    QTest::newRow("inherited list") << QVariant("/a:/b") << prefix + "/a:/b";
    QTest::newRow("inherited empty") << QVariant("") << prefix;
    // A null value means that PATH is not set at all, unlike the empty text above; both must give
    // the bare prefix.
    QTest::newRow("none inherited") << QVariant() << prefix;
}

void TestServerLauncher::serverEnvironmentPath()
{
    QFETCH(QVariant, inherited);
    QFETCH(QString, expected);
    QProcessEnvironment env;
    env.insert("LANG", "es_ES.UTF-8");
    if (!inherited.isNull())
        env.insert("PATH", inherited.toString());
    const QProcessEnvironment result = ZelVoraDelegate::serverEnvironment(env);
    QCOMPARE(result.value("PATH"), expected);
    QCOMPARE(result.value("LANG"), QString("es_ES.UTF-8"));
    // Two variables, LANG and PATH: nothing else is added, not even when PATH was absent before.
    QCOMPARE(result.keys().size(), 2);
}

// ---- ensureServerRunning ------------------------------------------------------------------------------

void TestServerLauncher::reusesHealthyServerOnAnnouncedPort()
{
    // The script is there on purpose: the delegate could start a server, so the missing start
    // record proves that it chose not to.
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    TestHttpServer server;
    QVERIFY(server.listen());
    server.serveHealthy();
    // The space before the number and the line break after it must not keep the port from being
    // read.
    layout.writePortFile(" " + QByteArray::number(server.port()) + "\n");

    ZelVoraDelegate delegate(layout.environment());
    delegate.ensureServerRunning();
    QCOMPARE(delegate.activePort(), int(server.port()));
    // No process object is kept for a reused server, and without one there is nothing to stop when
    // the app quits.
    QVERIFY(!delegate.serverProcess());
    QVERIFY(FakeLayout::startRecord(layout.resourcesScript()).isEmpty());
}

void TestServerLauncher::deadAnnouncedPortFallsBackToDefaultPort()
{
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    DashboardEnvironment env = layout.environment();
    TestHttpServer server;
    if (!server.listen(env.defaultPort))
        QSKIP("the chosen free port was taken meanwhile");
    server.serveHealthy();
    // Picked while the default port is already in use, so the dead port cannot turn out to be the
    // same one.
    layout.writePortFile(QByteArray::number(TestHttpServer::freePort()) + "\n");

    ZelVoraDelegate delegate(env);
    delegate.ensureServerRunning();
    QCOMPARE(delegate.activePort(), env.defaultPort);
    QVERIFY(!delegate.serverProcess());
    QVERIFY(FakeLayout::startRecord(layout.resourcesScript()).isEmpty());
}

// The two modes stand for the two ways to learn the port: the server accepts the number it was
// given, or it picks its own and writes it to the port file.
void TestServerLauncher::startsServerWhenNoneAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QVariant>("inheritedPath");
    QTest::newRow("serves the default port, PATH /usr/bin") << "given" << QVariant("/usr/bin");
    QTest::newRow("announces its own port, no PATH") << "announce" << QVariant();
}

// Follows a full start and compares what the child saw, such as its arguments, PATH and working
// folder, with what the delegate reports.
void TestServerLauncher::startsServerWhenNoneAnswers()
{
    QFETCH(QString, mode);
    QFETCH(QVariant, inheritedPath);
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript(), { { "mode", mode } }));
    // Old contents, so that the last check can tell a fresh log from one that was added to.
    QVERIFY(writeFile(layout.logFile(), "output of an earlier start\n"));
    // A stale announcement of a dead port does not change the port the server is started on.
    const quint16 dead = TestHttpServer::freePort();
    layout.writePortFile(QByteArray::number(dead));
    DashboardEnvironment env = layout.environment();
    // The PATH this test runs with would otherwise decide the result.
    env.environment.remove("PATH");
    if (!inheritedPath.isNull())
        env.environment.insert("PATH", inheritedPath.toString());

    ZelVoraDelegate delegate(env);
    delegate.ensureServerRunning();
    ServerProcess* process = delegate.serverProcess();
    QVERIFY(process);
    // Set up before the checks that may leave the test early, so the server is ended in those
    // cases too. It runs before the delegate is destroyed, while the pointer is still valid.
    auto cleanup = qScopeGuard([process] { stopServer(process); });
    QVERIFY(process->launched());
    QVERIFY(process->isRunning());

    const QJsonObject record = FakeLayout::startRecord(layout.resourcesScript());
    // The number passed is the default port, not the dead one from the port file.
    QCOMPARE(record.value("argv").toVariant().toStringList(),
        QStringList({ layout.resourcesScript(), "--port", QString::number(env.defaultPort) }));
    // The same process id means that the script is run directly, with no shell in between that
    // would receive the signals in its place.
    QCOMPARE(record.value("pid").toInt(), int(process->pid()));
    QCOMPARE(record.value("path").toString(), ZelVoraDelegate::pathPrefix() + inheritedPath.toString());
    QCOMPARE(record.value("cwd").toString(), QDir::currentPath());

    // In announce mode the server has replaced the stale port file by now, so the expected number
    // is read from there.
    const int expectedPort = mode == "announce" ? *PortFile::read(layout.portFile()) : env.defaultPort;
    QVERIFY(expectedPort != dead);
    QCOMPARE(delegate.activePort(), expectedPort);

    // Both output streams land in a log that holds nothing from before.
    const QByteArray log = readFile(layout.logFile());
    // Two separate checks, because losing one of the two streams would otherwise go unnoticed.
    QVERIFY2(log.contains("fake server: standard output"), log.constData());
    QVERIFY2(log.contains("fake server: standard error"), log.constData());
    QVERIFY(!log.contains("earlier start"));
}

// Starts and stops a server twice in one layout; the second log must have replaced the first.
void TestServerLauncher::logHoldsOnlyLatestStart()
{
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    for (int start = 0; start < 2; ++start) {
        ZelVoraDelegate delegate(layout.environment());
        delegate.ensureServerRunning();
        QVERIFY(delegate.serverProcess() && delegate.serverProcess()->launched());
        const pid_t pid = delegate.serverProcess()->pid();
        delegate.applicationWillTerminate();
        // The old server has to be gone before the next round, because a server that still answers
        // would be reused and no new one started.
        QTRY_VERIFY(!processRuns(pid));
        // The fake server prints this line once per start, so a count of 2 would mean that the log
        // was appended to.
        QCOMPARE(readFile(layout.logFile()).count("fake server: standard output"), 1);
    }
}

// A log is a help and not a condition: the server has to start even when there is no place to
// write it.
void TestServerLauncher::unopenableLogLeavesOutputAlone()
{
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    DashboardEnvironment env = layout.environment();
    // The state folder is a file, so the log folder cannot be made.
    const QString blocked = layout.root() + "/not-a-folder";
    QVERIFY(writeFile(blocked, "x"));
    // The log's folder is derived from this variable, and no folder can be made below a plain
    // file.
    env.environment.insert("XDG_STATE_HOME", blocked);

    ZelVoraDelegate delegate(env);
    delegate.ensureServerRunning();
    QVERIFY(delegate.serverProcess());
    auto cleanup = qScopeGuard([&] { stopServer(delegate.serverProcess()); });
    QVERIFY(delegate.serverProcess()->isRunning());
    QCOMPARE(delegate.activePort(), env.defaultPort);
    // The file in the way must be neither replaced nor written to.
    QCOMPARE(readFile(blocked), QByteArray("x"));
}

void TestServerLauncher::nothingStartedWithoutScript()
{
    FakeLayout layout;
    // An announced port counts only if a healthy server answers there; otherwise the delegate
    // falls back to the default one.
    layout.writePortFile("1234\n");
    DashboardEnvironment env = layout.environment();
    ZelVoraDelegate delegate(env);
    delegate.ensureServerRunning();
    QVERIFY(!delegate.serverProcess());
    QCOMPARE(delegate.activePort(), env.defaultPort);
    // The log is made for a start, so no start leaves no empty file behind.
    QVERIFY(!QFile::exists(layout.logFile()));
    QCOMPARE(delegate.pageUrl(), QUrl(QString("http://127.0.0.1:%1").arg(env.defaultPort)));
    // The layout uses a free port of its own, so the product's real default is checked on a plain
    // environment.
    QCOMPARE(ZelVoraDelegate(DashboardEnvironment()).activePort(), 8765);
    QCOMPARE(ZelVoraDelegate::serverArguments("/s/server.py", DashboardEnvironment().defaultPort),
        QStringList({ "/s/server.py", "--port", "8765" }));
}

void TestServerLauncher::failedLaunchIsKeptAndPollingEnds()
{
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    DashboardEnvironment env = layout.environment();
    // Both the list and the fallback lead nowhere, so the start itself must fail and not the
    // search for an interpreter.
    env.pythonCandidates = { layout.root() + "/no/python3" };
    env.pythonFallback = layout.root() + "/missing/python3";

    ZelVoraDelegate delegate(env);
    delegate.ensureServerRunning();
    ServerProcess* process = delegate.serverProcess();
    // The object is kept after the failure, because it holds the error and the program's path that
    // explain it.
    QVERIFY(process);
    QVERIFY(!process->launched());
    // The system's own error number has to come through from the attempt to run the program.
    QCOMPARE(process->launchError(), ENOENT);
    QCOMPARE(process->program(), env.pythonFallback);
    QVERIFY(!process->isRunning());
    QCOMPARE(delegate.activePort(), env.defaultPort);
    // The log is opened before the launch, so it exists even though no server ever wrote to it.
    QVERIFY(QFile::exists(layout.logFile()));
    // Quitting has to cope with a process object that has no child behind it.
    delegate.applicationWillTerminate();
}

// ---- quitting -----------------------------------------------------------------------------------------

void TestServerLauncher::problemPageEscapesWhatItShows()
{
    // paths and log lines are the machine's text, never markup in the window's page
    StartProblem problem;
    problem.title = QStringLiteral("El servidor <b>se detuvo</b>");
    problem.cause = QStringLiteral("/home/a&b/server.py");
    problem.remedy = QStringLiteral("Pulse «Recargar»");
    problem.details = QStringLiteral("<script>alert(1)</script>\nzel-vora: error");
    const QString html = problem.html();
    QVERIFY(!html.contains(QLatin1String("<script>alert")));
    QVERIFY(!html.contains(QLatin1String("<b>se detuvo")));
    QVERIFY(html.contains(QLatin1String("&lt;script&gt;alert(1)&lt;/script&gt;")));
    // The ampersand needs escaping as well, or a path containing one could be shown as another
    // character.
    QVERIFY(html.contains(QLatin1String("/home/a&amp;b/server.py")));
    QVERIFY(html.contains(QLatin1String("lang=\"es\"")));
    QVERIFY(html.contains(QLatin1String("role=\"alert\"")));
    StartProblem plain = problem;
    // Without details the block for them is left out altogether, so the page has no empty box.
    plain.details.clear();
    QVERIFY(!plain.html().contains(QLatin1String("<pre>")));
}

void TestServerLauncher::problemLogTail_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QByteArray many;
    for (int i = 1; i <= 30; ++i)
        many += "line " + QByteArray::number(i) + "\n";
    QString lastTwelve;
    for (int i = 19; i <= 30; ++i)
        lastTwelve += QStringLiteral("line %1").arg(i) + (i < 30 ? QStringLiteral("\n") : QString());
    QTest::newRow("the last twelve lines") << many << lastTwelve;
    // A line that holds nothing but spaces counts as blank too.
    QTest::newRow("blank lines at the end left out") << QByteArray("one\ntwo\n\n  \n") << QStringLiteral("one\ntwo");
    QTest::newRow("empty log") << QByteArray() << QString();
    QByteArray huge(100 * 1024, 'x');
    huge += "\nlast words\n";
    // The last 8 KiB are read, 8192 bytes. The line break, the ten characters of the last words
    // and the final line break take 12 of them, which leaves 8180 of the x's. The cut line is
    // kept, and the final line break is dropped.
    QTest::newRow("only the end of a huge log is read")
        << huge << QString(QString(8 * 1024 - 12, u'x') + "\nlast words");
}

void TestServerLauncher::problemLogTail()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    FakeLayout layout;
    QVERIFY(writeFile(layout.logFile(), content));
    QCOMPARE(lastLines(layout.logFile()), expected);
    // A missing log gives an empty text, so the caller can show a problem without checking for the
    // file first.
    QCOMPARE(lastLines(layout.root() + "/missing.log"), QString());
}

// Checks the polite way out: the server gets its signal, has time to record it and then ends by
// itself.
void TestServerLauncher::quitSendsSigtermToStartedServer()
{
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    // Kept outside the block, as the process object is gone by the time the child is checked.
    pid_t pid = -1;
    {
        ZelVoraDelegate delegate(layout.environment());
        delegate.ensureServerRunning();
        QVERIFY(delegate.serverProcess() && delegate.serverProcess()->isRunning());
        pid = delegate.serverProcess()->pid();
        delegate.applicationWillTerminate();
        // The delegate goes at once, as at the end of the program: it must not kill the child.
    }
    // The whole record is compared, so a second signal would be noticed as well.
    QTRY_COMPARE(FakeLayout::signalRecord(layout.resourcesScript()), QByteArray("SIGTERM\n"));
    QTRY_VERIFY(!processRuns(pid));
}

// The counterpart of the quit: without applicationWillTerminate(), the delegate's destructor
// leaves the server alone.
void TestServerLauncher::droppingDelegateNeitherKillsNorWaits()
{
    FakeLayout layout;
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    pid_t pid = -1;
    {
        ZelVoraDelegate delegate(layout.environment());
        delegate.ensureServerRunning();
        QVERIFY(delegate.serverProcess() && delegate.serverProcess()->isRunning());
        pid = delegate.serverProcess()->pid();
    }
    // Time for a wrongly sent signal to arrive and be recorded before the checks.
    QTest::qWait(300);
    QVERIFY(processRuns(pid));
    QVERIFY(FakeLayout::signalRecord(layout.resourcesScript()).isEmpty());
    ::kill(pid, SIGKILL);
    // The server is still a child of this test although its object is gone, so it has to be
    // collected here.
    waitpid(pid, nullptr, 0);
}

void TestServerLauncher::quitLeavesPreExistingServerRunning()
{
    // Someone else's server (started here, not by the delegate) on the default port.
    FakeLayout layout;
    // In a folder of its own, because the start and signal records lie beside the script and the
    // two servers must not share them.
    const QString othersScript = layout.root() + "/others/server.py";
    QVERIFY(layout.installFakeServer(othersScript));
    QVERIFY(layout.installFakeServer(layout.resourcesScript()));
    DashboardEnvironment env = layout.environment();
    QProcess others;
    others.start("/usr/bin/python3", { othersScript, "--port", QString::number(env.defaultPort) });
    QVERIFY(others.waitForStarted());
    // The delegate must not end this server, so the test has to do so, also when a check fails.
    auto cleanup = qScopeGuard([&] {
        others.kill();
        others.waitForFinished();
    });
    {
        ZelVoraDelegate probe(env);
        // Waits until the other server answers; otherwise the delegate would see nobody and start
        // its own.
        QTRY_VERIFY(probe.checkHealth(env.defaultPort));
    }

    ZelVoraDelegate delegate(env);
    delegate.ensureServerRunning();
    // Null means that the delegate does not regard the running server as its own, and the quit
    // below depends on that.
    QVERIFY(!delegate.serverProcess());
    QCOMPARE(delegate.activePort(), env.defaultPort);
    delegate.applicationWillTerminate();
    QTest::qWait(300);
    QCOMPARE(others.state(), QProcess::Running);
    QVERIFY(FakeLayout::signalRecord(othersScript).isEmpty());
    QVERIFY(FakeLayout::startRecord(layout.resourcesScript()).isEmpty());
    // Beyond still running, the server must still answer after the delegate has quit.
    QVERIFY(delegate.checkHealth(env.defaultPort));
}

void TestServerLauncher::serverProcessLifecycle()
{
    // A child that ended by itself is not signalled (its pid may belong to someone else later).
    ServerProcess quick("/bin/sh", { "-c", "exit 3" }, QProcessEnvironment::systemEnvironment());
    QVERIFY(quick.start());
    QTRY_VERIFY(!quick.isRunning());
    // False says that no signal was sent, because the child had already ended.
    QVERIFY(!quick.terminate());
    // One object stands for one child, so a second start is refused even after the first has
    // ended.
    QVERIFY(!quick.start());

    // Output goes to the descriptor given; the environment is exactly the one given.
    FakeLayout layout;
    const QString out = layout.root() + "/out.txt";
    // Close-on-exec keeps this descriptor itself out of the child, which gets its output streams
    // as copies of it.
    const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QProcessEnvironment env;
    env.insert("ZV_ONLY", "uno dos");
    ServerProcess echo("/bin/sh", { "-c", "echo \"$ZV_ONLY|$HOME\"; echo err >&2" }, env);
    // The descriptor stays the caller's: start() leaves it open, and it is closed here once the
    // child has its copies.
    QVERIFY(echo.start(fd));
    ::close(fd);
    QTRY_VERIFY(!echo.isRunning());
    // Nothing stands after the bar because HOME was not in the given environment, though this
    // process has one. The second line shows that errors go to the same file.
    QCOMPARE(readFile(out), QByteArray("uno dos|\nerr\n"));

    // A running child gets exactly one SIGTERM, even when this process ignores the signal.
    struct sigaction ignore
    {
    }, previous {};
    // An ignored signal stays ignored in a program started from here, so the child would sleep
    // through its SIGTERM unless start() resets it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous);
    ServerProcess sleeper("/bin/sleep", { "30" }, QProcessEnvironment::systemEnvironment());
    const bool started = sleeper.start();
    // Restored before the result is checked, so that a failed check cannot leave the signal
    // ignored for the tests that follow.
    sigaction(SIGTERM, &previous, nullptr);
    QVERIFY(started);
    QVERIFY(sleeper.isRunning());
    QVERIFY(sleeper.terminate());
    int status = 0;
    // Getting the process id back shows that terminate() signalled the child but did not collect
    // it.
    QCOMPARE(waitpid(sleeper.pid(), &status, 0), sleeper.pid());
    QVERIFY(WIFSIGNALED(status));
    // Ended by SIGTERM itself, not by a harder signal and not by a normal exit.
    QCOMPARE(WTERMSIG(status), SIGTERM);
}

void TestServerLauncher::serverProcessLifeline()
{
    // The child finds its lifeline where the variable says, and sees it end when the object that
    // holds the other end goes (as it goes when this process ends, however it ends).
    FakeLayout layout;
    const QString out = layout.root() + "/lifeline.txt";
    QProcessEnvironment env;
    env.insert("OUT", out);
    // an inherited variable of the same name is replaced, not doubled
    env.insert(ServerProcess::lifelineVariable, "99");
    // The shell reports the number, then reads descriptor 3 until its other end closes and writes
    // the second line only after that.
    auto child = std::make_unique<ServerProcess>("/bin/sh",
        QStringList { "-c", "echo \"fd=$ZELVORA_LIFELINE_FD\" > \"$OUT\"; cat <&3; echo ended >> \"$OUT\"" }, env);
    QVERIFY(child->start());
    // Noted before the object is dropped, since the child outlives it for a moment.
    const pid_t pid = child->pid();
    QTRY_COMPARE(readFile(out), QByteArray("fd=3\n"));
    QVERIFY(child->isRunning());
    // Closes this side of the lifeline, which the child sees as the end of its input.
    child.reset();
    QTRY_COMPARE(readFile(out), QByteArray("fd=3\nended\n"));
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    // A normal exit, so dropping the object ended the child through the lifeline and not by a
    // signal.
    QVERIFY(WIFEXITED(status));

    // Quitting waits for a child that ends on SIGTERM ...
    ServerProcess polite("/bin/sleep", { "30" }, QProcessEnvironment::systemEnvironment());
    QVERIFY(polite.start());
    QVERIFY(polite.terminate());
    // True means that the child ended by itself within the limit.
    QVERIFY(polite.waitForExit(ZelVoraDelegate::serverExitWaitMs));
    QVERIFY(!polite.isRunning());
    // ... and kills one that does not end in time
    ServerProcess stubborn("/bin/sh", { "-c", "trap '' TERM; echo ready > \"$OUT\"; while :; do sleep 1; done" }, env);
    QVERIFY(stubborn.start());
    // The trap must be in place before the signal goes out; sent too early, SIGTERM would simply
    // end the shell and nothing would be stubborn.
    QTRY_COMPARE(readFile(out), QByteArray("ready\n"));
    QVERIFY(stubborn.terminate());
    // False says that the 300 ms ran out and the child had to be killed; after this call it is
    // gone either way.
    QVERIFY(!stubborn.waitForExit(300));
    QVERIFY(!stubborn.isRunning());
    // Signal 0 just asks whether the process exists. An uncollected child would still be found, so
    // -1 shows that it was collected too.
    QCOMPARE(::kill(stubborn.pid(), 0), -1);

    // A program that cannot be run is a failed start, not a child that ends at once.
    ServerProcess missing(layout.root() + "/no-such-python", {}, env);
    // The failure to run the program has to be reported back to start(), although it happens on
    // the child's side.
    QVERIFY(!missing.start());
    QCOMPARE(missing.launchError(), ENOENT);
    QVERIFY(!missing.launched());
}

// ---- new-window requests ----------------------------------------------------------------------------

void TestServerLauncher::externallyOpenableUrls_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("openable");
    QTest::newRow("http") << QUrl("http://127.0.0.1:8765/docs") << true;
    // QUrl turns the scheme into lower case, so the comparison needs no extra step for this.
    QTest::newRow("https, upper-case scheme") << QUrl("HTTPS://example.org/") << true;
    QTest::newRow("mail link") << QUrl("mailto:soporte@example.org") << true;
    QTest::newRow("local file") << QUrl("file:///etc/passwd") << false;
    QTest::newRow("script") << QUrl("javascript:alert(1)") << false;
    QTest::newRow("data") << QUrl("data:text/html,<p>x</p>") << false;
    QTest::newRow("custom handler") << QUrl("steam://run/1") << false;
    // An empty URL has no scheme and so matches none of the allowed ones.
    QTest::newRow("empty") << QUrl() << false;
}

void TestServerLauncher::externallyOpenableUrls()
{
    QFETCH(QUrl, url);
    QFETCH(bool, openable);
    QCOMPARE(DashboardPage::isExternallyOpenable(url), openable);
}

// ---- one instance per user -----------------------------------------------------------------------------

void TestServerLauncher::singleInstance_data()
{
    QTest::addColumn<bool>("directoryIsFile");
    QTest::newRow("private folder") << false;
    QTest::newRow("a file where the folder should be") << true;
}

// Runs both instances in one process. The first claims the folder and listens; the second finds it
// taken and hands over, which the first reports as one signal.
void TestServerLauncher::singleInstance()
{
    QFETCH(bool, directoryIsFile);
    FakeLayout layout;
    const QString dir = layout.root() + "/runtime/zel-vora";
    if (directoryIsFile)
        QVERIFY(writeFile(dir, "x"));

    SingleInstance first(dir);
    if (directoryIsFile) {
        // Neither primary nor secondary: without a usable folder the instance cannot tell whether
        // another one runs. There is no socket either, so the row ends here.
        QCOMPARE(first.claim(), SingleInstance::Role::Unavailable);
        return;
    }
    QCOMPARE(first.claim(), SingleInstance::Role::Primary);
    // The folder was made by claim(). Other users must not be able to list or change it, nor may
    // the group list it.
    QCOMPARE(QFileInfo(dir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(dir);
    QCOMPARE(second.claim(), SingleInstance::Role::Secondary);
    // The second instance's message is read in the event loop, so the signal comes after its
    // claim() has returned.
    QTRY_COMPARE(activations.size(), 1);

    // A stranger's message does nothing.
    QLocalSocket stranger;
    stranger.connectToServer(first.socketPath());
    QVERIFY(stranger.waitForConnected(1000));
    stranger.write("raise everything\n");
    QVERIFY(stranger.waitForBytesWritten(1000));
    QTest::qWait(200);
    // After the pause the count is still 1: a connection alone, or unknown text, does not raise
    // the window.
    QCOMPARE(activations.size(), 1);
}

// Lays out by hand what a crash leaves behind and checks that the next start takes over and is
// then reachable itself.
void TestServerLauncher::singleInstanceRecoversFromCrashedPrimary()
{
    FakeLayout layout;
    const QString dir = layout.root() + "/runtime/zel-vora";
    QDir().mkpath(dir);
    // Access for the owner alone, as singleInstance() expects of a folder that claim() made.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // What a crashed instance leaves: a lock naming a dead process and a socket nobody serves.
    QProcess gone;
    // A short-lived shell prints its own process id. Once it has been waited for, that id belongs
    // to a process that has ended.
    gone.start("/bin/sh", { "-c", "echo $$" });
    QVERIFY(gone.waitForFinished());
    const QByteArray deadPid = gone.readAllStandardOutput().trimmed();
    QVERIFY(deadPid.toInt() > 0);
    // The id, the program's name and the host, one to a line, as Qt's QLockFile writes them. The
    // host has to be this one, because a process id can be checked only on the machine it came
    // from.
    QVERIFY(writeFile(dir + "/dashboard.lock", deadPid + "\nZelVora\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
    // An ordinary file under the socket's name, which is in the way until the new instance removes
    // it.
    QVERIFY(writeFile(dir + "/dashboard.socket", ""));

    SingleInstance instance(dir);
    QCOMPARE(instance.claim(), SingleInstance::Role::Primary);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    SingleInstance later(dir);
    // Being primary is not enough: the new instance must also serve the socket, so a later start
    // is used to reach it.
    QCOMPARE(later.claim(), SingleInstance::Role::Secondary);
    QTRY_COMPARE(activations.size(), 1);
}

// The tests need an event loop but no window, so the version without a GUI lets them run where
// there is no display.
QTEST_GUILESS_MAIN(TestServerLauncher)
#include "TestServerLauncher.moc"
