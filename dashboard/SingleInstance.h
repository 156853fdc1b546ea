#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

/**
 * One dashboard app per user. The first instance holds a lock file and listens on a local socket
 * in the user's runtime folder; a later start finds the lock taken, asks the first one to come to
 * the front and ends.
 */
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role
    {
        Primary, ///< this is the only instance; activationRequested reports later starts
        Secondary, ///< another instance runs and was asked to come to the front
        Unavailable, ///< no private folder or socket could be used: run without the guarantee
    };

    explicit SingleInstance(QString directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// $XDG_RUNTIME_DIR/zel-vora, else a folder of this user's own in the temporary folder.
    static QString defaultDirectory();

    Role claim();
    QString socketPath() const;

signals:
    void activationRequested();

private:
    bool ensurePrivateDirectory() const;
    bool askPrimaryToActivate() const;
    void acceptConnections();

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
