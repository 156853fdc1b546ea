#pragma once

#include "DashboardEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

/**
 * A fake installation for the dashboard app: a prefix with bin/, the two places of the server
 * script, a home folder and a state folder, all inside one temporary folder.
 */
class FakeLayout
{
public:
    FakeLayout();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString binDir() const { return root() + QStringLiteral("/prefix/bin"); }
    QString resourcesScript() const { return root() + QStringLiteral("/prefix/share/zel-vora/app/backend/server.py"); }
    QString besideScript() const { return root() + QStringLiteral("/prefix/backend/server.py"); }
    QString stateHome() const { return root() + QStringLiteral("/state"); }
    QString logFile() const { return stateHome() + QStringLiteral("/zel-vora/zel-vora.log"); }
    QString portFile() const { return home() + QStringLiteral("/.zel-vora.port"); }

    /// Copies the recording fake server to scriptPath; config goes to fake-config.json beside it.
    bool installFakeServer(const QString& scriptPath, const QJsonObject& config = {}) const;
    void writePortFile(const QByteArray& content) const;

    /// Surroundings pointing at this layout, with a free default port and the real interpreters.
    DashboardEnvironment environment() const;

    /// What the fake server recorded beside scriptPath.
    static QJsonObject startRecord(const QString& scriptPath);
    static QByteArray signalRecord(const QString& scriptPath);

private:
    QTemporaryDir m_dir;
};

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& content);
/// Whether pid still runs (a zombie child is reaped and counts as ended).
bool processRuns(pid_t pid);
