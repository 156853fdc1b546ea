#pragma once

#include "agent/telemetry/ProcRow.h"
#include "agent/telemetry/SystemSnapshot.h"

class TelemetryStore;

namespace maintenance {

// The store's maintenance actions over its services: freeing memory (caches, the user's
// background helpers, the browsers the user is not looking at), automatic cleaning under memory
// pressure, and closing the application behind a process row. The store starts them on its
// workers (optimizeMemory, closeProcess) or after a published pass (checkAutoClean); each reports
// its outcome in the store's banner and gives up once the store is stopping.
class Actions
{
public:
    explicit Actions(TelemetryStore& store)
        : m_store(store)
    {
    }

    // On a worker: caches, helpers, extra browsers, then the banner with the memory freed.
    void optimizeMemory(bool includeBackgroundHelpersOnly);
    // On a worker: the polite quit through the desktop, then SIGTERM to the very process of the row.
    void closeProcess(const ProcRow& row);
    // On the main thread: starts a helpers-only optimisation when the memory is under pressure,
    // at most every five minutes.
    void checkAutoClean(const SystemSnapshot& snapshot);

private:
    TelemetryStore& m_store;
};

} // namespace maintenance
