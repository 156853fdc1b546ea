#pragma once

#include "MaintenanceFakes.h"

#include <QTest>

// Runs one optimisation to its end (banner shown, closing refresh started).
inline void runOptimization(FakeMachine& m, TelemetryStore& store, bool helpersOnly)
{
    TelemetryStoreTestAccess(store).drain();
    const int scansBefore = m.processes->scans();
    store.optimizeMemoryNow(helpersOnly);
    QTRY_VERIFY_WITH_TIMEOUT(store.statusBanner().has_value(), 10000);
    // the optimisation ends with a sampling pass
    QTRY_VERIFY_WITH_TIMEOUT(m.processes->scans() > scansBefore, 10000);
    TelemetryStoreTestAccess(store).drain();
}
