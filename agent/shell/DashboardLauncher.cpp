#include "DashboardLauncher.h"

#include "platform/Logging.h"
#include "platform/PortFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString dashboardName = QStringLiteral("ZelVora");
const QString portFileName = QStringLiteral(".zel-vora.port");
const QString pagePrefix = QStringLiteral("http://127.0.0.1:");
const QString appLogName = QStringLiteral("zel-vora-app.log");
// past this the dashboard app's log starts afresh (the previous one is kept as .old)
constexpr qint64 appLogLimit = 1024 * 1024;

} // namespace

DashboardLauncher::DashboardLauncher(QStringList candidates, std::function<bool(const QString& program)> startDetached,
    QString homePath, std::shared_ptr<platform::Workspace> workspace)
    : m_candidates(std::move(candidates))
    , m_startDetached(std::move(startDetached))
    , m_homePath(std::move(homePath))
    , m_workspace(std::move(workspace))
{
}

void DashboardLauncher::open()
{
    const QStringList candidates = m_candidates.isEmpty() ? defaultCandidates() : m_candidates;
    if (const auto app = findApp(candidates)) {
        // the dashboard app is single-instance: a second start brings the first one forward
        if (!m_startDetached(*app))
            qCDebug(lcShell, "cannot start the dashboard app %s", qPrintable(*app));
        return;
    }
    qCDebug(lcShell, "no dashboard app among %s", qPrintable(candidates.join(QStringLiteral(", "))));
    if (const auto url = pageUrl(m_homePath); url && m_workspace) {
        if (!m_workspace->open(*url))
            qCDebug(lcShell, "the desktop did not open %s", qPrintable(url->toString()));
    } else {
        qCDebug(lcShell, "no dashboard page: no usable port file in %s", qPrintable(m_homePath));
    }
}

QStringList DashboardLauncher::defaultCandidates()
{
    // the copy beside the agent comes first: PREFIX/bin of the same install (wherever the install
    // was moved to) or the build tree's bin; then whatever ZelVora the PATH names
    QStringList candidates { QCoreApplication::applicationDirPath() + QLatin1Char('/') + dashboardName };
    if (const QString onPath = QStandardPaths::findExecutable(dashboardName); !onPath.isEmpty())
        candidates.append(onPath);
    return candidates;
}

std::optional<QString> DashboardLauncher::findApp(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        if (!candidate.endsWith(dashboardName, Qt::CaseSensitive))
            continue;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QUrl> DashboardLauncher::pageUrl(const QString& homePath)
{
    // the port file is read by the rule the dashboard app and the server share
    const std::optional<int> port = PortFile::read(QDir(homePath).filePath(portFileName));
    if (!port)
        return std::nullopt;
    return QUrl(pagePrefix + QString::number(*port));
}

QString DashboardLauncher::appLogPath(const QString& stateHome, const QString& homePath)
{
    // relative values are ignored, as the base directory rules say
    const QString base = !stateHome.isEmpty() && QDir::isAbsolutePath(stateHome)
        ? stateHome
        : homePath + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/zel-vora/") + appLogName);
}

bool DashboardLauncher::startDetachedLogged(const QString& program, const QString& logPath)
{
    QString output = QProcess::nullDevice();
    if (!logPath.isEmpty() && QDir().mkpath(QFileInfo(logPath).absolutePath())) {
        if (QFileInfo(logPath).size() > appLogLimit) {
            QFile::remove(logPath + QStringLiteral(".old"));
            QFile::rename(logPath, logPath + QStringLiteral(".old"));
        }
        QFile log(logPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append))
            output = logPath;
    }
    // QProcess detaches in a new session (setsid) and lets the grandchild run on its own
    QProcess process;
    process.setProgram(program);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(output, QIODevice::Append);
    return process.startDetached();
}
