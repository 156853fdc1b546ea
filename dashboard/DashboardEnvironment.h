#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

/**
 * Everything the dashboard app takes from its surroundings: where the user's files are, where the
 * program is installed, which interpreters to try, the environment handed to the server and how a
 * URL reaches the default browser. The program always runs with system(); tests build their own to
 * point the app at a fixture layout, a free port and a fake browser.
 */
struct DashboardEnvironment
{
    /// The user's home folder: the port file, the pyenv shim and the default log folder live under it.
    QString homePath;
    /// The folder of the running executable; the server script is looked for relative to it.
    QString applicationDirPath;
    /// Interpreters tried in this order; the first executable file wins.
    QStringList pythonCandidates;
    /// Used when no candidate is executable, whether or not it exists.
    QString pythonFallback = QStringLiteral("/usr/bin/python3");
    /// The environment the server inherits (with PATH extended); also the source of XDG_STATE_HOME.
    QProcessEnvironment environment;
    /// The port the server is started on and tried after the announced one.
    int defaultPort = 8765;
    /// Hands a URL to the user's default handler (normally the web browser).
    std::function<void(const QUrl&)> openExternalUrl;
    /// A page load that has not finished after this long is stopped.
    int pageLoadTimeoutMs = 60'000;

    /// The real surroundings of this process. Needs the application object. inherited is the
    /// environment the program was started with (before it set anything for itself).
    static DashboardEnvironment system(const QProcessEnvironment& inherited);
    /// The product's interpreter candidates for a home folder, in the order they are tried.
    static QStringList productPythonCandidates(const QString& homePath);

    /// ~/.zel-vora.port
    QString portFilePath() const;
    /// $XDG_STATE_HOME/zel-vora/zel-vora.log, with ~/.local/state when XDG_STATE_HOME is unset or relative.
    QString logFilePath() const;
    /// The installed data folder (PREFIX/share/zel-vora beside PREFIX/bin, also in the build tree).
    QString resourcePath() const;
};
