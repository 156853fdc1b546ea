#include "AppDelegate.h"

#include "agent/panel/PanelStyle.h"
#include "platform/ProductIcon.h"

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
    // the pinned panel's window icon
    app.setWindowIcon(ProductIcon::windowIcon());
    // a tray agent: no main window, and closing the pinned panel must not end it
    app.setQuitOnLastWindowClosed(false);
    // Fusion and the dark palette everywhere, tooltips included, whatever the desktop's theme
    PanelStyle::applyDarkAppearance(app);

    AppDelegate delegate;
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
