// zelvora-snapshot: the agent's figures as JSON with the machine's counters and sensors, once (the
// store's second pass, its processor load and process figures both measured over the second since
// the first) or, with --stream, one line per 3-second pass (the first measured over half a second).
#include "LinuxServices.h"
#include "SnapshotJson.h"
#include "TelemetryStore.h"

#include "platform/HeadlessWorkspace.h"
#include "platform/ProgramStart.h"
#include "platform/linux/LinuxHostCounters.h"
#include "platform/linux/LinuxProcessSource.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// the one-off reading's processor and process figures are measured over this long
constexpr int oneShotIntervalMs = 1000;

int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

const char usage[] = "Uso: zelvora-snapshot [--stream]\n"
                     "\n"
                     "Escribe las cifras del agente de Zel Vora como un objeto JSON (procesador, memoria,\n"
                     "disco, batería, papelera, red, procesos) y termina.\n"
                     "\n"
                     "Opciones:\n"
                     "  --stream    un objeto por línea, uno en cada pasada de 3 segundos, hasta que se\n"
                     "              cierre la salida o llegue SIGTERM o SIGINT\n"
                     "  -h, --help  muestra esta ayuda y termina\n"
                     "  --version   muestra la versión y termina\n";

// The reading end of a pipe the program that started us holds the other end of (its descriptor in
// ZELVORA_LIFELINE_FD): when that end closes, whatever way our parent ended, the stream ends too.
// -1 when there is none. The variable is taken out, so that the tools we run do not see it.
int takeLifeline()
{
    const QByteArray value = qgetenv("ZELVORA_LIFELINE_FD");
    ::unsetenv("ZELVORA_LIFELINE_FD");
    bool ok = false;
    const int fd = value.toInt(&ok);
    struct stat info
    {
    };
    if (!ok || fd < 3 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool writeLine(const QByteArray& line)
{
    return std::fwrite(line.constData(), 1, size_t(line.size()), stdout) == size_t(line.size())
        && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = ProgramStart::arguments(argc, argv);
    if (const std::optional<int> answered
        = ProgramStart::answerQuestions(arguments, usage, QStringLiteral("zelvora-snapshot")))
        return *answered;
    const bool stream = arguments.contains(QStringLiteral("--stream"));
    for (const QString& argument : arguments) {
        if (argument != QLatin1String("--stream")) {
            ProgramStart::printError(QStringLiteral("zelvora-snapshot: opción desconocida: %1").arg(argument));
            ProgramStart::printError(QStringLiteral("Uso: zelvora-snapshot [--stream] (--help para la ayuda)"));
            return 2;
        }
    }
    const int lifeline = takeLifeline();
    QCoreApplication app(argc, argv);

    // a reader that goes away ends the stream instead of killing the program mid-write
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return 1;
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    // the lifeline becomes readable only when its other end closes (nobody writes it): whoever
    // read our lines is gone, so there is nothing to finish, not even a pass under way
    std::unique_ptr<QSocketNotifier> lifelineNotifier;
    if (lifeline >= 0) {
        lifelineNotifier = std::make_unique<QSocketNotifier>(lifeline, QSocketNotifier::Read);
        QObject::connect(lifelineNotifier.get(), &QSocketNotifier::activated, &app, [] { ::_exit(0); });
    }

    int exitCode = 0;
    StoreServices services = linuxStoreServices();
    // no desktop and no icon
    services.workspace = std::make_shared<platform::HeadlessWorkspace>();
    services.frameRenderer = [](WidgetTheme, bool, int) { return QVariantList {}; };
    // a one-off reading has no earlier pass to lean on: its first pass only starts the interval
    // (no wait for the processes), and the second, a second later, measures the processor and the
    // processes over the same time; a stream's first line comes sooner (its reader waits for it)
    // and the next passes correct it
    services.processes = std::make_shared<platform::LinuxProcessSource>(QStringLiteral("/proc"),
        std::make_shared<platform::AppEntryIndex>(),
        stream ? platform::LinuxProcessSource::defaultShortestInterval : 0.0);
    TelemetryStore store(std::move(services));
    platform::LinuxHostCounters hostCounters;
    int passes = 0;
    // every published pass sends a title: that is the moment the snapshot is complete
    store.onTitleUpdate = [&](const QString&) {
        if (!stream && ++passes == 1) {
            QTimer::singleShot(oneShotIntervalMs, &store, [&store] { store.refresh(); });
            return;
        }
        if (!writeLine(snapshotJson(store.snap(), sampleHostFigures(hostCounters)))) {
            exitCode = 1;
            QCoreApplication::quit();
            return;
        }
        if (!stream)
            QCoreApplication::quit();
    };
    const int result = app.exec();
    return exitCode ? exitCode : result;
}
