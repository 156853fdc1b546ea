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

// The screens as they are, with a panel along the top and another along the bottom of the primary
// screen, where a host's tray sits (points on them are believed, as a real panel's are), and the
// pointer where the display has it.
constexpr int testPanelHeight = 26;
inline PopoverPlacement::Desktop withTestPanels()
{
    PopoverPlacement::Desktop desktop = AppDelegate::desktopNow();
    if (const auto primary = PopoverPlacement::primaryMonitor(desktop)) {
        const QRect m = primary->native;
        desktop.docks.append({ QRect(m.left(), m.top(), m.width(), testPanelHeight), std::nullopt });
        desktop.docks.append(
            { QRect(m.left(), m.bottom() - testPanelHeight + 1, m.width(), testPanelHeight), std::nullopt });
    }
    return desktop;
}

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
    services.desktop = &withTestPanels;
    // no desktop notification from tests that are not about it
    services.noTrayNoticeDelayMs = -1;
    return services;
}
