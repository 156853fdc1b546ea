#pragma once

#include "DBusTypes.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DBusMenuExporter;
class QTimer;
class SdBusConnection;
struct sd_bus_message;
struct sd_bus_slot;

// The agent's item for status notifier hosts (KDE, GNOME's AppIndicator extension, Xfce, …):
// org.kde.StatusNotifierItem on the session bus under "org.kde.StatusNotifierItem-PID-1",
// registered with the StatusNotifierWatcher whenever one appears (also after it restarts).
// The title travels as the Ayatana label (shown beside the icon) and in the tool tip.
// Served from sd-bus on the main loop: an animation step sends one NewIcon signal, and the host's
// read of IconPixmap is answered from the frame's pixmaps as they are (already in the protocol's
// byte order), with nothing else re-sent; the texts are encoded once per title change.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    // keeps the label's width steady while the figures change
    static constexpr const char* labelGuideUtf8 = " 100% \u00B7 9999G";
    static inline const QString labelGuide = QString::fromUtf8(labelGuideUtf8);
    static inline const QString productName = QStringLiteral("Zel Vora");
    // an activation token is a short string; a longer one is cut, not kept whole
    static constexpr qsizetype activationTokenLimit = 4096;
    // registrations again after a watcher dropped the live item, per watcher, and the pause before each
    static constexpr int reregistrationLimit = 3;
    static constexpr int reregistrationDelayMs = 250;

    // after the connection is lost, the first try of a new one and the longest pause between tries
    static constexpr int reconnectFirstDelayMs = 250;
    static constexpr int reconnectMostDelayMs = 5000;

    // bus may be null or disconnected: the item then stays off the bus (isExported() is false).
    // When the connection is lost, reconnect (if given) is asked for a new one, again and again,
    // and the item comes back on it: its object, its name and its registration.
    explicit StatusNotifierItem(std::shared_ptr<SdBusConnection> bus, QObject* parent = nullptr,
        std::function<std::shared_ptr<SdBusConnection>()> reconnect = {});
    ~StatusNotifierItem() override;

    // True once the service name and the object are on the bus.
    bool isExported() const { return m_exported; }
    QString serviceName() const { return m_serviceName; }
    // True while a watcher owns its name on the bus.
    bool isWatcherPresent() const { return m_watcherPresent; }
    // True after the current watcher accepted the registration.
    bool isRegistered() const { return m_registered; }

    void setIconPixmaps(const SniIconPixmapList& pixmaps);
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // Hosts that show only a tool tip's title (lxqt-panel) get the figures in the title too.
    bool hostShowsOnlyToolTipTitle() const { return m_titleOnlyHost; }
    static SniToolTip toolTipFor(const QString& title, bool titleOnlyHost);
    // Whether a host program, by its process name, shows only the title of a tool tip.
    static bool showsOnlyToolTipTitle(const QString& hostProcessName);
    // Whether a host program, by its name, shows an item with a label without its icon (it gets
    // no label then).
    static bool showsNoImageBesideALabel(const QString& hostProgramName);
    bool hostGetsNoLabel() const { return m_noLabelHost; }
    // Whether a host program, by its name, names the item after its title: xapp-sn-watcher makes
    // the title the XApp status icon's name, which Cinnamon's applet sorts by and logs and the
    // watcher's settings list items by. Such a host gets the product's name as the title (the
    // figures stay in the tool tip), so the name holds still.
    static bool namesItemByTitle(const QString& hostProgramName);
    static QString titleFor(const QString& title, bool namingHost);
    bool hostNamesItemByTitle() const { return m_namingHost; }
    const SniIconPixmapList& iconPixmaps() const { return m_pixmaps; }
    // Title "Zel Vora", text the status title.
    SniToolTip toolTip() const;
    // What the icon shows, in words: "Zel Vora: CPU 23 %, 246 GB libres".
    QString accessibleDescription() const;
    static QString accessibleDescription(const QString& title);
    // The last point a host gave with Activate, SecondaryActivate or ContextMenu.
    std::optional<QPoint> lastHostPoint() const { return m_lastHostPoint; }
    // The activation token the host sent last (ProvideXdgActivationToken), else empty.
    QString activationToken() const { return m_activationToken; }
    DBusMenuExporter* menu() const { return m_menu; }
    // The connection the item is served on now (none while it waits for a new one).
    std::shared_ptr<SdBusConnection> connection() const { return m_bus; }
    // How often the item came back on a new connection.
    int reconnections() const { return m_reconnections; }

signals:
    // The host's primary action, at the point (screen coordinates) it gave.
    void activated(const QPoint& point);
    // A point the host gave with SecondaryActivate or ContextMenu (screen coordinates).
    void hostPointGiven(const QPoint& point);
    // The host's secondary action (a middle click) and its request for a menu of the item's own.
    void secondaryActivated(const QPoint& point);
    void contextMenuRequested(const QPoint& point);
    void watcherPresenceChanged(bool present);
    void registrationFinished(bool accepted);
    // back on a new connection after the old one was lost
    void reconnected();

    // announced on the bus while a watcher is present
    void iconChanged();
    void titleChanged();

private:
    struct Texts;
    struct Bus;
    void joinBus();
    void onBusLost();
    void tryReconnect();
    void registerWithWatcher();
    void sendRegistration();
    bool exportObject(bool withoutLabel);
    void onWatcherOwnerChanged(const QString& newOwner);
    void noteHostPoint(const QPoint& point);
    void identifyHost();
    void onHostIdentified(uint pid);
    void updateTexts();
    void announceIcon();
    void announceTitle();
    void leaveBus();
    void answerLastReads();
    void releaseNameBeforeWatcher();
    bool isOwnId(QByteArrayView id) const;
    void onDroppedByWatcher();

    std::shared_ptr<SdBusConnection> m_bus;
    std::function<std::shared_ptr<SdBusConnection>()> m_reconnect;
    QTimer* m_reconnectTimer = nullptr;
    int m_reconnectDelayMs = reconnectFirstDelayMs;
    int m_reconnections = 0;
    bool m_joinedBefore = false;
    std::unique_ptr<Bus> m_slots;
    std::unique_ptr<Texts> m_texts;
    QString m_serviceName;
    bool m_exported = false;
    bool m_watcherPresent = false;
    bool m_registered = false;
    int m_reregistrations = 0;
    bool m_titleOnlyHost = false;
    bool m_noLabelHost = false;
    bool m_namingHost = false;
    // the current watcher's program is known (asked before registering)
    bool m_hostKnown = false;
    bool m_registerOnceKnown = false;
    // the watcher (GNOME Shell's) answers an item's going with a word of its own
    bool m_watcherAnswersDrops = false;
    QString m_title;
    SniIconPixmapList m_pixmaps;
    std::optional<QPoint> m_lastHostPoint;
    QString m_activationToken;
    DBusMenuExporter* m_menu = nullptr;

    friend struct StatusNotifierItemHandlers;
};
