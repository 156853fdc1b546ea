#pragma once

#include "StoreFixture.h"

#include "agent/telemetry/TelemetryStore.h"
#include "platform/fake/FakeClock.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class QWidget;

// What the panel tests give the store instead of the machine: quiet figures, no processes, no
// desktop, no tools, settings in a temporary folder, and a clock whose delayed steps wait.
struct PanelFakes
{
    // runs the delayed steps the store asked the clock for (such as removing the banner)
    void runDelayedSteps() { clock->runDelayedSteps(); }

    std::shared_ptr<platform::FakeClock> clock
        = std::make_shared<platform::FakeClock>(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
};

class PanelFixture
{
public:
    PanelFixture();
    ~PanelFixture();

    TelemetryStore& store() { return *m_store; }
    PanelFakes& fakes() { return *m_fakes; }

    // a snapshot of a machine under load: full memory, little disk, swapping, five processes
    static SystemSnapshot busySnapshot();
    static ProcRow row(qint32 id, const QString& name, double cpu, double memMB, bool canClose = true);

private:
    StoreFixture m_storeFixture;
    std::shared_ptr<PanelFakes> m_fakes;
    std::unique_ptr<TelemetryStore> m_store;
};

// The widget painted on the dark surface of its host, as a person sees it.
QImage renderOnHost(QWidget* widget);
// Saves image as name.png in the test artefacts folder; returns the path ("" when it failed).
QString saveArtifact(const QImage& image, const QString& name);
