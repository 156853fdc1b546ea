#pragma once

// A store over fakes for the tests and benchmarks of every layer above the telemetry.
#include "agent/telemetry/TelemetryStore.h"

#include "platform/CacheCleaner.h"
#include "platform/ProcessControl.h"
#include "platform/Workspace.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// every process is already gone, so closing never signals anything
class QuietProcessControl : public platform::ProcessControl
{
public:
    std::unique_ptr<platform::ProcessHandle> open(qint32, quint64) override { return nullptr; }
    quint32 currentUid() override { return 1000; }
};

// a desktop without applications
class QuietWorkspace : public platform::Workspace
{
public:
    QString frontmostApplicationName() override { return {}; }
    QList<platform::RunningApplication> runningApplications() override { return {}; }
    bool requestQuit(const platform::RunningApplication&) override { return false; }
    bool quitApplicationOfProcess(qint32) override { return false; }
    bool open(const QUrl&) override { return false; }
};

class QuietCacheCleaner : public platform::CacheCleaner
{
public:
    void clearPreviewCache() override { }
    QString dnsFlushTool() override { return {}; }
};

// A settings file in a folder of its own, and services that read the machine from fakes.
class StoreFixture
{
public:
    QString settingsFile() const;
    std::unique_ptr<QSettings> settings() const;

    // FakeSystemInfo and FakeProcessSource, the quiet control, desktop and caches, tools that print
    // nothing, settings in settingsFile(); no clock and no frame renderer, so the caller chooses.
    StoreServices services() const;

    // A store whose first sampling pass has been published and whose timers stand still, so the
    // test moves it by hand.
    static std::unique_ptr<TelemetryStore> settledStore(StoreServices services);

private:
    QTemporaryDir m_dir;
};
