// Signalling real processes: the pidfd process control, and closing a row whose application
// ignores or obeys the polite quit. Also the preview cache cleaner on a fixture cache tree.
#include "ChildProcess.h"
#include "MaintenanceFakes.h"

#include "platform/linux/LinuxCacheCleaner.h"
#include "platform/linux/LinuxProcessControl.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Runs the Linux process control against child processes that are really started and signalled,
// and the preview cache cleaner against throwaway directory trees. The identity and close tests
// read a child's start time from /proc and pass it on with the pid, because a pid alone can be
// reused by another process. The close test drives a TelemetryStore built on fakes, with the real
// control behind a counting one. The cache tests lay out small files and links, clear the cache,
// and check both what is gone and what has survived.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY returns from the function it stands in, so this helper has to return void; a failure
    // marks the running test as failed while its caller goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The destructor of f flushes and closes it, so the file is complete once the helper returns.
    f.write(data);
}

} // namespace

class TestRealProcesses : public QObject
{
    Q_OBJECT

private slots:
    void startTimeFromStat()
    {
        // a command name with spaces and parentheses must not shift the fields
        QTemporaryDir proc;
        // The start time is field 22 of a stat line. Here the name holds blanks and a ')' of its
        // own, so the fields can only be counted from after the last ')': S is field 3 there and
        // 123456 is field 22.
        writeFile(proc.filePath("77/stat"),
            "77 (we(i)rd ) name) S 1 77 77 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 "
            "123456 1000 50 18446744073709551615\n");
        // This line ends after the parent pid, and pid 79 has no file at all. Both must give
        // nullopt, not a zero that could pass for a start time.
        writeFile(proc.filePath("78/stat"), "78 (short) S 1\n");
        QCOMPARE(platform::LinuxProcessControl::startTimeOf(proc.path(), 77), std::optional<quint64>(123456));
        QCOMPARE(platform::LinuxProcessControl::startTimeOf(proc.path(), 78), std::nullopt);
        QCOMPARE(platform::LinuxProcessControl::startTimeOf(proc.path(), 79), std::nullopt);
    }

    void openChecksIdentity()
    {
        platform::LinuxProcessControl control;
        ChildProcess child = ChildProcess::start();
        const auto start = platform::LinuxProcessControl::startTimeOf("/proc", child.pid);
        QVERIFY(start);
        // The right pid with a start time one tick off is what a reused pid looks like, so no
        // handle may come back.
        QVERIFY(!control.open(child.pid, *start + 1));
        // kill() takes pid 0 and negative pids as process groups, so neither may ever yield a
        // handle.
        QVERIFY(!control.open(0, 0));
        QVERIFY(!control.open(-1, *start));
        auto handle = control.open(child.pid, *start);
        QVERIFY(handle);
        QVERIFY(handle->isAlive());
        QVERIFY(handle->terminate());
        // not reaped yet: a zombie is no longer alive for us
        QTRY_VERIFY(!handle->isAlive());
        // Until it is reaped, the zombie keeps its pid. After this the pid is free, so the old
        // handle must refuse to signal and a new open must fail. Comparing with SIGTERM shows that
        // terminate() ended the child.
        QCOMPARE(child.reap(), SIGTERM);
        QVERIFY(!handle->isAlive());
        QVERIFY(!handle->terminate());
        QVERIFY(!control.open(child.pid, *start));
    }

