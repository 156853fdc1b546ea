#pragma once

#include "StatusIconRaster.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

class DesktopColorScheme;
class NoTrayNotice;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class StatusNotifierItem;
class TrayIconWindow;

// The agent's item in the desktop's panel: a status notifier item where a watcher exists, else an
// XEmbed tray icon of our own where X11 has a tray, else a QSystemTrayIcon with the title as its
// tool tip. Switches between them as watchers and trays come and go, so an agent started before
// the panel still ends up in it.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    explicit StatusItem(QDBusConnection bus, QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows one frame of the icon; frames are rasterised once and then looked up.
    void setImage(const QIcon& icon);
    void setTitle(const QString& title);
    // The pin entry of the menus follows the pinned state.
    void setPinned(bool pinned);

    QString title() const { return m_title; }
    QIcon image() const { return m_image; }
    // The tray icon's place on the screen while the XEmbed form is shown, else empty.
    QRect iconGeometry() const;
    bool usesStatusNotifier() const;
    bool isTrayIconVisible() const;
    // True while some host or tray shows the icon.
    bool isIconShown() const;
    // The notice for a session that shows the icon nowhere (armed by the delegate).
    NoTrayNotice* noTrayNotice() const { return m_notice; }

    // The XEmbed icon's tool tip: "Zel Vora" and, on a second line, the figures.
    static QString trayToolTip(const QString& title);

    StatusNotifierItem* notifierItem() const { return m_notifier; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    TrayIconWindow* embeddedIcon() const { return m_embedded; }
    bool usesEmbeddedIcon() const { return m_useEmbedded; }
    // The menu of the tray forms (built on first use).
    QMenu* trayMenu();
    const StatusIconRaster& raster() const { return m_raster; }

signals:
    // The primary click; the point where the host knows it (status notifier hosts).
    void activated(std::optional<QPoint> point);
    void openPanelRequested();
    void openDashboardRequested();
    void togglePinRequested();
    void quitRequested();

private:
    void updateTrayVisibility();
    void noteIconShown();
    void showTray();
    // an entry of either menu, chosen (ids of DBusMenuExporter)
    void triggerEntry(qint32 id);

    StatusIconRaster m_raster;
    DesktopColorScheme* m_scheme = nullptr;
    NoTrayNotice* m_notice = nullptr;
    StatusNotifierItem* m_notifier = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    TrayIconWindow* m_embedded = nullptr;
    QMenu* m_trayMenu = nullptr;
    QTimer* m_fallbackDelay = nullptr;
    QString m_title;
    QIcon m_image;
    bool m_pinned = false;
    // the tray icon stands in for the status notifier item (shown once there is an image)
    bool m_trayWanted = false;
    // the tray window of our own stands in (an X11 tray manager exists)
    bool m_useEmbedded = false;
};
