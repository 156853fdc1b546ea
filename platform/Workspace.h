#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>

#include <functional>

namespace platform {

/// A running desktop application (one per process that owns windows).
struct RunningApplication
{
    QString displayName;
    bool active = false;
    qint32 pid = 0;
    /// Opaque data of the implementation (for example the application's windows).
    QVariant handle;
};

/**
 * @brief The desktop: frontmost and running applications, polite quit requests, opening things.
 *
 * frontmostApplicationName() and runningApplications() are called on the main thread.
 * requestQuit() and quitApplicationOfProcess() may be called from any thread.
 */
class Workspace
{
public:
    virtual ~Workspace() = default;

    /// Display name of the frontmost application, or "" when there is none.
    virtual QString frontmostApplicationName() = 0;
    /// The running applications in the desktop's order; empty without a desktop.
    virtual QList<RunningApplication> runningApplications() = 0;
    /// Asks the application to quit (closes its windows); true when the request was sent.
    virtual bool requestQuit(const RunningApplication& application) = 0;
    /// Asks the application that owns process pid to quit; true when a request was sent.
    virtual bool quitApplicationOfProcess(qint32 pid) = 0;
    /// Opens a file, folder or URL with the user's default handler; true when handed over.
    virtual bool open(const QUrl& url) = 0;
    /// Opens url as open() does and reports, once, on the calling thread's event loop, whether a
    /// handler really took it (not only whether the request left), without blocking the caller.
    virtual void openThen(const QUrl& url, std::function<void(bool opened)> done) { done(open(url)); }
};

} // namespace platform
