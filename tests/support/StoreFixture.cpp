/*
 * Builds telemetry stores over fake platform services, with their settings in an INI file inside
 * the fixture's temporary folder. That folder goes away with the fixture, so the fixture has to
 * outlive the stores that use its file.
 */
#include "StoreFixture.h"

#include "TelemetryStoreTestAccess.h"

#include "platform/fake/FakeCacheCleaner.h"
#include "platform/fake/FakeProcessControl.h"
#include "platform/fake/FakeProcessSource.h"
#include "platform/fake/FakeSystemInfo.h"
#include "platform/fake/FakeWorkspace.h"

#include <QSettings>

QString StoreFixture::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("ZelVoraMenu.ini"));
}

std::unique_ptr<QSettings> StoreFixture::settings() const
{
    return std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
}

StoreServices fakeStoreServices(const QString& settingsFile)
{
    StoreServices s;
    s.system = std::make_shared<platform::FakeSystemInfo>();
    s.processes = std::make_shared<platform::FakeProcessSource>();
    s.processControl = std::make_shared<platform::FakeProcessControl>();
    auto workspace = std::make_shared<platform::FakeWorkspace>();
    workspace->acceptOpen = false;
    s.workspace = workspace;
    s.cacheCleaner = std::make_shared<platform::FakeCacheCleaner>();
    s.clock = std::make_shared<SystemClock>();
    s.frameRenderer = [](WidgetTheme, bool, int) { return QVariantList {}; };
    s.commandRunner = [](const QString&, const QStringList&) { return QString(); };
    // The path is captured by value, so the factory stays valid after this function returns; each
    // call opens a new QSettings on the same file.
    s.settings = [settingsFile] { return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat); };
    return s;
}

StoreServices StoreFixture::services() const
{
    return fakeStoreServices(settingsFile());
}

std::unique_ptr<TelemetryStore> StoreFixture::settledStore(StoreServices services)
{
    auto store = std::make_unique<TelemetryStore>(std::move(services));
    TelemetryStoreTestAccess access(*store);
    // Timers stop first because drain() serves events, and a timer still running could start
    // another pass meanwhile.
    access.stopTimers();
    access.drain();
    return store;
}
