#include "TestToolRunner.h"

#include "LinuxServices.h"
#include "StoreFixture.h"
#include "TelemetryStore.h"
#include "TelemetryStoreTestAccess.h"

#include "platform/Logging.h"
#include "platform/linux/ToolRunner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The process ids a tool wrote to pidFile, one a line.
QList<pid_t> pidsIn(const QString& pidFile)
{
    QList<pid_t> pids;
    QFile file(pidFile);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (const int pid = line.trimmed().toInt(); pid > 0)
                pids << pid;
    return pids;
}

// Ended: reaped, or a zombie left to whichever process adopted it.
bool gone(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

void TestToolRunner::hungToolIsKilled_data()
{
    QTest::addColumn<QString>("script"); // $1: the file for the process ids to watch
    QTest::addColumn<int>("pids");

    QTest::newRow("stops itself") << "echo $$ >$1; kill -STOP $$" << 1;
    QTest::newRow("output, then stops itself") << "echo partial; echo $$ >$1; kill -STOP $$" << 1;
    QTest::newRow("sleeps for ever") << "echo $$ >$1; exec sleep infinity" << 1;
    QTest::newRow("closes its output, keeps running") << "exec >&-; echo $$ >$1; exec sleep infinity" << 1;
    // the tool ends but leaves a child on the pipe: the whole group goes
    QTest::newRow("child keeps the pipe") << "sleep infinity & echo $! >$1; echo $$ >>$1; exit 0" << 2;
    QTest::newRow("stopped child in the group") << "sh -c 'kill -STOP $$' & echo $! >$1; echo $$ >>$1; wait" << 2;
}

void TestToolRunner::hungToolIsKilled()
{
    QFETCH(QString, script);
    QFETCH(int, pids);
    QVERIFY(m_dir.isValid());
    const QString pidFile = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));

    QElapsedTimer clock;
    clock.start();
    const QString output = platform::runTool("/bin/sh", { "-c", script, "sh", pidFile }, 400ms);
    const qint64 ms = clock.elapsed();
    QCOMPARE(output, QString());
    qInfo("gave up after %lld ms", ms);
    // well before anything but the limit could have ended it
    QVERIFY2(ms >= 350 && ms < 5000, qPrintable(QString::number(ms)));

    const QList<pid_t> watched = pidsIn(pidFile);
    QCOMPARE(watched.size(), pids);
    // the tool itself is reaped on return; what it left in its group goes with it
    for (const pid_t pid : watched)
        QTRY_VERIFY2_WITH_TIMEOUT(gone(pid), qPrintable(QString::number(pid)), 5000);
}

void TestToolRunner::stopEndsTheWait()
{
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    QElapsedTimer clock;
    clock.start();
    const QString output = platform::runTool("/bin/sleep", { "infinity" }, 60s, stop.get_token());
    const qint64 ms = clock.elapsed();
    stopper.join();
    QCOMPARE(output, QString());
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    // once stopped, no tool starts at all
    QCOMPARE(platform::runTool("/bin/echo", { "hola" }, 60s, stop.get_token()), QString());
    // a quick tool is not cut short by the limit
    QCOMPARE(platform::runTool("/bin/sh", { "-c", "sleep 0.1; echo hola" }, 10s), QStringLiteral("hola"));
}

void TestToolRunner::quittingDoesNotWaitForATool()
{
    QVERIFY(m_dir.isValid());
    const QString pidFile = m_dir.filePath("quit");
    const QString settings = m_dir.filePath("quit.ini");
    // the real tool runner, stopped by the store as the program's is
    StoreServices services = fakeStoreServices(settings);
    services.commandRunner = linuxCommandRunner(services.toolsStop.get_token());
    std::atomic<bool> returned = false;
    QElapsedTimer clock;
    {
        TelemetryStore store(services);
        TelemetryStoreTestAccess access(store);
        // a tool that never ends, run like the samplers run theirs
        access.startOnWorkers([&](TelemetryStore& s) {
            TelemetryStoreTestAccess(s).runQuick("/bin/sh", { "-c", "echo $$ >$1; kill -STOP $$", "sh", pidFile });
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(pidsIn(pidFile).size() == 1, 5000);
        clock.start();
    }
    const qint64 ms = clock.elapsed();
    qInfo("the store went away %lld ms after the tool hung", ms);
    QVERIFY(returned);
    // far below the tool time limit: the store did not wait for the tool
    QVERIFY2(ms < platform::toolTimeLimit.count() / 2, qPrintable(QString::number(ms)));
    QVERIFY(gone(pidsIn(pidFile).first()));
}

void TestToolRunner::failuresAreLoggedOnlyWhenAsked()
{
    // quiet by default: only warnings and worse would show
    QVERIFY(!lcTool().isDebugEnabled());
    QVERIFY(lcTool().isWarningEnabled());
    QCOMPARE(QString::fromLatin1(lcTool().categoryName()), QStringLiteral("zv.platform.tool"));

    // the README's rule turns every area on; each failure names the tool and why
    QLoggingCategory::setFilterRules(QStringLiteral("zv.*.debug=true"));
    QVERIFY(lcTool().isDebugEnabled());
    QVERIFY(lcSni().isDebugEnabled());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^/bin/sleep: killed after [0-9]+ ms \\(time limit\\)$"));
    QCOMPARE(platform::runTool("/bin/sleep", { "infinity" }, 100ms), QString());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^/nonexistent/tool: cannot start: .+"));
    QCOMPARE(platform::runTool("/nonexistent/tool", {}), QString());
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!lcTool().isDebugEnabled());
}
