// zelvora-snapshot: the agent's figures as JSON, once (the store's first pass, its process
// figures measured over a second since the store primed them) or, with --stream, one line per
// 3-second pass (the first measured over half a second).
#include "LinuxServices.h"
#include "SnapshotJson.h"
#include "TelemetryStore.h"

#include "platform/HeadlessWorkspace.h"
#include "platform/linux/LinuxProcessSource.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool writeLine(const QByteArray& line)
{
    return std::fwrite(line.constData(), 1, size_t(line.size()), stdout) == size_t(line.size())
        && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool stream = arguments.contains(QStringLiteral("--stream"));
    for (const QString& argument : arguments) {
        if (argument != QLatin1String("--stream")) {
            std::fprintf(stderr, "usage: zelvora-snapshot [--stream]\n");
            return 2;
        }
    }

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

    int exitCode = 0;
    StoreServices services = linuxStoreServices();
    // no desktop and no icon
    services.workspace = std::make_shared<platform::HeadlessWorkspace>();
    services.frameRenderer = [](WidgetTheme, bool, int) { return QVariantList {}; };
    // a one-off reading has no earlier pass to lean on: measure the processes over a full second;
    // a stream's first line comes sooner (its reader waits for it) and the next passes correct it
    services.processes = std::make_shared<platform::LinuxProcessSource>(QStringLiteral("/proc"),
        std::make_shared<platform::AppEntryIndex>(),
        stream ? platform::LinuxProcessSource::defaultShortestInterval : 1.0);
    TelemetryStore store(std::move(services));
    // every published pass sends a title: that is the moment the snapshot is complete
    store.onTitleUpdate = [&](const QString&) {
        if (!writeLine(snapshotJson(store.snap()))) {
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
