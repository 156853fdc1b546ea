#pragma once

// A store over fakes for the tests and benchmarks of every layer above the telemetry.
#include "agent/telemetry/TelemetryStore.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Every service of a store over the fakes of platform/fake, the one place the tests assemble
// StoreServices: FakeSystemInfo, FakeProcessSource, a FakeProcessControl that knows no process
// (closing never signals anything), a FakeWorkspace without applications that opens nothing, a
// FakeCacheCleaner,
// tools that print nothing, no icon frames, Qt's timers as the clock and the settings in
// settingsFile. A test replaces the members it needs to drive.
StoreServices fakeStoreServices(const QString& settingsFile);

// A settings file in a folder of its own, and services that read the machine from fakes.
class StoreFixture
{
public:
    QString settingsFile() const;
    std::unique_ptr<QSettings> settings() const;

    // fakeStoreServices(settingsFile())
    StoreServices services() const;

    // A store whose first sampling pass has been published and whose timers stand still, so the
    // test moves it by hand.
    static std::unique_ptr<TelemetryStore> settledStore(StoreServices services);

private:
    QTemporaryDir m_dir;
};
