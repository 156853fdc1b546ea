// The store's maintenance actions against a fake desktop, process listing and clock: which
// helpers and browsers an optimisation ends, its banner, the automatic cleaning's guard, and
// what closing a row does in which order.
#include "MaintenanceFakes.h"
#include "OptimizationRun.h"

#include <QTest>

namespace {

// Runs memory optimisations on a TelemetryStore wired to a FakeMachine and checks whom they end
// and what the banner says. Each test first sets up the fake desktop, process listing, live
// processes or command outputs, then creates the store and starts the optimisation, mostly through
// runOptimization. The outcome is read from the fakes' records of quit requests, signals and
// commands, and from the status banner. A helper can only be ended if its pid is also entered as
// alive, so the listing and the live processes are seeded together. The last test deletes the
// store in the middle of a run.
struct AppSpec
{
    QString name;
    // Kept apart from the front application's name, so that a row can make the two disagree.
    bool active;
};

} // namespace

// Test data columns need a type known to Qt's meta-type system. The macro specialises a Qt
// template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<AppSpec>)

class TestMemoryOptimizer : public QObject
{
    Q_OBJECT

private slots:
    void browsers_data()
    {
        QTest::addColumn<bool>("helpersOnly");
        QTest::addColumn<QList<AppSpec>>("apps");
        QTest::addColumn<QString>("front");
        QTest::addColumn<QStringList>("quit");
        QTest::addColumn<QString>("banner");
        // Banner for a run that ended nothing and freed too little memory to report.
        const QString none = QStringLiteral("⚡ Optimizado · Cachés de QuickLook y DNS liberados");

        QTest::newRow("helpers-only mode with two browsers quits none")
            << true << QList<AppSpec> { { "Google Chrome", false }, { "Brave Browser", false } } << "" << QStringList {}
            << none;
        // Brave is in the background here and still spared: browsers are only closed when at least
        // two of them are running.
        QTest::newRow("one browser quits none")
            << false << QList<AppSpec> { { "Brave Browser", false }, { "Files", false } } << "Files" << QStringList {}
            << none;
        QTest::newRow("frontmost Chrome, background Brave: only Brave")
            << false << QList<AppSpec> { { "Google Chrome", true }, { "Brave Browser", false } } << "Google Chrome"
            << QStringList { "Brave Browser" } << QStringLiteral("⚡ Optimizado · Cerrados: Brave Browser");
        // Together with the next case this shows that either sign is enough to spare a browser:
        // its name being the front one, or its active flag being set.
        QTest::newRow("frontmost by name only, active flag unset")
            << false << QList<AppSpec> { { "Google Chrome", false }, { "Brave Browser", false } } << "Google Chrome"
            << QStringList { "Brave Browser" } << QStringLiteral("⚡ Optimizado · Cerrados: Brave Browser");
        QTest::newRow("active but not frontmost is spared")
            << false << QList<AppSpec> { { "Google Chrome", false }, { "Brave Browser", true } } << "Terminal"
            << QStringList { "Google Chrome" } << QStringLiteral("⚡ Optimizado · Cerrados: Google Chrome");
        // Files is no browser, so it is neither counted nor closed. Both the requests and the
        // banner keep the order of the application list.
        QTest::newRow("two background browsers in list order")
            << false << QList<AppSpec> { { "Microsoft Edge", false }, { "Files", true }, { "Google Chrome", false } }
            << "Files" << QStringList { "Microsoft Edge", "Google Chrome" }
            << QStringLiteral("⚡ Optimizado · Cerrados: Microsoft Edge, Google Chrome");
        // The front name is empty too. Were the nameless entry counted as a browser, there would
        // be two and Brave would be asked to quit.
        QTest::newRow("a nameless application is no second browser")
            << false << QList<AppSpec> { { "", false }, { "Brave Browser", false } } << "" << QStringList {} << none;
        QTest::newRow("no desktop at all") << false << QList<AppSpec> {} << "" << QStringList {} << none;
    }
    void browsers()
    {
        QFETCH(bool, helpersOnly);
        QFETCH(QList<AppSpec>, apps);
        QFETCH(QString, front);
        QFETCH(QStringList, quit);
        QFETCH(QString, banner);

        FakeMachine m;
        for (const AppSpec& a : apps)
            m.workspace->apps << FakeWorkspace::app(a.name, a.active);
        m.workspace->frontName = front;
        TelemetryStore store(m.services());
        runOptimization(m, store, helpersOnly);

        QCOMPARE(m.workspace->quitRequests, quit);
        QCOMPARE(*store.statusBanner(), banner);
        // Outside helpers-only mode the application list is read exactly once, even when no
        // browser ends up closed; helpers-only mode does not read it at all.
        QCOMPARE(m.workspace->runningReads, helpersOnly ? 0 : 1);
        QVERIFY2(!m.workspace->readOffMainThread, "the desktop was read off the main thread");
    }

