/*
 * Builds the services of a store from fakes and an INI file in the fixture's temporary folder, and
 * settles a store made from such services.
 */
#include "StoreFixture.h"

#include "TelemetryStoreTestAccess.h"

#include "platform/fake/FakeProcessSource.h"
#include "platform/fake/FakeSystemInfo.h"

#include <QSettings>

QString StoreFixture::settingsFile() const
{
    return m_dir.filePath(QStringLiteral("ZelVoraMenu.ini"));
}

std::unique_ptr<QSettings> StoreFixture::settings() const
{
    return std::make_unique<QSettings>(settingsFile(), QSettings::IniFormat);
}

StoreServices StoreFixture::services() const
{
    StoreServices s;
    s.system = std::make_shared<platform::FakeSystemInfo>();
    s.processes = std::make_shared<platform::FakeProcessSource>();
    s.processControl = std::make_shared<QuietProcessControl>();
    s.workspace = std::make_shared<QuietWorkspace>();
    s.cacheCleaner = std::make_shared<QuietCacheCleaner>();
    s.commandRunner = [](const QString&, const QStringList&) { return QString(); };
    const QString file = settingsFile();
    // Captures the path, not the fixture, so the factory can be called without the object; the
    // folder itself still goes with the fixture.
    s.settings = [file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
    return s;
}

std::unique_ptr<TelemetryStore> StoreFixture::settledStore(StoreServices services)
{
    auto store = std::make_unique<TelemetryStore>(std::move(services));
    TelemetryStoreTestAccess access(*store);
    // Timers stop first, so no tick can start another pass while drain() waits.
    access.stopTimers();
    access.drain();
    return store;
}
