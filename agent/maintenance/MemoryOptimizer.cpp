#include "agent/telemetry/TelemetryStore.h"

const QSet<QString> SAFE_HELPER_NAMES;
const QStringList BROWSER_NAMES;

void TelemetryStore::optimizeMemoryNow(bool) { }

void TelemetryStore::optimizeMemoryWork(bool) { }
