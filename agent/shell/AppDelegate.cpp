#include "AppDelegate.h"

#include "DashboardLauncher.h"
#include "FloatingPanel.h"
#include "NoTrayNotice.h"
#include "PanelKeyboard.h"
#include "Popover.h"
#include "ShellAccessibility.h"
#include "StatusItem.h"
#include "StatusNotifierItem.h"

#include "agent/panel/PanelAccessibility.h"
#include "platform/linux/SwayIpc.h"
#include "platform/linux/X11PanelGeometry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStringDecoder>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// Sees, through the popover's pointer grab, every press outside it (in other applications too)
// and closes the popover. It never touches the pinned panel.
class GlobalClickMonitor : public QObject
{
public:
    GlobalClickMonitor(AppDelegate* delegate, Popover* popover)
        : QObject(popover)
        , m_delegate(delegate)
        , m_popover(popover)
    {
        popover->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_popover || event->type() != QEvent::MouseButtonPress)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_popover->rect().contains(mouse->position().toPoint()))
            return false;
        if (!m_delegate || !m_popover->isShown())
            return false;
        // (a right click on the item asks for its menu, never for the popover)
        if (mouse->button() != Qt::RightButton)
            m_popover->noteOutsideClick(mouse->globalPosition().toPoint());
        m_delegate->closePopover();
        return true;
    }

private:
    QPointer<AppDelegate> m_delegate;
    Popover* m_popover;
};

// The keyboard of a host of the panel, made the first time it is needed.
PanelKeyboard* keyboardOf(QWidget* host, QWidget* view)
{
    if (auto* keyboard = host->findChild<PanelKeyboard*>(QString(), Qt::FindDirectChildrenOnly))
        return keyboard;
    return new PanelKeyboard(host, view);
}

} // namespace

QStringList missingServices(const ShellServices& services)
{
    QStringList missing;
    for (const QString& name : missingServices(services.store))
        missing.append(QStringLiteral("store.") + name);
    const std::pair<bool, const char*> members[] = {
        { services.bus.has_value(), "bus" },
        { bool(services.panelView), "panelView" },
        { bool(services.launchImage), "launchImage" },
        { bool(services.startDetached), "startDetached" },
        { !services.homePath.isEmpty(), "homePath" },
        { !services.trashFilesPath.isEmpty(), "trashFilesPath" },
        { bool(services.desktop), "desktop" },
    };
    for (const auto& [present, name] : members) {
        if (!present)
            missing.append(QLatin1String(name));
    }
    return missing;
}

namespace {

ShellServices requireAll(ShellServices services)
{
    const QStringList missing = missingServices(services);
    if (!missing.isEmpty())
        throw std::invalid_argument(
            "AppDelegate: missing services: " + missing.join(QStringLiteral(", ")).toStdString());
    return services;
}

} // namespace

AppDelegate::AppDelegate(ShellServices services, QObject* parent)
    : QObject(parent)
    , m_services(requireAll(std::move(services)))
    , m_workspace(m_services.store.workspace)
{
    // before a screen reader first asks for the application
    ShellAccessibility::install();
    PanelAccessibility::install();
    m_launcher = std::make_unique<DashboardLauncher>(
        m_services.dashboardCandidates, m_services.startDetached, m_services.homePath, m_workspace);
    // the store starts sampling and animating as soon as it exists
    m_store = new TelemetryStore(m_services.store, this);
}