    void refusedQuitIsNotListed()
    {
        FakeMachine m;
        m.workspace->apps = { FakeWorkspace::app("Google Chrome"), FakeWorkspace::app("Brave Browser"),
            FakeWorkspace::app("Microsoft Edge") };
        // Files is in front but not in the list, so none of the three browsers is spared for being
        // frontmost.
        m.workspace->frontName = "Files";
        m.workspace->refusing = { "Google Chrome" };
        TelemetryStore store(m.services());
        runOptimization(m, store, false);
        // The refusal by the first browser does not stop the run: the other two are still asked,
        // and only the banner leaves Chrome out.
        QCOMPARE(m.workspace->quitRequests, QStringList({ "Google Chrome", "Brave Browser", "Microsoft Edge" }));
        QCOMPARE(*store.statusBanner(), QStringLiteral("⚡ Optimizado · Cerrados: Brave Browser, Microsoft Edge"));
    }

    void helpersFromListing_data()
    {
        QTest::addColumn<QList<platform::ProcessSample>>("listing");
        QTest::addColumn<QList<qint32>>("terminated");
        using S = FakeProcessSource;
        QTest::newRow("safe helpers whatever their size") << QList<platform::ProcessSample> {
            S::sample(11, "/usr/libexec/QuickLookUIService", 5), S::sample(12, "/opt/x/ThumbnailExtension", 900000)
        } << QList<qint32> { 11, 12 };
        // The limit is exclusive: 30000 is spared and 30001 is ended. The name match is
        // case-sensitive, so quicklookd survives at 500000.
        QTest::newRow("QuickLook size rule")
            << QList<platform::ProcessSample> { S::sample(21, "/opt/QuickLookPreview", 30000),
                   S::sample(22, "/opt/QuickLookPreview", 30001), S::sample(23, "/opt/quicklookd", 500000) }
            << QList<qint32> { 22 };
        // Path and size are the same in both samples; only the last argument, the owner's uid,
        // differs, and the one with 0 is left running.
        QTest::newRow("another user's helper is left alone")
            << QList<platform::ProcessSample> { S::sample(31, "/usr/libexec/QuickLookSatellite", 5, 0),
                   S::sample(32, "/usr/libexec/QuickLookSatellite", 5, 1000) }
            << QList<qint32> { 32 };
        // Pid 41 has the helper's name only as a folder. Pid 42 has no slash at all, and then the
        // whole string is the name.
        QTest::newRow("the name is the last path component") << QList<platform::ProcessSample> {
            S::sample(41, "/QuickLookUIService/bin/other", 5), S::sample(42, "QuickLookUIService", 5)
        } << QList<qint32> { 42 };
        QTest::newRow("ordinary processes")
            << QList<platform::ProcessSample> { S::sample(51, "/usr/bin/firefox", 9e6) } << QList<qint32> {};
    }
    void helpersFromListing()
    {
        QFETCH(QList<platform::ProcessSample>, listing);
        QFETCH(QList<qint32>, terminated);
        FakeMachine m;
        m.processes->setListing(listing);
        // Every listed process is made alive with the start time from its sample, so a pid missing
        // from the terminated list was passed over by choice and not because it could not be
        // opened.
        for (const auto& s : listing)
            m.control->shared->alive.insert(s.pid, s.startTime);
        TelemetryStore store(m.services());
        runOptimization(m, store, true);

        QCOMPARE(m.control->terminated(), terminated);
        // each one opened with the start time the listing saw
        for (qint32 pid : terminated)
            QVERIFY(m.control->log().contains(QStringLiteral("open %1@%2").arg(pid).arg(quint64(pid) * 10)));
        // The listings contain no browsers and the memory reading is not changed, so the helper
        // count alone decides the text.
        const QString detail = terminated.isEmpty() ? QStringLiteral("Cachés de QuickLook y DNS liberados")
                                                    : QStringLiteral("Cerrados: %1 helper(s)").arg(terminated.size());
        QCOMPARE(*store.statusBanner(), QStringLiteral("⚡ Optimizado · ") + detail);
    }

