#include "AppDelegate.h"
#include "DesktopColorScheme.h"
#include "DesktopServices.h"

#include "agent/panel/PanelStyle.h"
#include "platform/ProductIcon.h"

#include <QApplication>
#include <QTimer>

#include <vector>

int main(int argc, char** argv)
{
    // the fixed name sets exist before anything else runs
    static_cast<void>(SAFE_HELPER_NAMES.size());
    static_cast<void>(PROTECTED_APPS.size());

    // in a Wayland session the agent goes through XWayland; the choice is an argument, not the
    // environment, so the dashboard app started from the agent makes its own
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QByteArray platform = AppDelegate::preferredPlatform(
        qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"), arguments);
    QByteArray platformOption("-platform");
    std::vector<char*> args(argv, argv + argc);
    if (!platform.isEmpty()) {
        args.push_back(platformOption.data());
        args.push_back(platform.data());
    }
    args.push_back(nullptr);
    int count = int(args.size()) - 1;

    // Qt's shared-memory image transfer waits for the X server on every repaint (a round trip per
    // animation step and per panel update); plain image requests cost the agent less. Qt reads the
    // variable when it connects, so it is taken back afterwards and programs the agent starts get
    // the environment as it was. A value the user set stays.
    const bool ownShmSetting = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownShmSetting)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(count, args.data());
    if (ownShmSetting)
        qunsetenv("QT_XCB_NO_MITSHM");
    app.setApplicationName(QStringLiteral("ZelVoraMenu"));
    app.setOrganizationName(QStringLiteral("ZelVora"));
    app.setDesktopFileName(QStringLiteral("io.github.zelvora.zelvora_menu"));
    // the pinned panel's window icon
    app.setWindowIcon(ProductIcon::windowIcon());
    // a tray agent: no main window, and closing the pinned panel must not end it
    app.setQuitOnLastWindowClosed(false);
    // the status icon's colour may follow the theme's palette, which the next step replaces
    DesktopColorScheme::noteThemePalette(app.palette());
    // Fusion and the dark palette everywhere, tooltips included, whatever the desktop's theme
    PanelStyle::applyDarkAppearance(app);

    AppDelegate delegate(desktopShellServices());
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
