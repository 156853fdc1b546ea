// Runs every telemetry test class; the exit code is non-zero when any of them failed.
#include "TestHostCounters.h"
#include "TestLinuxPlatform.h"
#include "TestRecords.h"
#include "TestStoreFormulas.h"
#include "TestTelemetryStore.h"
#include "TestToolRunner.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv)
{
    // Outlives all the test objects below, whose event processing needs an application object.
    QCoreApplication app(argc, argv);
    int failed = 0;
    {
        // The block destroys this object, and what it owns, before the next class starts.
        TestRecords test;
        // Counts classes, not failures: three failed functions here make qExec() return 3 but add
        // 1.
        failed += QTest::qExec(&test, argc, argv) != 0;
    }
    {
        TestStoreFormulas test;
        failed += QTest::qExec(&test, argc, argv) != 0;
    }
    {
        TestTelemetryStore test;
        failed += QTest::qExec(&test, argc, argv) != 0;
    }
    {
        TestToolRunner test;
        failed += QTest::qExec(&test, argc, argv) != 0;
    }
    {
        TestLinuxPlatform test;
        failed += QTest::qExec(&test, argc, argv) != 0;
    }
    {
        TestHostCounters test;
        failed += QTest::qExec(&test, argc, argv) != 0;
    }
    // Two failed classes still give exit code 1.
    return failed ? 1 : 0;
}
