#include "StatusItem.h"

#include "DBusMenuExporter.h"
#include "DesktopColorScheme.h"
#include "NoTrayNotice.h"
#include "SdBusConnection.h"
#include "StatusNotifierItem.h"
#include "TrayIconWindow.h"

#include "platform/linux/X11WindowHints.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// A watcher that restarts drops its name for a moment; the tray icon waits this long before
// standing in, so a restart does not flash a second icon into an XEmbed tray.
constexpr int fallbackDelayMs = 1500;

// Any program on the bus may send any point: it is brought onto a screen before Qt places the
// menu there (Qt's placement adds sizes to it).
QPoint onAScreen(const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->geometry();
    return { std::clamp(point.x(), area.left(), area.right()), std::clamp(point.y(), area.top(), area.bottom()) };
}

} // namespace

StatusItem::StatusItem(QDBusConnection bus, QObject* parent)
    : QObject(parent)
{
    // the item is served from a connection of its own (sd-bus on this loop); none where the bus
    // the shell was given is not connected
    std::shared_ptr<SdBusConnection> itemBus = bus.isConnected() ? SdBusConnection::session() : nullptr;
    m_scheme = new DesktopColorScheme(bus, this);
    m_notice = new NoTrayNotice(bus, this);
    m_notice->setIconShownCheck([this] { return isIconShown(); });
    m_raster.setMaskColor(m_scheme->maskColor());
    connect(m_scheme, &DesktopColorScheme::maskColorChanged, this, [this](const QColor& color) {
        m_raster.setMaskColor(color);
        if (!m_image.isNull())
            setImage(m_image);
    });
    // a lost connection (the daemon dropped it or restarted) is made again, and the item with it
    const bool session = itemBus != nullptr;
    m_notifier = new StatusNotifierItem(std::move(itemBus), this,
        session ? std::function<std::shared_ptr<SdBusConnection>()>(&SdBusConnection::session) : nullptr);
    connect(m_notifier, &StatusNotifierItem::activated, this, [this](const QPoint& point) { emit activated(point); });
    // a middle click does what a click does; a host without a menu of its own gets ours
    connect(m_notifier, &StatusNotifierItem::secondaryActivated, this,
        [this](const QPoint& point) { emit activated(point); });
    connect(m_notifier, &StatusNotifierItem::contextMenuRequested, this,
        [this](const QPoint& point) { trayMenu()->popup(onAScreen(point)); });
    connect(m_notifier->menu(), &DBusMenuExporter::entryTriggered, this, &StatusItem::triggerEntry);

    m_fallbackDelay = new QTimer(this);
    m_fallbackDelay->setSingleShot(true);
    m_fallbackDelay->setInterval(fallbackDelayMs);
    connect(m_fallbackDelay, &QTimer::timeout, this, &StatusItem::updateTrayVisibility);
    connect(m_notifier, &StatusNotifierItem::watcherPresenceChanged, this, [this](bool present) {
        if (present)
            updateTrayVisibility();
        else
            m_fallbackDelay->start();
        noteIconShown();
    });
    connect(m_notifier, &StatusNotifierItem::registrationFinished, this, &StatusItem::noteIconShown);
    // the tray icon of our own, where X11 is; a tray that goes away gets the same grace
    m_embedded = TrayIconWindow::create(this);
    if (m_embedded) {
        connect(m_embedded, &TrayIconWindow::managerPresenceChanged, this, [this](bool present) {
            if (present)
                updateTrayVisibility();
            else
                m_fallbackDelay->start();
        });
        connect(m_embedded, &TrayIconWindow::dockedChanged, this, &StatusItem::noteIconShown);
        connect(m_embedded, &TrayIconWindow::leftClicked, this, [this] { emit activated(std::nullopt); });
        connect(m_embedded, &TrayIconWindow::rightClicked, this, [this](const QPoint& pos) { trayMenu()->popup(pos); });
    }
    updateTrayVisibility();
}

StatusItem::~StatusItem()
{
    delete m_trayMenu;
}

bool StatusItem::usesStatusNotifier() const
{
    return m_notifier->isExported() && m_notifier->isWatcherPresent();
}

