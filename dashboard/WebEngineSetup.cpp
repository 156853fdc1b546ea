#include "WebEngineSetup.h"

#include <QCoreApplication>

#include <unistd.h>

namespace WebEngineSetup {

QByteArray chromiumSwitches()
{
    // The window is always dark; pages asking prefers-color-scheme get the same answer.
    return QByteArrayLiteral("--force-dark-mode");
}

void prepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains(chromiumSwitches()))
        flags = (flags + ' ' + chromiumSwitches()).trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // Our users are not root; CI and containers are, and Chromium will not start its sandbox there.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace WebEngineSetup
