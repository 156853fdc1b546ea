#pragma once

// The machine of the maintenance tests: the fakes of platform/fake for a desktop, a process
// listing, process control, memory figures, caches and a hand-driven clock, and a log of tools.
#include "StoreFixture.h"
#include "TelemetryStoreTestAccess.h"

#include "agent/telemetry/TelemetryStore.h"
#include "platform/fake/FakeCacheCleaner.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeProcessControl.h"
#include "platform/fake/FakeProcessSource.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/fake/FakeWorkspace.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

using platform::FakeCacheCleaner;
using platform::FakeClock;
using platform::FakeProcessControl;
using platform::FakeProcessSource;
using platform::FakeSystemInfo;
using platform::FakeWorkspace;

struct CommandLog
{
    QMutex mutex;
    QList<QStringList> calls;
    // Looked up by path alone, whatever the arguments; an unlisted path yields an empty string.
    QHash<QString, QString> outputs; // path -> output

    CommandRunner runner()
    {
        // Captures this, so the log must stay in place for as long as the runner can be called.
        return [this](const QString& path, const QStringList& args) {
            QMutexLocker lock(&mutex);
            calls << (QStringList { path } + args);
            return outputs.value(path);
        };
    }
    QList<QStringList> snapshot()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
};

// A store wired to fakes only.
struct FakeMachine
{
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeProcessSource> processes = std::make_shared<FakeProcessSource>();
    std::shared_ptr<FakeProcessControl> control = std::make_shared<FakeProcessControl>();
    std::shared_ptr<FakeSystemInfo> system = std::make_shared<FakeSystemInfo>();
    std::shared_ptr<FakeCacheCleaner> caches = std::make_shared<FakeCacheCleaner>();
    // banners stay up unless a test moves the clock: the tests read them at leisure
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    CommandLog commands;
    QTemporaryDir settingsDir;

    FakeMachine()
    {
        // an idle machine without a data volume, up for 100 s, and an empty listing
        system->update([](FakeSystemInfo::Figures& f) {
            f.volume = std::nullopt;
            f.uptime = 100;
        });
        processes->setListing(QList<platform::ProcessSample> {});
    }

    StoreServices services()
    {
        StoreServices s = fakeStoreServices(settingsDir.filePath(QStringLiteral("settings.ini")));
        s.system = system;
        s.processes = processes;
        s.processControl = control;
        s.workspace = workspace;
        s.cacheCleaner = caches;
        s.clock = clock;
        s.commandRunner = commands.runner();
        return s;
    }
};
