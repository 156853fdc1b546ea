#include "AppDelegate.h"

#include "FloatingPanel.h"
#include "Popover.h"
#include "StatusItem.h"

#include "platform/PortFile.h"
#include "platform/linux/X11Workspace.h"

#include "agent/icon/IconThemeRenderer.h"
#include "agent/panel/WidgetContentView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

const QString dashboardName = QStringLiteral("ZelVora");
const QString portFileName = QStringLiteral(".zel-vora.port");
const QString pagePrefix = QStringLiteral("http://127.0.0.1:");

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
        m_popover->noteOutsideClick(mouse->globalPosition().toPoint());
        m_delegate->closePopover();
        return true;
    }

private:
    QPointer<AppDelegate> m_delegate;
    Popover* m_popover;
};

} // namespace

AppDelegate::AppDelegate(ShellServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.store.workspace)
        m_services.store.workspace = std::make_shared<platform::X11Workspace>();
    m_workspace = m_services.store.workspace;
    if (!m_services.store.frameRenderer)
        m_services.store.frameRenderer = IconThemeRenderer::frameRenderer();
    if (!m_services.launchImage)
        m_services.launchImage = &IconThemeRenderer::previewIcon;
    if (!m_services.panelView) {
        m_services.panelView = [](TelemetryStore* store, const WidgetCallbacks& callbacks) -> QWidget* {
            return new WidgetContentView(store, callbacks.onOpenMainApp, callbacks.onTogglePin,
                callbacks.onClosePopover, callbacks.onOpenTrash, callbacks.onQuit);
        };
    }
    if (!m_services.startDetached)
        m_services.startDetached = [](const QString& program) { return QProcess::startDetached(program, {}); };
    if (m_services.homePath.isEmpty())
        m_services.homePath = QDir::homePath();
    if (m_services.trashFilesPath.isEmpty())
        m_services.trashFilesPath
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");

    // the store starts sampling and animating as soon as it exists
    m_store = new TelemetryStore(m_services.store, this);
}

AppDelegate::~AppDelegate()
{
    delete m_popover;
    delete m_floatingPanel;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // the status item, with the theme's still and " ..." until the first pass
    m_statusItem = new StatusItem(m_services.bus.value_or(QDBusConnection::sessionBus()), this);
    if (m_services.launchImage)
        m_statusItem->setImage(m_services.launchImage(m_store->selectedTheme(), m_store->coloredIcon()));
    m_statusItem->setTitle(launchTitle);
    m_statusItem->setPinned(m_store->isPinned());
    QPointer<AppDelegate> self(this);
    connect(m_statusItem, &StatusItem::activated, this, [self](std::optional<QPoint> point) {
        if (self)
            self->togglePopover(point);
    });
    connect(m_statusItem, &StatusItem::openPanelRequested, this, [self] {
        if (self && !(self->m_popover && self->m_popover->isShown()))
            self->togglePopover(std::nullopt);
    });
    connect(m_statusItem, &StatusItem::openDashboardRequested, this, [self] {
        if (self)
            self->openZelVora();
    });
    connect(m_statusItem, &StatusItem::togglePinRequested, this, [self] {
        if (self)
            self->toggleFloatingPanel();
    });
    connect(m_statusItem, &StatusItem::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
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
    installGlobalClickMonitor();
}

void AppDelegate::installGlobalClickMonitor()
{
    if (!m_popover)
        return;
    m_globalClickMonitor = new GlobalClickMonitor(this, m_popover);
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
    callbacks.onQuit = [] { QCoreApplication::quit(); };
    return m_services.panelView(m_store, callbacks);
}

QRect AppDelegate::popoverAnchor(std::optional<QPoint> clickPoint) const
{
    if (clickPoint)
        return QRect(*clickPoint, QSize(1, 1));
    const QRect icon = m_statusItem ? m_statusItem->iconGeometry() : QRect();
    if (icon.isValid() && !icon.isEmpty())
        return icon;
    return QRect(QCursor::pos(), QSize(1, 1));
}

void AppDelegate::togglePopover(std::optional<QPoint> clickPoint)
{
    // 1. while pinned, a click on the item only brings the panel forward
    if (m_floatingPanel && m_floatingPanel->isVisible()) {
        m_floatingPanel->raise();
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
    const QRect anchor = popoverAnchor(clickPoint);
    // the outside click that just closed the popover on the item itself arrives here too
    if (m_popover->wasJustClosedAt(anchor))
        return;
    // 4. otherwise it opens below the item and takes the agent to the front
    m_popover->showRelativeTo(anchor);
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
        m_floatingPanel->close();
        m_floatingPanel->deleteLater();
        m_floatingPanel = nullptr;
        m_store->setIsPinned(false);
        return;
    }
    // 2.–3.
    closePopover();
    m_store->setIsPinned(true);
    // 4.–5. a new panel with a new view; a panel hidden by its own title bar is replaced
    auto* panel = new FloatingPanel(makeWidgetView());
    // 6. the top-right corner of the main screen's available area
    if (QScreen* screen = QGuiApplication::primaryScreen())
        panel->move(FloatingPanel::originFor(screen->availableGeometry()));
    // 7.
    panel->showPinned();
    // 8.
    if (m_floatingPanel)
        m_floatingPanel->deleteLater();
    m_floatingPanel = panel;
}

void AppDelegate::closeAction()
{
    closePopover();
    if (m_floatingPanel && m_floatingPanel->isVisible()) {
        m_floatingPanel->close();
        m_floatingPanel->deleteLater();
        m_floatingPanel = nullptr;
        m_store->setIsPinned(false);
    }
}

void AppDelegate::openTrash()
{
    if (!m_workspace)
        return;
    if (m_workspace->open(QUrl(QStringLiteral("trash:///"))))
        return;
    // no handler for the trash: its files folder in the file manager
    QDir().mkpath(m_services.trashFilesPath);
    m_workspace->open(QUrl::fromLocalFile(m_services.trashFilesPath));
}

QStringList AppDelegate::defaultDashboardCandidates()
{
    return {
        QStringLiteral(ZV_INSTALL_BINDIR "/") + dashboardName,
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + dashboardName,
        QStringLiteral(ZV_BUILD_BINDIR "/") + dashboardName,
    };
}

std::optional<QString> AppDelegate::findDashboardApp(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        if (!candidate.endsWith(dashboardName, Qt::CaseSensitive))
            continue;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QUrl> AppDelegate::dashboardPageUrl(const QString& homePath)
{
    // the port file is read by the rule the dashboard app and the server share
    const std::optional<int> port = PortFile::read(QDir(homePath).filePath(portFileName));
    if (!port)
        return std::nullopt;
    return QUrl(pagePrefix + QString::number(*port));
}

void AppDelegate::openZelVora()
{
    const QStringList candidates
        = m_services.dashboardCandidates.isEmpty() ? defaultDashboardCandidates() : m_services.dashboardCandidates;
    if (const auto app = findDashboardApp(candidates)) {
        // the dashboard app is single-instance: a second start brings the first one forward
        m_services.startDetached(*app);
        return;
    }
    if (const auto url = dashboardPageUrl(m_services.homePath); url && m_workspace)
        m_workspace->open(*url);
}
