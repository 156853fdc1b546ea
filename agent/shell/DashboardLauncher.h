#pragma once

#include "platform/Workspace.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Opening the dashboard from the agent: the dashboard app when one of the candidates is found
// (single-instance: a second start brings the first one forward), else its page in the browser at
// the port the port file names, else nothing (logged).
class DashboardLauncher
{
public:
    // candidates: where the dashboard app may be, in order (defaultCandidates() when empty).
    DashboardLauncher(QStringList candidates, std::function<bool(const QString& program)> startDetached,
        QString homePath, std::shared_ptr<platform::Workspace> workspace);

    void open();

    // The default places of the dashboard app, in the order they are tried.
    static QStringList defaultCandidates();
    // The first candidate that ends with "ZelVora" and is an executable file.
    static std::optional<QString> findApp(const QStringList& candidates);
    // "http://127.0.0.1:" followed by the trimmed port file, when it forms a loopback address.
    static std::optional<QUrl> pageUrl(const QString& homePath);
    // The dashboard app's own output: zel-vora-app.log beside the server's log, which the dashboard
    // app empties at each server start ($XDG_STATE_HOME/zel-vora, else ~/.local/state/zel-vora).
    static QString appLogPath(const QString& stateHome, const QString& homePath);
    // Starts program detached in a session of its own, its input from /dev/null and its output
    // and errors appended to logPath (/dev/null when that cannot be written); a log grown past
    // 1 MiB is moved to logPath.old first.
    static bool startDetachedLogged(const QString& program, const QString& logPath);

private:
    QStringList m_candidates;
    std::function<bool(const QString& program)> m_startDetached;
    QString m_homePath;
    std::shared_ptr<platform::Workspace> m_workspace;
};
