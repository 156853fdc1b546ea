#pragma once

#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <functional>

namespace platform {

/// A desktop set up by the test: its front application and running applications, which of them
/// refuse to quit, and whether opening (trash:/// in particular) is accepted. Records the quit
/// requests and everything opened; notes a read off the main thread.
class FakeWorkspace : public Workspace
{
public:
    QString frontName;
    QList<RunningApplication> apps;
    QSet<QString> refusing; // applications that refuse to quit
    bool acceptOpen = true;
    bool acceptTrashScheme = true;
    std::function<void()> onFrontRead;
    std::function<void(qint32)> onQuitProcess;

    mutable QMutex mutex;
    QStringList quitRequests;
    QList<qint32> quitProcesses;
    QList<QUrl> opened;
    int runningReads = 0;
    bool readOffMainThread = false;

    QString frontmostApplicationName() override
    {
        noteThread();
        if (onFrontRead)
            onFrontRead();
        return frontName;
    }
    QList<RunningApplication> runningApplications() override
    {
        noteThread();
        QMutexLocker lock(&mutex);
        ++runningReads;
        return apps;
    }
    bool requestQuit(const RunningApplication& app) override
    {
        QMutexLocker lock(&mutex);
        quitRequests << app.displayName;
        return !refusing.contains(app.displayName);
    }
    bool quitApplicationOfProcess(qint32 pid) override
    {
        {
            QMutexLocker lock(&mutex);
            quitProcesses << pid;
        }
        if (onQuitProcess)
            onQuitProcess(pid);
        return true;
    }
    bool open(const QUrl& url) override
    {
        QMutexLocker lock(&mutex);
        opened.append(url);
        return acceptOpen && (url.scheme() != QLatin1String("trash") || acceptTrashScheme);
    }

    static RunningApplication app(const QString& name, bool active = false, qint32 pid = 0)
    {
        RunningApplication a;
        a.displayName = name;
        a.active = active;
        a.pid = pid;
        return a;
    }

private:
    void noteThread()
    {
        const QCoreApplication* application = QCoreApplication::instance();
        if (application && QThread::currentThread() != application->thread()) {
            QMutexLocker lock(&mutex);
            readOffMainThread = true;
        }
    }
};

} // namespace platform
