/*
 * Answers help and version questions from the command line, and finds out whether a graphical
 * display can be reached. The arguments become a Request, and the text asked for goes to stdout
 * with 0 as the result. For the display, the arguments, the environment and a preferred choice are
 * turned into a list of platform names, which are probed in order with short-lived connections
 * until one accepts; if none does, a line of Spanish text tells why. No state is kept between
 * calls.
 */
#include "platform/ProgramStart.h"

#include <QFile>

#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#ifndef ZV_VERSION
#error "ZV_VERSION must name the product's version"
#endif

namespace ProgramStart {

namespace {

QStringList splitPlatforms(const QString& value)
{
    QStringList platforms;
    // Blank entries are dropped: "wayland; xcb:a=b;" gives "wayland" and "xcb", while ";" alone
    // gives an empty list.
    for (const QString& entry : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // "xcb:option=value" keeps only the plugin's name
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (!name.isEmpty())
            platforms.append(name);
    }
    return platforms;
}

bool xServerAccepts(const QByteArray& display)
{
    if (display.isEmpty())
        return false;
    // xcb_connect hands back an object even when the connection fails, so the error has to be
    // asked for separately, and disconnecting frees the object in either case.
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return ok;
}

bool compositorAccepts(const QByteArray& waylandDisplay, const QByteArray& runtimeDir)
{
    if (waylandDisplay.isEmpty())
        return false;
    // an absolute name is the socket itself, a relative one lies in the runtime folder
    const QByteArray path
        = waylandDisplay.startsWith('/') ? waylandDisplay : runtimeDir + QByteArrayLiteral("/") + waylandDisplay;
    if (!waylandDisplay.startsWith('/') && runtimeDir.isEmpty())
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, so the zeroed array keeps at least one
    // terminating null after the copy; a longer one would be written past its end.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Nothing is sent: a successful connect is enough to tell a listening compositor from a socket
    // file left behind without one.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

QString version()
{
    return QStringLiteral(ZV_VERSION);
}

QString versionText(const QString& programName)
{
    return programName + QStringLiteral(" (Zel Vora) ") + version() + QLatin1Char('\n');
}

Request request(const QStringList& arguments)
{
    Request found = Request::Run;
    // Help returns at once and so wins wherever it stands, while version is only remembered:
    // "--version --help" gives Help. Unknown arguments are passed over.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return Request::Help;
        if (argument == QLatin1String("--version"))
            found = Request::Version;
    }
    return found;
}

QStringList arguments(int argc, char** argv)
{
    QStringList list;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

// A value means the question was answered and the text printed; nullopt means neither was asked
// and the program is to run.
std::optional<int> answerQuestions(const QStringList& arguments, const char* usage, const QString& programName)
{
    switch (request(arguments)) {
    case Request::Help:
        print(QString::fromUtf8(usage));
        return 0;
    case Request::Version:
        print(versionText(programName));
        return 0;
    case Request::Run:
        break;
    }
    return std::nullopt;
}

void print(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    // Flushed because stdout is fully buffered when it leads to a pipe or a file; the text is
    // handed on before the function returns.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printError(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QStringList platformsToTry(const QStringList& arguments, const QByteArray& qpaPlatform, const QByteArray& display,
    const QByteArray& waylandDisplay, const QByteArray& preferred)
{
    // the toolkit's own order: the argument, then the variable
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A trailing "-platform" has no value to take, so it falls through to the variable and the
        // later choices.
        if ((argument == QLatin1String("-platform") || argument == QLatin1String("--platform"))
            && i + 1 < arguments.size())
            return splitPlatforms(arguments[i + 1]);
        for (const QLatin1String prefix : { QLatin1String("-platform="), QLatin1String("--platform=") }) {
            if (argument.startsWith(prefix))
                return splitPlatforms(argument.mid(prefix.size()));
        }
    }
    if (!qpaPlatform.isEmpty())
        return splitPlatforms(QString::fromLocal8Bit(qpaPlatform));
    if (!preferred.isEmpty())
        return splitPlatforms(QString::fromLatin1(preferred));
    // without a choice the toolkit takes the session's: Wayland where a compositor is named, else X11
    QStringList platforms;
    if (!waylandDisplay.isEmpty())
        platforms.append(QStringLiteral("wayland"));
    // X11 also stands in when the session names neither display, so this path never returns an
    // empty list; displayProblem then finds both names empty and says so.
    if (!display.isEmpty() || platforms.isEmpty())
        platforms.append(QStringLiteral("xcb"));
    return platforms;
}

std::optional<QString> displayProblem(const QStringList& platforms, const QByteArray& display,
    const QByteArray& waylandDisplay, const QByteArray& runtimeDir)
{
    // These two record which kinds of display were probed, which decides how precise the message
    // can be.
    bool triedX11 = false;
    bool triedWayland = false;
    for (const QString& platform : platforms) {
        if (platform == QLatin1String("xcb")) {
            triedX11 = true;
            if (xServerAccepts(display))
                return std::nullopt;
        } else if (platform.startsWith(QLatin1String("wayland"))) {
            triedWayland = true;
            if (compositorAccepts(waylandDisplay, runtimeDir))
                return std::nullopt;
        } else {
            // Any other platform, "offscreen" for one, has no display to probe here, so reaching
            // it counts as no problem even after an earlier entry failed.
            return std::nullopt;
        }
    }
    if (display.isEmpty() && waylandDisplay.isEmpty())
        return QStringLiteral("no hay pantalla gráfica (DISPLAY y WAYLAND_DISPLAY no están definidas); "
                              "inícielo dentro de una sesión de escritorio");
    // A display is named only when its kind alone was tried; with "wayland" and "xcb" both
    // refused, the general message at the end is used.
    if (triedX11 && !display.isEmpty() && !triedWayland)
        return QStringLiteral("no se puede conectar con la pantalla %1").arg(QString::fromLocal8Bit(display));
    if (triedWayland && !waylandDisplay.isEmpty() && !triedX11)
        return QStringLiteral("no se puede conectar con la pantalla Wayland %1")
            .arg(QString::fromLocal8Bit(waylandDisplay));
    return QStringLiteral("no se puede conectar con ninguna pantalla gráfica");
}

std::optional<QString> displayProblem(const QStringList& arguments, const QByteArray& preferred)
{
    // the X11 platform also takes its display from a -display argument
    QByteArray display = qgetenv("DISPLAY");
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        // The loop goes on after a match, so the last -display wins, and one without a value after
        // it is ignored.
        if (arguments[i] == QLatin1String("-display") || arguments[i] == QLatin1String("--display"))
            display = arguments[i + 1].toLocal8Bit();
    }
    const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    return displayProblem(platformsToTry(arguments, qgetenv("QT_QPA_PLATFORM"), display, waylandDisplay, preferred),
        display, waylandDisplay, qgetenv("XDG_RUNTIME_DIR"));
}

} // namespace ProgramStart
