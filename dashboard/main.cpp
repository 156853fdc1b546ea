#include "DashboardEnvironment.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "WebEngineSetup.h"
#include "ZelVoraDelegate.h"
#include "platform/ProductIcon.h"
#include "platform/ProgramStart.h"

#include <QApplication>
#include <QProcessEnvironment>

namespace {

const char usage[] = "Uso: ZelVora\n"
                     "\n"
                     "Panel de Zel Vora: se asegura de que el servidor del panel corre en 127.0.0.1\n"
                     "(arranca backend/server.py con Python 3 si no responde ninguno) y muestra su página\n"
                     "en una ventana. Otro arranque trae al frente la ventana abierta. Al salir detiene el\n"
                     "servidor que arrancó.\n"
                     "\n"
                     "Opciones:\n"
                     "  -h, --help  muestra esta ayuda y termina\n"
                     "  --version   muestra la versión y termina\n";

} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = ProgramStart::arguments(argc, argv);
    // questions about the program are answered without a display, a server or a web engine
    if (const std::optional<int> answered = ProgramStart::answerQuestions(arguments, usage, QStringLiteral("ZelVora")))
        return *answered;
    if (const std::optional<QString> problem = ProgramStart::displayProblem(arguments)) {
        ProgramStart::printError(QStringLiteral("ZelVora: ") + *problem);
        return 1;
    }

    // The server gets the environment we were started with, not what we set for the web engine.
    const QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
    WebEngineSetup::prepareApplication();
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("ZelVora"));
    QApplication::setApplicationName(QStringLiteral("ZelVora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.zelvora.zelvora"));
    QGuiApplication::setWindowIcon(ProductIcon::windowIcon());

    // A second start brings the running dashboard to the front and ends.
    SingleInstance instance(SingleInstance::defaultDirectory());
    if (instance.claim() == SingleInstance::Role::Secondary)
        return 0;

    WebEngineSetup::chooseCompositing();
    TerminationSignals termination;
    ZelVoraDelegate delegate(DashboardEnvironment::system(inherited));
    QObject::connect(
        &termination, &TerminationSignals::terminationRequested, &delegate, &ZelVoraDelegate::requestTermination);
    delegate.install(application);
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &ZelVoraDelegate::bringToFront);
    delegate.applicationDidFinishLaunching();
    // a termination signal during start-up: no event loop runs yet, so quit() alone would be lost
    if (delegate.terminationRequested()) {
        delegate.applicationWillTerminate();
        return 0;
    }
    return application.exec();
}
