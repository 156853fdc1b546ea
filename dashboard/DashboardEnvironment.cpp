/*
 * Gathers the real surroundings of the process into one value and derives file locations from it.
 * system() fills the fields once; the path methods then only join strings from those fields, so an
 * instance holding other folders yields other paths. None of them checks that a path exists or
 * creates it.
 */
#include "DashboardEnvironment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

DashboardEnvironment DashboardEnvironment::system(const QProcessEnvironment& inherited)
{
    DashboardEnvironment env;
    env.homePath = QDir::homePath();
    env.applicationDirPath = QCoreApplication::applicationDirPath();
    env.pythonCandidates = productPythonCandidates(env.homePath);
    env.environment = inherited;
    env.openExternalUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return env;
}

QStringList DashboardEnvironment::productPythonCandidates(const QString& homePath)
{
    return {
        QStringLiteral("/opt/homebrew/bin/python3"),
        QStringLiteral("/usr/local/bin/python3"),
        homePath + QStringLiteral("/.pyenv/shims/python3"),
        QStringLiteral("/usr/bin/python3"),
    };
}

QString DashboardEnvironment::portFilePath() const
{
    return homePath + QStringLiteral("/.zel-vora.port");
}

QString DashboardEnvironment::logFilePath() const
{
    // The XDG base directory rules ignore relative values.
    QString stateHome = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome))
        stateHome = homePath + QStringLiteral("/.local/state");
    // A trailing slash in the variable does no harm: "/var/state/" first gives
    // "/var/state//zel-vora/zel-vora.log", and cleanPath reduces the double slash to one.
    return QDir::cleanPath(stateHome + QStringLiteral("/zel-vora/zel-vora.log"));
}

QString DashboardEnvironment::resourcePath() const
{
    // Executables sit in PREFIX/bin (or <build>/bin), shared files in PREFIX/share/zel-vora.
    return QDir::cleanPath(applicationDirPath + QStringLiteral("/../share/zel-vora"));
}
