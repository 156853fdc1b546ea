/*
 * Builds the fake installation that the dashboard tests run against and reads back what the fake
 * server left there. installFakeServer() puts the script and its settings side by side, and the
 * records are later read from the folder of the same script path, so servers installed in
 * different folders keep separate records.
 */
#include "DashboardTestSupport.h"

#include "TestHttpServer.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first; a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// waitpid collects our own ended child, which as a zombie would still answer signal 0. For a
// process that is not our child it fails and kill decides: any error but ESRCH, such as EPERM,
// means the pid exists.
bool processRuns(pid_t pid)
{
    if (waitpid(pid, nullptr, WNOHANG) == pid)
        return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

FakeLayout::FakeLayout()
{
    QDir().mkpath(home());
    QDir().mkpath(binDir());
    QDir().mkpath(stateHome());
}

bool FakeLayout::installFakeServer(const QString& scriptPath, const QJsonObject& config) const
{
    const QByteArray script = readFile(qEnvironmentVariable("ZV_SOURCE_DIR") + "/tests/dashboard/data/fake_server.py");
    if (script.isEmpty() || !writeFile(scriptPath, script))
        return false;
    const QString folder = QFileInfo(scriptPath).absolutePath();
    return writeFile(folder + "/fake-config.json", QJsonDocument(config).toJson());
}

void FakeLayout::writePortFile(const QByteArray& content) const
{
    writeFile(portFile(), content);
}

DashboardEnvironment FakeLayout::environment() const
{
    DashboardEnvironment env;
    env.homePath = home();
    env.applicationDirPath = binDir();
    env.pythonCandidates = DashboardEnvironment::productPythonCandidates(home());
    env.environment = QProcessEnvironment::systemEnvironment();
    env.environment.insert("HOME", home());
    env.environment.insert("XDG_STATE_HOME", stateHome());
    env.defaultPort = TestHttpServer::freePort();
    return env;
}

// Empty until the record file holds a complete JSON object, so callers can poll it.
QJsonObject FakeLayout::startRecord(const QString& scriptPath)
{
    return QJsonDocument::fromJson(readFile(QFileInfo(scriptPath).absolutePath() + "/started.json")).object();
}

QByteArray FakeLayout::signalRecord(const QString& scriptPath)
{
    return readFile(QFileInfo(scriptPath).absolutePath() + "/signals.txt");
}
