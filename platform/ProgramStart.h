#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

/**
 * What every program of the product does before it builds its application object: answer --help
 * and --version without starting anything (no display, no bus, no server), and find out whether a
 * graphical program has a display to run on, so that it says so in one line instead of aborting
 * inside the toolkit.
 */
namespace ProgramStart {

/// The product's version, as the package has it ("0.1.0").
QString version();

/// The one-line version text: "NAME (Zel Vora) VERSION".
QString versionText(const QString& programName);

/// What the command line asks before anything starts.
enum class Request
{
    Run,
    Help,
    Version,
};
/// --help or -h wins over --version; anything else is the program's own (or the toolkit's) to read.
Request request(const QStringList& arguments);

/// The program's arguments without its name, as text.
QStringList arguments(int argc, char** argv);

/// Answers --help (with usage) or --version (as programName) on standard output; returns the exit
/// status when it answered, nothing when the program is to run.
std::optional<int> answerQuestions(const QStringList& arguments, const char* usage, const QString& programName);

/// Writes text to standard output and flushes it.
void print(const QString& text);
/// Writes one line to standard error.
void printError(const QString& line);

/// The platforms the toolkit will try, in order: the -platform argument, else QT_QPA_PLATFORM,
/// else what the session offers (xcb with DISPLAY, wayland with WAYLAND_DISPLAY). Each entry is a
/// plugin name without its options ("xcb", "wayland", "offscreen", …). preferred, when not empty,
/// is what the program itself asks for when the user chose nothing ("xcb;wayland").
QStringList platformsToTry(const QStringList& arguments, const QByteArray& qpaPlatform, const QByteArray& display,
    const QByteArray& waylandDisplay, const QByteArray& preferred = {});

/// Whether the toolkit can start on one of the platforms: an X server that accepts us for xcb, a
/// compositor's socket that accepts a connection for wayland; any other plugin (offscreen, vnc,
/// eglfs, …) is taken as able to start. Empty when it can, else the Spanish line that says why not.
std::optional<QString> displayProblem(const QStringList& platforms, const QByteArray& display,
    const QByteArray& waylandDisplay, const QByteArray& runtimeDir);

/// The same for this process: its arguments (without the program name) and its environment.
std::optional<QString> displayProblem(const QStringList& arguments, const QByteArray& preferred = {});

} // namespace ProgramStart
