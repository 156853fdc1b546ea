#include "DashboardEnvironment.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "WebEngineSetup.h"
#include "ZelVoraDelegate.h"
#include "platform/ProductIcon.h"

#include <QApplication>
#include <QProcessEnvironment>

int main(int argc, char** argv)
{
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