    void helperReplacedSinceListingIsNotCounted()
    {
        FakeMachine m;
        m.processes->setListing(QList<platform::ProcessSample> { FakeProcessSource::sample(7, "QuickLookUIService", 1),
            FakeProcessSource::sample(8, "QuickLookSatellite", 1) });
        m.control->shared->alive.insert(7, 999); // pid 7 is another process by now
        // Sample start times are ten times the pid, so 80 matches pid 8 and the open succeeds; the
        // refused signal is then what keeps it from being counted.
        m.control->shared->alive.insert(8, 80);
        m.control->shared->undeliverable.insert(8); // and 8 refuses the signal
        TelemetryStore store(m.services());
        runOptimization(m, store, true);
        QVERIFY(m.control->terminated().isEmpty());
        QCOMPARE(*store.statusBanner(), QStringLiteral("⚡ Optimizado · Cachés de QuickLook y DNS liberados"));
    }

    void psFallbackWithoutListing()
    {
        FakeMachine m;
        // No listing at all, as opposed to an empty one, is what makes the optimiser turn to ps.
        m.processes->setListing(std::nullopt);
        // The rows cover the header line, a helper ended at any size, both sides of the 30000
        // limit, a negative pid and an ordinary program.
        m.commands.outputs.insert("/bin/ps",
            "  PID   RSS COMM\n"
            "  301  10 /usr/libexec/QuickLookUIService\n"
            "  302 30000 /usr/libexec/QuickLookThing\n"
            "  303 30001 /usr/libexec/QuickLookThing\n"
            "   -1  10 QuickLookUIService\n"
            "  304  10 /usr/bin/other\n");
        // Even -1 is entered as alive, so its absence from the terminated list shows that the row
        // was rejected. This matters because kill with pid -1 signals every process the caller may
        // signal.
        for (qint32 pid : { 301, 302, 303, -1, 304 })
            m.control->shared->alive.insert(pid, 1);
        TelemetryStore store(m.services());
        runOptimization(m, store, true);

        QVERIFY(m.commands.snapshot().contains(QStringList({ "/bin/ps", "-axo", "pid,rss,comm" })));
        QCOMPARE(m.control->terminated(), QList<qint32>({ 301, 303 }));
        const QStringList log = m.control->log();
        // The ps output carries no start time to compare, so the process is opened by pid and by
        // the last component of its path instead.
        QVERIFY(log.contains("openOwn 301 QuickLookUIService"));
        QVERIFY(log.contains("openOwn 303 QuickLookThing"));
        QCOMPARE(*store.statusBanner(), QStringLiteral("⚡ Optimizado · Cerrados: 2 helper(s)"));
    }

