// Automatic cleaning under memory pressure and closing a process row, against a fake desktop,
// process control and clock.
#include "MaintenanceFakes.h"
#include "OptimizationRun.h"

#include <QTest>

// Checks when memory pressure starts a cleaning, and which steps closing a row takes and in what
// order. Each test builds its FakeMachine before the TelemetryStore that uses its services, so the
// fakes outlive the store. Snapshots and rows are mostly fed in by hand with the sampling timer
// stopped; one test lets a real refresh do the work. Results are read back from the fakes, and
// since the work runs in the background, a drain or a timed wait has to come before those reads.
class TestAutoCleanClose : public QObject
{
    Q_OBJECT

private slots:
    void autoClean()
    {
        FakeMachine m;
        TelemetryStore store(m.services());
        TelemetryStoreTestAccess access(store);
        access.stopSamplingTimer();
        access.drain();
        // Drains before reading, so a cleaning that has just been started is counted and an
        // unchanged number means that none was started.
        const auto cleanings = [&] {
            access.drain();
            return m.caches->cleared.load();
        };
        // 15 of 16 GB is 93.75 % in use and counts as pressure; the calm copy differs only in its
        // 4 GB used, which is 25 %.
        SystemSnapshot pressure;
        pressure.ramTotalGB = 16;
        pressure.ramUsedGB = 15;
        SystemSnapshot calm = pressure;
        calm.ramUsedGB = 4;

        // switched off: never
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 0);

        store.setAutoCleanRAM(true);
        access.checkAutoRAMClean(calm);
        QCOMPARE(cleanings(), 0);

        // the first snapshot under pressure cleans at once (the guard starts in the distant past)
        const QDateTime t0 = m.clock->now();
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 1);
        QCOMPARE(m.workspace->runningReads, 0); // helpers only: no browser step

        m.clock->setNow(t0.addSecs(3));
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 1);

        // Exactly 300 s after the first cleaning is still too early, while one millisecond more is
        // enough below: the guard wants strictly more than 300 s.
        m.clock->setNow(t0.addSecs(300));
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 1);

        m.clock->setNow(t0.addMSecs(300001));
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 2);

        // the guard now runs from the second cleaning
        m.clock->setNow(t0.addSecs(400));
        // Only about 100 s after the second cleaning at 300.001 s. Measured from the first one it
        // would be 400 s, and the count would rise to 3.
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 2);

        // a manual cleaning leaves the guard alone
        m.clock->setNow(t0.addSecs(700));
        runOptimization(m, store, false);
        QCOMPARE(m.caches->cleared.load(), 3);
        // 399.999 s have passed since the second automatic cleaning. Had the manual one restarted
        // the guard, this call would do nothing and the count would stay at 3.
        access.checkAutoRAMClean(pressure);
        QCOMPARE(cleanings(), 4);
    }

    void autoCleanFromPublishedPass()
    {
        // a real pass under pressure starts the cleaning from its main-thread step
        FakeMachine m;
        m.system->setUsedMemory(quint64(15.5 * double(1ULL << 30)));
        TelemetryStore store(m.services());
        store.setAutoCleanRAM(true);
        store.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(m.caches->cleared.load() >= 1, 10000);
        TelemetryStoreTestAccess(store).drain();
        // The wait above is content with one or more; after the drain the count must be exactly
        // one, so a second cleaning from the same pressure would show here.
        QCOMPARE(m.caches->cleared.load(), 1);
    }

    void closeNonClosableRow()
    {
        FakeMachine m;
        TelemetryStore store(m.services());
        TelemetryStoreTestAccess access(store);
        access.stopSamplingTimer();
        access.drain();
        // The recorded start time and the live process agree, so the false flag in the row is all
        // that can stop this close.
        access.setRowStartTime(42, 420);
        m.control->shared->alive.insert(42, 420);
        const int scans = m.processes->scans();
        store.closeProcess(ProcRow { 42, "Finder", 1, 10, false, QStringLiteral("/usr/share/applications/f.desktop") });
        access.drain();
        QVERIFY(!store.statusBanner());
        QVERIFY(m.control->log().isEmpty());
        QVERIFY(m.workspace->quitProcesses.isEmpty());
        QCOMPARE(m.processes->scans(), scans);
    }

    void closeRow_data()
    {
        QTest::addColumn<bool>("recorded"); // the pass recorded the row's start time
        QTest::addColumn<quint64>("nowStart"); // start time of whatever has the pid now (0: gone)
        QTest::addColumn<bool>("quitsInTime");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("politeQuit");
        QTest::newRow("ignores the quit: SIGTERM")
            << true << quint64(420) << false
            << QStringList { "open 42@420", "isAlive 42", "isAlive 42", "terminate 42" } << true;
        QTest::newRow("quits in time: no signal")
            << true << quint64(420) << true << QStringList { "open 42@420", "isAlive 42", "isAlive 42" } << true;
        QTest::newRow("pid now names another process")
            << true << quint64(777) << false << QStringList { "open 42@420" } << false;
        // A nowStart of 0 leaves pid 42 out of the live processes, so the open fails and neither a
        // polite quit nor a signal follows.
        QTest::newRow("process already gone") << true << quint64(0) << false << QStringList { "open 42@420" } << false;
        QTest::newRow("start time never recorded") << false << quint64(420) << false << QStringList {} << false;
    }
    void closeRow()
    {
        QFETCH(bool, recorded);
        QFETCH(quint64, nowStart);
        QFETCH(bool, quitsInTime);
        QFETCH(QStringList, log);
        QFETCH(bool, politeQuit);

        FakeMachine m;
        TelemetryStore store(m.services());
        TelemetryStoreTestAccess access(store);
        access.stopSamplingTimer();
        access.drain();
        if (recorded)
            access.setRowStartTime(42, 420);
        // Starting at 420 this is the process the row was listed with; at 777 it stands for a
        // newcomer that was given the same pid.
        if (nowStart)
            m.control->shared->alive.insert(42, nowStart);
        auto shared = m.control->shared;
        m.workspace->onQuitProcess = [shared, quitsInTime](qint32 pid) {
            if (quitsInTime) {
                // This runs while the close is under way, unlike the seeding above, so the change
                // to the live processes is made under their mutex.
                QMutexLocker lock(&shared->mutex);
                shared->alive.remove(pid);
            }
        };
        const int scans = m.processes->scans();
        store.closeProcess(ProcRow {
            42, "Google Chrome", 1, 10, true, QStringLiteral("/usr/share/applications/google-chrome.desktop") });
        // The banner is expected in all five cases, even when the process was already gone or
        // nothing could be opened.
        QTRY_VERIFY_WITH_TIMEOUT(store.statusBanner().has_value(), 5000);
        QCOMPARE(*store.statusBanner(), QStringLiteral("Cerrado: Google Chrome"));
        QTRY_VERIFY_WITH_TIMEOUT(m.processes->scans() > scans, 5000);
        access.drain();

        QCOMPARE(m.control->log(), log);
        QCOMPARE(m.workspace->quitProcesses, politeQuit ? QList<qint32> { 42 } : QList<qint32> {});
    }
};

QTEST_GUILESS_MAIN(TestAutoCleanClose)
#include "TestAutoCleanClose.moc"
