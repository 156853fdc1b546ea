#include "agent/telemetry/TelemetryStore.h"

void TelemetryStore::checkAutoRAMClean(const SystemSnapshot&) { }

void TelemetryStore::closeProcess(const ProcRow&) { }

void TelemetryStore::closeProcessWork(const ProcRow&) { }