bool StatusItem::isIconShown() const
{
    // Qt's tray icon counts only where a tray exists to show it
    return usesStatusNotifier() || (m_embedded && m_embedded->isDocked())
        || (m_tray && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
}

void StatusItem::noteIconShown()
{
    if (isIconShown())
        m_notice->iconShown();
}

bool StatusItem::isTrayIconVisible() const
{
    return (m_tray && m_tray->isVisible()) || (m_embedded && m_embedded->isDocked());
}

void StatusItem::updateTrayVisibility()
{
    const bool wasEmbedded = m_useEmbedded;
    m_trayWanted = !usesStatusNotifier();
    // decided here only, so a tray that restarts keeps the frames until the grace time is over
    m_useEmbedded = m_trayWanted && m_embedded && m_embedded->isManagerPresent();
    const bool embedded = m_useEmbedded;
    if (m_embedded) {
        m_embedded->setWanted(embedded);
        if (embedded) {
            m_embedded->setImage(m_image);
            m_embedded->setTitle(m_title);
        }
    }
    // the status notifier item is not fed while the tray window shows the frames
    if (wasEmbedded && !embedded)
        m_notifier->setIconPixmaps(m_raster.frame(m_image).pixmaps);
    if (!m_trayWanted || embedded) {
        if (m_tray)
            m_tray->hide();
        return;
    }
    if (!m_image.isNull())
        showTray();
}

void StatusItem::triggerEntry(qint32 id)
{
    switch (id) {
    case DBusMenuExporter::OpenPanel:
        emit openPanelRequested();
        break;
    case DBusMenuExporter::OpenDashboard:
        emit openDashboardRequested();
        break;
    case DBusMenuExporter::TogglePin:
        emit togglePinRequested();
        break;
    case DBusMenuExporter::Quit:
        emit quitRequested();
        break;
    default:
        break;
    }
}

QMenu* StatusItem::trayMenu()
{
    if (!m_trayMenu) {
        // the entries of the menu on the bus, in its order and with its labels
        m_trayMenu = new QMenu;
        for (const qint32 id : DBusMenuExporter::entryIds()) {
            if (id == DBusMenuExporter::Root)
                continue;
            if (id == DBusMenuExporter::Separator) {
                m_trayMenu->addSeparator();
                continue;
            }
            QAction* action
                = m_trayMenu->addAction(DBusMenuExporter::label(id, m_pinned), this, [this, id] { triggerEntry(id); });
            if (id == DBusMenuExporter::TogglePin)
                action->setObjectName(QStringLiteral("pinAction"));
        }
        setPinned(m_pinned);
    }
    return m_trayMenu;
}

void StatusItem::showTray()
{
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit activated(std::nullopt);
        });
        m_tray->setContextMenu(trayMenu());
    }
    m_tray->setIcon(m_raster.trayIcon(m_image));
    m_tray->setToolTip(trayToolTip(m_title));
    m_tray->show();
}

QString StatusItem::trayToolTip(const QString& title)
{
    // the name, then the figures, as status notifier hosts show their tool tip's title and text
    const QString figures = title.trimmed();
    if (figures.isEmpty())
        return StatusNotifierItem::productName;
    return StatusNotifierItem::productName + QLatin1Char('\n') + figures;
}

void StatusItem::setImage(const QIcon& icon)
{
    m_image = icon;
    if (m_useEmbedded) {
        m_embedded->setImage(icon);
        return;
    }
    m_notifier->setIconPixmaps(m_raster.frame(icon).pixmaps);
    if (m_tray && m_tray->isVisible())
        m_tray->setIcon(m_raster.trayIcon(icon));
    else if (m_trayWanted && !icon.isNull())
        showTray();
}

void StatusItem::setTitle(const QString& title)
{
    // most passes repeat the title; the tray's tool tip is left alone then
    if (title == m_title && !m_title.isNull())
        return;
    m_title = title;
    m_notifier->setTitle(title);
    if (m_embedded)
        m_embedded->setTitle(title);
    if (m_tray)
        m_tray->setToolTip(trayToolTip(title));
}

void StatusItem::setPinned(bool pinned)
{
    m_pinned = pinned;
    m_notifier->menu()->setPinned(pinned);
    if (m_trayMenu) {
        if (auto* pin = m_trayMenu->findChild<QAction*>(QStringLiteral("pinAction")))
            pin->setText(DBusMenuExporter::label(DBusMenuExporter::TogglePin, pinned));
    }
}

QRect StatusItem::iconGeometry() const
{
    if (m_embedded && m_embedded->isDocked())
        return m_embedded->geometry();
    if (!isTrayIconVisible())
        return {};
    QRect geometry = m_tray->geometry();
    // Qt reports an embedded icon's place inside the tray window; the popover needs the screen's
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() != QLatin1String("QSystemTrayIconSysWindow") || !window->isVisible())
            continue;
        if (const auto onScreen = platform::x11::rootPosition(window->winId()))
            geometry.moveTopLeft(*onScreen);
        break;
    }
    return geometry;
}