AppDelegate::~AppDelegate()
{
    delete m_popover;
    delete m_panelWindow;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // the status item, with the theme's still and " ..." until the first pass
    m_statusItem = new StatusItem(*m_services.bus, this);
    if (m_services.launchImage)
        m_statusItem->setImage(m_services.launchImage(m_store->selectedTheme(), m_store->coloredIcon()));
    m_statusItem->setTitle(launchTitle);
    m_statusItem->setPinned(m_store->isPinned());
    m_statusItem->noTrayNotice()->arm(m_services.noTrayNoticeDelayMs);
    QPointer<AppDelegate> self(this);
    connect(m_statusItem, &StatusItem::activated, this, [self](std::optional<QPoint> point) {
        if (!self)
            return;
        // hosts that do not know where the item is send (0, 0)
        if (point && point->isNull())
            point.reset();
        self->togglePopover(point);
    });
    if (StatusNotifierItem* notifier = m_statusItem->notifierItem()) {
        connect(notifier, &StatusNotifierItem::hostPointGiven, this, [self](const QPoint& point) {
            if (self)
                self->noteHostPoint(point);
        });
    }
    connect(m_statusItem, &StatusItem::openPanelRequested, this, [self] {
        if (self)
            self->openPanelWithKeyboard();
    });
    connect(m_statusItem, &StatusItem::openDashboardRequested, this, [self] {
        if (self)
            self->openZelVora();
    });
    connect(m_statusItem, &StatusItem::togglePinRequested, this, [self] {
        if (self)
            self->toggleFloatingPanel();
    });
    connect(m_statusItem, &StatusItem::quitRequested, this, [self] {
        if (self)
            self->hideWindows();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    connect(m_store, &TelemetryStore::changed, m_statusItem, [self] {
        if (self && self->m_statusItem)
            self->m_statusItem->setPinned(self->m_store->isPinned());
    });

    // the store's two callbacks
    m_store->onIconUpdate = [self](const QVariant& image) {
        if (!self || !self->m_statusItem)
            return;
        self->m_statusItem->setImage(image.value<QIcon>());
    };
    m_store->onTitleUpdate = [self](const QString& title) {
        if (!self || !self->m_statusItem)
            return;
        self->m_statusItem->setTitle(title);
    };

    // the popover, then the monitor of clicks outside it
    m_popover = new Popover(makeWidgetView());
    keyboardOf(m_popover, m_popover->view());
    installGlobalClickMonitor();
    // GNOME Shell's overview, which would hide the popover
    m_overview = new ShellOverview(*m_services.bus, this);

    if (std::exchange(m_openPanelWhenLaunched, false))
        openPanelWithKeyboard();
}

void AppDelegate::installGlobalClickMonitor()
{
    if (!m_popover)
        return;
    m_globalClickMonitor = new GlobalClickMonitor(this, m_popover);
    // on X11 the presses outside come as raw events, and still reach what was clicked
    QPointer<AppDelegate> self(this);
    connect(m_popover, &Popover::pressedOutside, this, [self](const QPoint& pos, Qt::MouseButton button) {
        if (!self || !self->m_popover || !self->m_popover->isShown())
            return;
        // only a press that can activate the item is one the item may report next
        if (button != Qt::RightButton)
            self->m_popover->noteOutsideClick(pos);
        self->closePopover();
    });
}

QWidget* AppDelegate::makeWidgetView()
{
    QPointer<AppDelegate> self(this);
    WidgetCallbacks callbacks;
    callbacks.onOpenMainApp = [self] {
        if (self)
            self->openZelVora();
    };
    callbacks.onTogglePin = [self] {
        if (self)
            self->toggleFloatingPanel();
    };
    callbacks.onClosePopover = [self] {
        if (self)
            self->closeAction();
    };
    callbacks.onOpenTrash = [self] {
        if (self)
            self->openTrash();
    };
    callbacks.onQuit = [self] {
        if (self)
            self->hideWindows();
        QCoreApplication::quit();
    };
    return m_services.panelView(m_store, callbacks);
}

QList<QRect> AppDelegate::screenRects()
{
    QList<QRect> rects;
    for (const QScreen* screen : QGuiApplication::screens())
        rects.append(screen->geometry());
    return rects;
}

PopoverPlacement::Desktop AppDelegate::desktopNow()
{
    PopoverPlacement::Desktop desktop;
    const QScreen* primary = QGuiApplication::primaryScreen();
    // Qt keeps a screen's origin in the display's pixels and divides its size by the scale
    QList<PopoverPlacement::ToolkitScreen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append({ screen->geometry(), screen->devicePixelRatio(), screen == primary });
    desktop.monitors = PopoverPlacement::monitorsOf(screens, QRect());
    QRect all;
    for (const PopoverPlacement::Monitor& monitor : std::as_const(desktop.monitors))
        all |= monitor.native;
    desktop.root = all;
    if (const auto panels = platform::x11::readPanelGeometry()) {
        desktop.root = panels->root;
        desktop.monitors = PopoverPlacement::monitorsOf(screens, panels->root);
        for (const platform::x11::DockWindow& window : panels->docks) {
            PopoverPlacement::Dock dock { window.frame, std::nullopt };
            dock.strut = PopoverPlacement::Strut::fromValues(
                window.strutPartial.isEmpty() ? window.strut : window.strutPartial, panels->root);
            desktop.docks.append(dock);
        }
        desktop.netWorkArea = panels->workArea;
        desktop.pointer = panels->pointer;
        // in a sway session its bars are Wayland surfaces: sway says what they leave
        desktop.compositorAreas = platform::sway::usableAreas();
    } else if (const QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
        for (const PopoverPlacement::Monitor& monitor : std::as_const(desktop.monitors)) {
            if (monitor.logical == screen->geometry())
                desktop.pointer = PopoverPlacement::toNative(monitor, QCursor::pos());
        }
    }
    return desktop;
}

PopoverPlacement::Desktop AppDelegate::currentDesktop() const
{
    return m_services.desktop();
}

void AppDelegate::noteHostPoint(const QPoint& point)
{
    if (point.isNull())
        return;
    // a point relative to an applet or an icon, or in a scaled panel's own coordinates, is not
    // kept: "Abrir panel" would open where the icon is not
    const PopoverPlacement::Desktop desktop = currentDesktop();
    if (!PopoverPlacement::isBelievable(desktop, point))
        return;
    m_lastHostPoint = point;
    m_goodAnchor = QRect(point, point);
}

PopoverPlacement::Anchor AppDelegate::popoverAnchor(
    const PopoverPlacement::Desktop& desktop, std::optional<QPoint> clickPoint)
{
    // the XEmbed icon's place on the screen
    std::optional<QRect> icon;
    if (const QRect geometry = m_statusItem ? m_statusItem->iconGeometry() : QRect();
        geometry.isValid() && !geometry.isEmpty())
        icon = geometry;
    const PopoverPlacement::Anchor anchor = PopoverPlacement::chooseAnchor(desktop, clickPoint, icon, m_goodAnchor);
    switch (anchor.source) {
    case PopoverPlacement::Source::HostPoint:
        m_lastHostPoint = anchor.rect.topLeft();
        m_goodAnchor = anchor.rect;
        break;
    case PopoverPlacement::Source::Pointer:
    case PopoverPlacement::Source::Icon:
        m_goodAnchor = anchor.rect;
        break;
    default:
        break;
    }
    m_lastAnchor = anchor;
    return anchor;
}

void AppDelegate::togglePopover(std::optional<QPoint> clickPoint)
{
    togglePopover(clickPoint, false);
}

void AppDelegate::openPanelWithKeyboard()
{
    // pinned: the panel comes forward and takes the keyboard
    if (m_floatingPanel && m_floatingPanel->isVisible()) {
        m_floatingPanel->bringToFront();
        keyboardOf(m_floatingPanel, m_floatingPanel->view())->take();
        return;
    }
    if (!m_popover) {
        m_openPanelWhenLaunched = true;
        return;
    }
    // already open (by a click): it takes the keyboard where it is
    if (m_popover->isShown()) {
        keyboardOf(m_popover, m_popover->view())->take();
        return;
    }
    togglePopover(std::nullopt, true);
}

void AppDelegate::togglePopover(std::optional<QPoint> clickPoint, bool withKeyboard)
{
    // 1. while pinned, a click on the item only brings the panel forward (also out of a minimise),
    // leaving the keyboard where it is
    if (m_floatingPanel && m_floatingPanel->isVisible()) {
        QPointer<FloatingPanel> panel(m_floatingPanel);
        keyboardOf(panel, panel->view())->bringForward([panel] {
            if (panel)
                panel->bringToFront();
        });
        return;
    }
    // 2. no item, nothing to hang from
    if (!m_statusItem || !m_popover)
        return;
    // 3. an open popover closes
    if (m_popover->isShown()) {
        closePopover();
        return;
    }
    // any program on the bus may send any point: it is believed only where it can be the icon's
    const PopoverPlacement::Desktop desktop = currentDesktop();
    const PopoverPlacement::Anchor chosen = popoverAnchor(desktop, clickPoint);
    const auto placed = PopoverPlacement::inToolkitCoordinates(desktop, chosen.rect);
    const QRect anchor = placed ? placed->anchor : chosen.rect;
    const QRect available = placed ? placed->available : QRect();
    // the outside click that just closed the popover on the item itself arrives here too
    if (m_popover->wasJustClosedAt(anchor, QCursor::pos()))
        return;
    // 4. otherwise it opens below the item and takes the agent to the front; GNOME Shell's
    // overview would cover it and keep the pointer, so the overview goes first (at once, without
    // a call, where there is no overview)
    if (!m_overview) {
        openPopoverAt(anchor, available, withKeyboard);
        return;
    }
    QPointer<AppDelegate> self(this);
    m_overview->leaveThen([self, anchor, available, withKeyboard] {
        if (self)
            self->openPopoverAt(anchor, available, withKeyboard);
    });
}

void AppDelegate::openPopoverAt(const QRect& anchor, const QRect& available, bool withKeyboard)
{
    // the state may have changed while the overview went: pinned meanwhile, or already open
    if (!m_popover || m_popover->isShown() || (m_floatingPanel && m_floatingPanel->isVisible()))
        return;
    m_popover->showRelativeTo(anchor, available.isValid() ? std::optional<QRect>(available) : std::nullopt);
    if (withKeyboard)
        keyboardOf(m_popover, m_popover->view())->take();
}

void AppDelegate::closePopover()
{
    if (m_popover)
        m_popover->closePopover();
}

void AppDelegate::toggleFloatingPanel()
{
    // 1. unpinning
    if (m_floatingPanel && m_floatingPanel->isVisible()) {
        unpin();
        return;
    }
    // 2.–3. (pinned from a popover on the keyboard, the panel takes the keyboard on)
    const bool byKeyboard = m_popover && keyboardOf(m_popover, m_popover->view())->holdsKeyboard();
    closePopover();
    m_store->setIsPinned(true);
    // 4.–5. the one panel window of the agent's life, made at the first pinning and shown again
    // at each later one (a window made and destroyed per pinning is noise in window managers'
    // logs, kwin's among them)
    if (!m_panelWindow) {
        m_panelWindow = new FloatingPanel(makeWidgetView());
        m_panelWindow->setWindowIcon(FloatingPanel::windowIconFor(m_store->selectedTheme()));
        // a close from the title bar unpins, as the panel's own close action does
        QPointer<AppDelegate> self(this);
        connect(m_panelWindow, &FloatingPanel::closed, this, [self] {
            if (self && self->m_floatingPanel)
                self->unpin();
        });
    }
    FloatingPanel* panel = m_panelWindow;
    // 6. the top-right corner of the main screen's work area
    const PopoverPlacement::Desktop desktop = currentDesktop();
    if (const auto primary = PopoverPlacement::primaryMonitor(desktop))
        panel->move(FloatingPanel::originFor(PopoverPlacement::availableOf(desktop, *primary)));
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->move(FloatingPanel::originFor(screen->availableGeometry()));
    // 7.–8.
    m_floatingPanel = panel;
    panel->showPinned();
    if (byKeyboard)
        keyboardOf(panel, panel->view())->take();
}

void AppDelegate::hideWindows()
{
    // the windows hide rather than close (see Popover, FloatingPanel); hidden, they do not hold up
    // a toolkit that closes the visible windows before it quits
    if (m_popover)
        m_popover->hide();
    if (m_panelWindow)
        m_panelWindow->hide();
}

void AppDelegate::closeAction()
{
    closePopover();
    if (m_floatingPanel && m_floatingPanel->isVisible())
        unpin();
}

void AppDelegate::unpin()
{
    // forgotten first: hiding the window may report back here
    FloatingPanel* panel = m_floatingPanel;
    m_floatingPanel = nullptr;
    if (panel && panel->isVisible())
        panel->hide();
    m_store->setIsPinned(false);
}

void AppDelegate::openTrash()
{
    if (!m_workspace)
        return;
    // the opener reports later whether anything knew trash:/// (plain window-manager sessions
    // have no handler for it); the panel does not wait for it
    std::weak_ptr<platform::Workspace> workspace = m_workspace;
    const QString filesFolder = m_services.trashFilesPath;
    m_workspace->openThen(QUrl(QStringLiteral("trash:///")), [workspace, filesFolder](bool opened) {
        const std::shared_ptr<platform::Workspace> desktop = workspace.lock();
        if (opened || !desktop)
            return;
        // no handler for the trash: its files folder in the file manager
        QDir().mkpath(filesFolder);
        desktop->openThen(QUrl::fromLocalFile(filesFolder), [](bool) {});
    });
}

QStringList AppDelegate::defaultDashboardCandidates()
{
    return DashboardLauncher::defaultCandidates();
}

std::optional<QString> AppDelegate::findDashboardApp(const QStringList& candidates)
{
    return DashboardLauncher::findApp(candidates);
}

std::optional<QUrl> AppDelegate::dashboardPageUrl(const QString& homePath)
{
    return DashboardLauncher::pageUrl(homePath);
}

QString AppDelegate::dashboardAppLogPath(const QString& stateHome, const QString& homePath)
{
    return DashboardLauncher::appLogPath(stateHome, homePath);
}

bool AppDelegate::startDetachedLogged(const QString& program, const QString& logPath)
{
    return DashboardLauncher::startDetachedLogged(program, logPath);
}

QByteArray AppDelegate::preferredPlatform(const QByteArray& qpaPlatform, const QByteArray& waylandDisplay,
    const QByteArray& display, const QStringList& arguments)
{
    if (!qpaPlatform.isEmpty())
        return {};
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument.startsWith(QLatin1String("-platform=")) || argument.startsWith(QLatin1String("--platform=")))
            return {};
    }
    if (waylandDisplay.isEmpty() || display.isEmpty())
        return {};
    // XWayland first; should it not answer, the compositor's own platform rather than no agent
    return QByteArrayLiteral("xcb;wayland");
}

void AppDelegate::openZelVora()
{
    m_launcher->open();
}
