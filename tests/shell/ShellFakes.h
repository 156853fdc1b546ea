#pragma once

#include "AppDelegate.h"

#include "platform/Workspace.h"

#include <QList>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <memory>

// Records what the shell asks the desktop to open; trash:/// is accepted unless refused.
class RecordingWorkspace : public platform::Workspace
{
public:
    QList<QUrl> opened;
    bool acceptTrashScheme = true;

    QString frontmostApplicationName() override { return {}; }
    QList<platform::RunningApplication> runningApplications() override { return {}; }
    bool requestQuit(const platform::RunningApplication&) override { return false; }
    bool quitApplicationOfProcess(qint32) override { return false; }
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return url.scheme() != QLatin1String("trash") || acceptTrashScheme;
    }
};

// Stands in for the widget panel: keeps the callbacks each host's view was built with.
struct RecordedViews
{
    QList<QPointer<QWidget>> views;
    QList<WidgetCallbacks> callbacks;
};

// Services for a delegate under test: a recording workspace, recorded views, settings in a
// temporary file, and whatever the test adds.
inline ShellServices testServices(const std::shared_ptr<RecordingWorkspace>& workspace,
    const std::shared_ptr<RecordedViews>& views, const QString& settingsFile)
{
    ShellServices services;
    services.store.workspace = workspace;
    services.store.settings
        = [settingsFile] { return std::make_unique<QSettings>(settingsFile, QSettings::IniFormat); };
    services.panelView = [views](TelemetryStore*, const WidgetCallbacks& callbacks) -> QWidget* {
        auto* view = new QWidget;
        view->setObjectName(QStringLiteral("recordedView"));
        view->setFixedSize(Popover::contentSize);
        views->views.append(view);
        views->callbacks.append(callbacks);
        return view;
    };
    services.startDetached = [](const QString&) { return true; };
    return services;
}
