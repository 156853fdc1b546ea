/*
 * Lets a lock file decide which process is the first instance and uses a local socket to pass
 * later starts on to it. claim() prepares the private folder, then tries the lock: the winner
 * listens on the socket, a loser connects and writes one line, which the winner turns into
 * activationRequested. Lock and socket both live in m_directory, so instances find each other only
 * when given the same folder. The lock is released when this object is destroyed, so it must live
 * as long as the claim should hold.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray activateMessage = "activate\n";

bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, so the peer cannot choose the uid compared here. A
    // failed query counts as a foreign user.
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent)
    , m_directory(std::move(directory))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/zel-vora");
    return QDir::tempPath() + QStringLiteral("/zel-vora-") + QString::number(geteuid());
}

QString SingleInstance::socketPath() const
{
    return m_directory + QStringLiteral("/dashboard.socket");
}

bool SingleInstance::ensurePrivateDirectory() const
{
    // Only the parent folders are made here. The last level is left to mkdir, which sets its mode
    // at creation and reports an existing entry as EEXIST.
    QDir().mkpath(QFileInfo(m_directory).absolutePath());
    const QByteArray path = QFile::encodeName(m_directory);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // In a shared temporary folder someone else may have made the folder first.
    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link in this place fails the directory test even
    // if it points to a folder of this user.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // The mask picks the group and other bits: 0755 leaves 0055, so the mode is reset to 0700,
    // while 0700 leaves 0 and needs no change.
    return (info.st_mode & 0077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

SingleInstance::Role SingleInstance::claim()
{
    if (!ensurePrivateDirectory())
        return Role::Unavailable;

    m_lock = std::make_unique<QLockFile>(m_directory + QStringLiteral("/dashboard.lock"));
    // A lock left by a crashed instance is detected by its dead pid, never by its age.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // LockFailedError means another process holds the lock; other errors, such as missing
        // permission, leave nobody to ask.
        if (m_lock->error() == QLockFile::LockFailedError)
            return askPrimaryToActivate() ? Role::Secondary : Role::Unavailable;
        return Role::Unavailable;
    }

    // Holding the lock, any socket file left behind is stale.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath()))
        return Role::Unavailable;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

bool SingleInstance::askPrimaryToActivate() const
{
    // The first instance listens right after taking the lock; give it a moment when both start together.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 3000) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // A refused connection can fail at once, so the pause below keeps the retries from
        // spinning.
        if (socket.waitForConnected(500)) {
            socket.write(activateMessage);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            // A stream may deliver the message in pieces; an incomplete line stays buffered until
            // the next readyRead.
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == activateMessage)
                emit activationRequested();
            socket->disconnectFromServer();
        });
    }
}
