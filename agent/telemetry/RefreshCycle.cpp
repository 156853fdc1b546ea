// Sampling cycle: refresh(), the background pass and its main-thread step, the quick samplers.
#include "TelemetryStore.h"

#include "StoreFormulas.h"

void TelemetryStore::refresh()
{
    // placeholder until the sampling cycle lands
}

double TelemetryStore::sampleCPU()
{
    return 0;
}

double TelemetryStore::sampleUsedRAMGB()
{
    return 0;
}

QString TelemetryStore::sampleLocalIP()
{
    return QStringLiteral("Sin conexión");
}

QString TelemetryStore::runQuick(const QString&, const QStringList&)
{
    return {};
}

std::pair<QList<ProcRow>, QList<ProcRow>> TelemetryStore::sampleProcesses()
{
    return {};
}

std::pair<qint64, QString> TelemetryStore::sampleBattery()
{
    return { 100, QStringLiteral("AC / Completa") };
}

QString TelemetryStore::sampleTrash()
{
    return QStringLiteral("Vacía");
}

void TelemetryStore::samplingPass() { }

void TelemetryStore::publishPass(const SystemSnapshot&) { }

const QSet<QString> PROTECTED_APPS;
