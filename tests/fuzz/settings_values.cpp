// The agent's settings file: the values the store starts its icon with.
#include "FuzzSupport.h"

#include "agent/telemetry/TelemetryStore.h"

#include <QSettings>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fuzz::FixtureTree tree;
    tree.write(QStringLiteral("ZelVoraMenu.conf"), fuzz::bytes(data, size));
    const QSettings settings(tree.path(QStringLiteral("ZelVoraMenu.conf")), QSettings::IniFormat);
    const IconSettings icon = storedIconSettings(settings);
    WidgetThemes::label(icon.theme);
    return 0;
}
