#include "AgentInstance.h"
#include "AppDelegate.h"
#include "DesktopColorScheme.h"
#include "DesktopServices.h"

#include "agent/panel/PanelStyle.h"
#include "platform/ProductIcon.h"
#include "platform/ProgramStart.h"

#include <QApplication>
#include <QTimer>

#include <vector>

namespace {

const char usage[] = "Uso: ZelVoraMenu [--open-panel]\n"
                     "\n"
                     "Agente de Zel Vora en la bandeja del escritorio: un icono animado con la carga del\n"
                     "procesador y el disco libre; un clic abre el panel con las cifras del sistema.\n"
                     "Solo corre un agente por sesión: otro arranque abre el panel del que ya corre.\n"
                     "\n"
                     "Opciones:\n"
                     "  --open-panel  abre el panel del agente que corre (o arranca uno con el panel abierto)\n"
                     "  -h, --help    muestra esta ayuda y termina\n"
                     "  --version     muestra la versión y termina\n";

} // namespace

int main(int argc, char** argv)
{
    // the fixed name sets exist before anything else runs
    static_cast<void>(SAFE_HELPER_NAMES.size());
    static_cast<void>(PROTECTED_APPS.size());

    const QStringList arguments = ProgramStart::arguments(argc, argv);
    // questions about the program are answered without a display, a bus or a store
    if (const std::optional<int> answered
        = ProgramStart::answerQuestions(arguments, usage, QStringLiteral("ZelVoraMenu")))
        return *answered;
    const bool openPanel = arguments.contains(QStringLiteral("--open-panel"));

    // in a Wayland session the agent goes through XWayland; the choice is an argument, not the
    // environment, so the dashboard app started from the agent makes its own
    QByteArray platform = AppDelegate::preferredPlatform(
        qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"), arguments);
    // outside a graphical session (a text console, ssh, an autostart without a display) one line,
    // not the toolkit's abort
    if (const std::optional<QString> problem = ProgramStart::displayProblem(arguments, platform)) {
        ProgramStart::printError(QStringLiteral("ZelVoraMenu: ") + *problem);
        return 1;
    }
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

    // one agent per session: a second start has the first one open its panel, and ends
    AgentInstance instance;
    if (instance.claim() == AgentInstance::Role::Secondary)
        return 0;

    AppDelegate delegate(desktopShellServices());
    QObject::connect(&instance, &AgentInstance::openPanelRequested, &delegate, &AppDelegate::openPanelWithKeyboard);
    QTimer::singleShot(0, &delegate, [&delegate, openPanel] {
        delegate.applicationDidFinishLaunching();
        if (openPanel)
            delegate.openPanelWithKeyboard();
    });
    return app.exec();
}