    void openOwnByName()
    {
        platform::LinuxProcessControl control;
        ChildProcess child = ChildProcess::start();
        // A child that has not yet executed sleep still shows another program in its exe link, so
        // the name checks have to wait for this.
        QTRY_COMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(child.pid)).symLinkTarget().section('/', -1),
            QStringLiteral("sleep"));
        QVERIFY(!control.openOwnByName(child.pid, "bash"));
        // An empty name must match nothing instead of acting as a wildcard.
        QVERIFY(!control.openOwnByName(child.pid, ""));
        QVERIFY(!control.openOwnByName(-1, "sleep"));
        auto handle = control.openOwnByName(child.pid, "sleep");
        QVERIFY(handle);
        QVERIFY(handle->isAlive());
        QCOMPARE(control.currentUid(), quint32(::getuid()));
    }

    // endedBy is the signal reap() must report, terminations the number of times the store may
    // reach for terminate(). A child deaf to SIGINT needs one SIGTERM; an obedient one ends by
    // SIGINT and the count stays 0.
    void closeRealChild_data()
    {
        QTest::addColumn<bool>("obeysQuit");
        QTest::addColumn<int>("endedBy");
        QTest::addColumn<int>("terminations");
        QTest::newRow("ignores the quit: SIGTERM after the wait") << false << int(SIGTERM) << 1;
        QTest::newRow("quits in time: no signal") << true << int(SIGINT) << 0;
    }
    void closeRealChild()
    {
        QFETCH(bool, obeysQuit);
        QFETCH(int, endedBy);
        QFETCH(int, terminations);

        // the polite quit is a SIGINT here, which the stubborn child ignores
        ChildProcess child = ChildProcess::start(!obeysQuit);
        const auto start = platform::LinuxProcessControl::startTimeOf("/proc", child.pid);
        QVERIFY(start);

        FakeMachine m;
        // the real control, counted
        auto control = std::make_shared<FakeProcessControl>();
        control->real = std::make_shared<platform::LinuxProcessControl>();
        StoreServices services = m.services();
        services.processControl = control;
        platform::ProcessSample sample = FakeProcessSource::sample(child.pid, "/bin/sleep", 100, ::getuid(), *start);
        sample.appName = QStringLiteral("Sleeper");
        sample.appPath = QStringLiteral("/usr/share/applications/sleeper.desktop");
        m.processes->setProcesses(QList<platform::ProcessSample> { sample });
        m.workspace->onQuitProcess = [](qint32 pid) { ::kill(pid, SIGINT); };

        TelemetryStore store(services);
        TelemetryStoreTestAccess access(store);
        // Stopped first, so that no timed sampling comes between setting the row's start time and
        // closing the row.
        access.stopSamplingTimer();
        access.drain();
        access.setRowStartTime(child.pid, *start);
        store.closeProcess(ProcRow { child.pid, "Sleeper", 0, 1, true, sample.appPath });
        // The 5 s have to cover the store's own wait for the polite quit plus the SIGTERM that
        // follows it.
        QTRY_VERIFY_WITH_TIMEOUT(store.statusBanner().has_value(), 5000);
        access.drain();

        QCOMPARE(*store.statusBanner(), QStringLiteral("Cerrado: Sleeper"));
        QCOMPARE(m.workspace->quitProcesses, QList<qint32> { child.pid });
        QCOMPARE(control->terminateCalls(), terminations);
        QCOMPARE(child.reap(), endedBy);
    }

    void previewCacheStaysInside()
    {
        QTemporaryDir home;
        const QString cache = home.filePath("cache");
        // something precious outside the cache, reachable only through links inside it
        writeFile(home.filePath("precious/keep.txt"), "keep");
        writeFile(cache + "/thumbnails/normal/abc.png", "png");
        writeFile(cache + "/thumbnails/large/deep/def.png", "png");
        writeFile(cache + "/thumbnails/fail/zv/x.png", "png");
        writeFile(cache + "/other/keep.bin", "keep");
        // A removal that descends through this link would delete keep.txt. The link itself has to
        // go, its target has to stay.
        QVERIFY(QFile::link(home.filePath("precious"), cache + "/thumbnails/normal/escape"));
        QVERIFY(QFile::link(home.filePath("precious/keep.txt"), cache + "/thumbnails/file-link"));

        platform::LinuxCacheCleaner cleaner(cache, home.filePath("no-resolver"));
        cleaner.clearPreviewCache();

        QVERIFY(QDir(cache + "/thumbnails").exists());
        // Hidden and System widen the listing to dot files and broken links, so a leftover of
        // either kind fails the comparison. The thumbnails directory itself must remain.
        QCOMPARE(QDir(cache + "/thumbnails")
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList());
        QVERIFY(QFile::exists(home.filePath("precious/keep.txt")));
        QVERIFY(QFile::exists(cache + "/other/keep.bin"));
        QCOMPARE(cleaner.dnsFlushTool(), QString());
    }

    // Here thumbnails itself is the link, so clearing its content would empty a directory outside
    // the cache.
    void previewCacheThatIsALink()
    {
        QTemporaryDir home;
        writeFile(home.filePath("elsewhere/keep.png"), "keep");
        QDir().mkpath(home.filePath("cache"));
        QVERIFY(QFile::link(home.filePath("elsewhere"), home.filePath("cache/thumbnails")));
        platform::LinuxCacheCleaner(home.filePath("cache")).clearPreviewCache();
        QVERIFY(QFile::exists(home.filePath("elsewhere/keep.png")));
    }

    void previewCacheOfTheUser()
    {
        // by default the cleaner works in $XDG_CACHE_HOME (the test's own temporary one)
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        // With an empty variable the path below would begin at the file system root.
        QVERIFY(!cache.isEmpty());
        writeFile(cache + "/thumbnails/normal/1.png", "png");
        platform::LinuxCacheCleaner().clearPreviewCache();
        QVERIFY(!QFile::exists(cache + "/thumbnails/normal/1.png"));
    }

    // A tool is offered only when the resolver's directory exists and a candidate can be run. The
    // first cleaner passes over the missing candidate and takes the second; the other one has a
    // usable tool but no run/none directory, so it reports an empty string.
    void dnsToolOnlyWithResolver()
    {
        QTemporaryDir root;
        QDir().mkpath(root.filePath("run/resolve"));
        writeFile(root.filePath("bin/resolvectl"), "#!/bin/sh\n");
        QFile::setPermissions(root.filePath("bin/resolvectl"), QFile::ReadOwner | QFile::ExeOwner);
        platform::LinuxCacheCleaner running(
            {}, root.filePath("run/resolve"), { root.filePath("bin/missing"), root.filePath("bin/resolvectl") });
        QCOMPARE(running.dnsFlushTool(), root.filePath("bin/resolvectl"));
        platform::LinuxCacheCleaner stopped({}, root.filePath("run/none"), { root.filePath("bin/resolvectl") });
        QCOMPARE(stopped.dnsFlushTool(), QString());
    }
};

QTEST_GUILESS_MAIN(TestRealProcesses)
#include "TestRealProcesses.moc"
