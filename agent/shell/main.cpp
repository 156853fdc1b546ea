#include "AppDelegate.h"
#include "DesktopColorScheme.h"

#include "agent/panel/PanelStyle.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    // the fixed name sets exist before anything else runs
    static_cast<void>(SAFE_HELPER_NAMES.size());
    static_cast<void>(PROTECTED_APPS.size());

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelVoraMenu"));
    app.setOrganizationName(QStringLiteral("ZelVora"));
    app.setDesktopFileName(QStringLiteral("zelvora-menu"));
    // a tray agent: no main window, and closing the pinned panel must not end it
    app.setQuitOnLastWindowClosed(false);
    // the status icon's colour may follow the theme's palette, which the next step replaces
    DesktopColorScheme::noteThemePalette(app.palette());
    // Fusion and the dark palette everywhere, tooltips included, whatever the desktop's theme
    PanelStyle::applyDarkAppearance(app);

    AppDelegate delegate;
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