    void caches_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("resolver running") << "/usr/bin/resolvectl";
        QTest::newRow("no resolver") << "";
    }
    void caches()
    {
        QFETCH(QString, tool);
        FakeMachine m;
        m.caches->tool = tool;
        TelemetryStore store(m.services());
        runOptimization(m, store, true);
        // The cache cleaner runs once in both cases; only the resolver flush depends on a tool
        // being found.
        QCOMPARE(m.caches->cleared.load(), 1);
        const bool flushed = m.commands.snapshot().contains(QStringList({ "/usr/bin/resolvectl", "flush-caches" }));
        QCOMPARE(flushed, !tool.isEmpty());
    }

    void bannerArithmetic_data()
    {
        QTest::addColumn<qint64>("freedBytes");
        QTest::addColumn<int>("helpers");
        QTest::addColumn<QString>("banner");
        // 26843546 bytes are 25.6 MB of 1048576 bytes each. The banner shows 25, so the figure is
        // cut off and not rounded.
        QTest::newRow("25.6 MB, two helpers")
            << qint64(26843546) << 2 << QStringLiteral("⚡ -25 MB RAM · Cerrados: 2 helper(s)");
        // 20866662 bytes are about 19.9 MB, which is too little for the banner to give a figure.
        QTest::newRow("19.9 MB, nothing ended")
            << qint64(20866662) << 0 << QStringLiteral("⚡ Optimizado · Cachés de QuickLook y DNS liberados");
        QTest::newRow("memory grew by 50 MB")
            << qint64(-52428800) << 1 << QStringLiteral("⚡ Optimizado · Cerrados: 1 helper(s)");
    }
    void bannerArithmetic()
    {
        // Signed, because a negative value means that usage rose during the run: with -52428800
        // the second reading is 50 MB above the first and no figure is shown.
        QFETCH(qint64, freedBytes);
        QFETCH(int, helpers);
        QFETCH(QString, banner);
        FakeMachine m;
        QList<platform::ProcessSample> listing;
        for (int i = 0; i < helpers; ++i) {
            listing << FakeProcessSource::sample(100 + i, "ThumbnailExtension", 5);
            // Matches the start time in the sample, for example 1000 for pid 100 and 1010 for pid
            // 101; otherwise the helper would not be ended or counted.
            m.control->shared->alive.insert(100 + i, quint64(100 + i) * 10);
        }
        m.processes->setListing(listing);
        const quint64 before = 8ULL << 30;
        m.system->setUsedMemory(before);
        // the front name is read right after the first memory reading: free the memory then
        m.workspace->onFrontRead
            = [&m, before, freedBytes] { m.system->setUsedMemory(quint64(qint64(before) - freedBytes)); };
        TelemetryStore store(m.services());
        // Helpers-only mode still reads the front name, and the change of memory set up above
        // hangs on that read.
        runOptimization(m, store, true);
        QCOMPARE(*store.statusBanner(), banner);
    }

    void destroyedWhileWaitingForTheDesktop()
    {
        // the worker waits for a main-thread read that never runs: deleting the store must not hang
        FakeMachine m;
        m.workspace->apps = { FakeWorkspace::app("Google Chrome"), FakeWorkspace::app("Brave Browser") };
        m.processes->setListing(
            QList<platform::ProcessSample> { FakeProcessSource::sample(5, "ThumbnailExtension", 1) });
        // The helper is alive with its matching start time of 50, so it could be ended if the
        // abandoned run went on that far.
        m.control->shared->alive.insert(5, 50);
        {
            TelemetryStore store(m.services());
            // Called directly because this test must not run the event loop: that would serve the
            // read the worker is waiting for.
            store.optimizeMemoryNow(false);
            // Gives the worker time to reach its wait while the main thread sleeps without
            // handling events. The store is then destroyed at the end of the block.
            QThread::msleep(50);
        }
        // By now the store is gone, and the abandoned run must have asked no browser to quit and
        // signalled no helper.
        QVERIFY(m.workspace->quitRequests.isEmpty());
        QVERIFY(m.control->terminated().isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed; the desktop here is a fake.
QTEST_GUILESS_MAIN(TestMemoryOptimizer)
#include "TestMemoryOptimizer.moc"
