#pragma once

#include "AppDelegate.h"
#include "StoreFixture.h"

#include "agent/icon/IconThemeRenderer.h"
#include "platform/fake/FakeWorkspace.h"

#include <QDBusConnection>
#include <QDir>
#include <QList>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <memory>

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

// Services for a delegate under test: the store's fakes (fakeStoreServices) with the given
// workspace, which records what the shell opens, and the real icon; recorded views, the test
// session's bus, no program started, the test's own home and trash, and whatever the test adds.
inline ShellServices testServices(const std::shared_ptr<platform::FakeWorkspace>& workspace,
    const std::shared_ptr<RecordedViews>& views, const QString& settingsFile)
{
    ShellServices services;
    services.store = fakeStoreServices(settingsFile);
    services.store.workspace = workspace;
    services.store.frameRenderer = IconThemeRenderer::frameRenderer();
    services.bus = QDBusConnection::sessionBus();
    services.launchImage = &IconThemeRenderer::previewIcon;
    services.homePath = QDir::homePath();
    services.trashFilesPath
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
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
