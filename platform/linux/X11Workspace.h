#pragma once

#include "DesktopEntries.h"

#include "platform/Workspace.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace platform {

// The desktop of an X11 session, read through EWMH: one running application per process that
// owns managed windows, named after its desktop entry. Without X11 it reports no applications.
class X11Workspace : public Workspace
{
public:
    // display: the X display to use ($DISPLAY when empty). applicationDirs: where desktop entries
    // live (the XDG application folders when empty). procRoot: where command lines are read.
    explicit X11Workspace(
        QByteArray display = {}, QStringList applicationDirs = {}, QString procRoot = QStringLiteral("/proc"));
    ~X11Workspace() override;
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    // True when connected to an X server.
    bool isConnected() const;

    QString frontmostApplicationName() override;
    QList<RunningApplication> runningApplications() override;
    bool requestQuit(const RunningApplication& application) override;
    bool quitApplicationOfProcess(qint32 pid) override;
    bool open(const QUrl& url) override;
    // Runs xdg-open on url in a session of its own and reports its exit status: xdg-open starts
    // at once and says only later whether any handler knew the address (exit 0) or not. Without
    // xdg-open, open()'s answer.
    void openThen(const QUrl& url, std::function<void(bool opened)> done) override;

private:
    struct Connection;
    struct WindowInfo;

    QList<WindowInfo> clientWindows();
    quint32 activeWindow();
    bool sendClose(quint32 window);
    QStringList commandLine(qint32 pid) const;

    std::mutex m_mutex;
    std::unique_ptr<Connection> m_x;
    QStringList m_applicationDirs;
    QString m_procRoot;
};

} // namespace platform
