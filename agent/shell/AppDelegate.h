#pragma once

#include "FloatingPanel.h"
#include "Popover.h"
#include "PopoverPlacement.h"
#include "ShellOverview.h"

#include "agent/telemetry/TelemetryStore.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DashboardLauncher;
class StatusItem;
class QWidget;

// The five actions a panel view is built with.
struct WidgetCallbacks
{
    std::function<void()> onOpenMainApp;
    std::function<void()> onTogglePin;
    std::function<void()> onClosePopover;
    std::function<void()> onOpenTrash;
    std::function<void()> onQuit;
};

// What the shell takes from outside, every member required but dashboardCandidates: a delegate
// built with one left empty refuses to start (std::invalid_argument naming it). ZelVoraMenu's
// main() composes the real ones (desktopShellServices()), the tests their fakes.
struct ShellServices
{
    // the store's services, the desktop (workspace) and the icon (frameRenderer) included
    StoreServices store;
    // the bus the status item lives on
    std::optional<QDBusConnection> bus;
    // builds one panel view
    std::function<QWidget*(TelemetryStore* store, const WidgetCallbacks& callbacks)> panelView;
    // the status item's image before the animation runs
    std::function<QIcon(WidgetTheme theme, bool colored)> launchImage;
    // where the dashboard app may be, in order (defaultDashboardCandidates() when empty)
    QStringList dashboardCandidates;
    // starts a program detached, without a shell
    std::function<bool(const QString& program)> startDetached;
    // the home folder with the port file
    QString homePath;
    // the trash's files folder, opened when trash:/// is refused
    QString trashFilesPath;
    // what the screens offer now: monitors, panels, pointer (AppDelegate::desktopNow on a desktop)
    std::function<PopoverPlacement::Desktop()> desktop;
    // how long after the start a session that shows the icon nowhere is told so (negative: never)
    int noTrayNoticeDelayMs = 10000;
};

// The names of the members of services that are empty ("store.NAME" for the store's).
QStringList missingServices(const ShellServices& services);

// The agent's application delegate: owns the one store, the status item and the two hosts of the
// panel view (the popover and the pinned floating panel), and opens the dashboard.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    static inline const QString launchTitle = QStringLiteral(" ...");

    // Throws std::invalid_argument when a service is missing (missingServices()).
    explicit AppDelegate(ShellServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Called once the event loop runs: status item, store callbacks, popover, click monitor.
    void applicationDidFinishLaunching();
    // A new panel view on the shared store with the five actions.
    QWidget* makeWidgetView();
    // The status item's action; clickPoint is where a status notifier host was clicked.
    void togglePopover(std::optional<QPoint> clickPoint = std::nullopt);
    // Opens the panel for a user on the keyboard (a desktop shortcut, the item's menu): the
    // popover, or the pinned panel while pinned, comes up with the keyboard and its first control
    // focused; Escape closes the popover and the keyboard goes back where it was. Asked before
    // the launch has made the popover, it opens once the launch is done.
    void openPanelWithKeyboard();
    // The panel's pin button.
    void toggleFloatingPanel();
    // The panel's open button: the dashboard app, else its page in the browser, else nothing.
    void openZelVora();
    // The panel's close button.
    void closeAction();
    // The panel's trash button.
    void openTrash();
    // Closes the popover only (the outside-click monitor's action; the pinned panel stays).
    void closePopover();

    // A point a status notifier host gave with Activate, SecondaryActivate or ContextMenu (in the
    // display's pixels); kept for the activations that come without one when it can be where the
    // icon is (see PopoverPlacement). (0, 0) means none.
    void noteHostPoint(const QPoint& point);
    std::optional<QPoint> lastHostPoint() const { return m_lastHostPoint; }
    // Where the last popover hung from and why, in the display's pixels.
    std::optional<PopoverPlacement::Anchor> lastAnchor() const { return m_lastAnchor; }

    TelemetryStore* store() const { return m_store; }
    StatusItem* statusItem() const { return m_statusItem; }
    Popover* popover() const { return m_popover; }
    FloatingPanel* floatingPanel() const { return m_floatingPanel; }
    ShellOverview* shellOverview() const { return m_overview; }
    bool hasGlobalClickMonitor() const { return m_globalClickMonitor != nullptr; }
    const std::shared_ptr<platform::Workspace>& workspace() const { return m_workspace; }

    // Opening the dashboard (DashboardLauncher's).
    // The default places of the dashboard app, in the order they are tried.
    static QStringList defaultDashboardCandidates();
    // The first candidate that ends with "ZelVora" and is an executable file.
    static std::optional<QString> findDashboardApp(const QStringList& candidates);
    // "http://127.0.0.1:" followed by the trimmed port file, when it forms a loopback address.
    static std::optional<QUrl> dashboardPageUrl(const QString& homePath);
    // The dashboard app's own output: zel-vora-app.log beside the server's log, which the dashboard
    // app empties at each server start ($XDG_STATE_HOME/zel-vora, else ~/.local/state/zel-vora).
    static QString dashboardAppLogPath(const QString& stateHome, const QString& homePath);
    // Starts program detached in a session of its own, its input from /dev/null and its output
    // and errors appended to logPath (/dev/null when that cannot be written); a log grown past
    // 1 MiB is moved to logPath.old first.
    static bool startDetachedLogged(const QString& program, const QString& logPath);
    // The platform the agent asks Qt for, or empty for Qt's own choice: in a Wayland session with
    // XWayland ("xcb;wayland": the popover and the pinned panel need X11 placement, the compositor
    // would place them itself), unless the user chose one with QT_QPA_PLATFORM or -platform.
    static QByteArray preferredPlatform(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
        const QByteArray& display, const QStringList& arguments);

    // The screens' geometries, for clampToScreens.
    static QList<QRect> screenRects();
    // What the screens offer now: Qt's screens in the display's pixels, and on X11 the dock
    // windows, their struts, the work area and the pointer.
    static PopoverPlacement::Desktop desktopNow();

private:
    void installGlobalClickMonitor();
    // before quitting: the popover and the panel window out of sight
    void hideWindows();
    // closes and forgets the pinned panel, and clears isPinned
    void unpin();
    PopoverPlacement::Desktop currentDesktop() const;
    PopoverPlacement::Anchor popoverAnchor(const PopoverPlacement::Desktop& desktop, std::optional<QPoint> clickPoint);
    void togglePopover(std::optional<QPoint> clickPoint, bool withKeyboard);
    // the last step of opening, once nothing of the desktop stands in front of the popover
    void openPopoverAt(const QRect& anchor, const QRect& available, bool withKeyboard);

    ShellServices m_services;
    std::shared_ptr<platform::Workspace> m_workspace;
    std::unique_ptr<DashboardLauncher> m_launcher;
    TelemetryStore* m_store = nullptr;
    StatusItem* m_statusItem = nullptr;
    QPointer<Popover> m_popover;
    // the pinned panel while pinned; the one window it is, kept hidden in between
    QPointer<FloatingPanel> m_floatingPanel;
    QPointer<FloatingPanel> m_panelWindow;
    ShellOverview* m_overview = nullptr;
    QObject* m_globalClickMonitor = nullptr;
    std::optional<QPoint> m_lastHostPoint;
    // the last anchor that came from where the icon really is (a believable point, the pointer on
    // a panel, the tray icon), in the display's pixels
    std::optional<QRect> m_goodAnchor;
    std::optional<PopoverPlacement::Anchor> m_lastAnchor;
    // openPanelWithKeyboard() came before applicationDidFinishLaunching()
    bool m_openPanelWhenLaunched = false;
};
