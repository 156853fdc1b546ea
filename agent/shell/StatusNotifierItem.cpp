/*
 * Puts the agent's status icon on D-Bus as a StatusNotifierItem and keeps it registered with the
 * desktop's watcher. The constructor exports the item and its menu, takes a bus name and then
 * registers that name; a new owner of the watcher's name starts the registration again. Setters
 * store the icon and title and emit local signals, which the adaptor passes on to the bus while a
 * watcher is present. Host calls travel the other way, through the adaptor's slots into signals of
 * the item. A successful registration also looks up the host's process, because the tool tip
 * depends on it.
 */
#include "StatusNotifierItem.h"

#include "DBusMenuExporter.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <unistd.h>

// The bus face of the item: property, slot and signal names here are the names hosts see, so
// renaming one changes the protocol. It holds no state of its own and reads everything from the
// item, which is also its parent.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(SniIconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ iconName)
    Q_PROPERTY(SniIconPixmapList OverlayIconPixmap READ emptyPixmaps)
    Q_PROPERTY(QString AttentionIconName READ iconName)
    Q_PROPERTY(SniIconPixmapList AttentionIconPixmap READ emptyPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ iconName)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDesc)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDesc)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item)
        , m_item(item)
    {
        // Relaying is done by hand below, because it depends on a watcher being present and one
        // titleChanged becomes three bus signals.
        setAutoRelaySignals(false);
        // every animation step changes the icon: without a watcher no host listens, and one that
        // appears reads the properties when the item registers
        connect(item, &StatusNotifierItem::iconChanged, this, [this] {
            if (m_item->isWatcherPresent())
                emit NewIcon();
        });
        connect(item, &StatusNotifierItem::titleChanged, this, [this] {
            if (!m_item->isWatcherPresent())
                return;
            emit NewTitle();
            emit NewToolTip();
            emit XAyatanaNewLabel(m_item->title(), StatusNotifierItem::labelGuide);
        });
        // every host call that carries a point says where the item is on the screen
        connect(item, &StatusNotifierItem::activated, item, &StatusNotifierItem::noteHostPoint);
        connect(item, &StatusNotifierItem::secondaryActivated, item, &StatusNotifierItem::noteHostPoint);
        connect(item, &StatusNotifierItem::contextMenuRequested, item, &StatusNotifierItem::noteHostPoint);
    }

    QString category() const { return QStringLiteral("SystemServices"); }
    QString id() const { return QStringLiteral("ZelVoraMenu"); }
    QString title() const { return m_item->title().trimmed(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    QString iconThemePath() const { return {}; }
    SniIconPixmapList iconPixmap() const { return m_item->iconPixmaps(); }
    SniIconPixmapList emptyPixmaps() const { return {}; }
    SniToolTip toolTip() const { return m_item->toolTip(); }
    // False tells hosts that a primary click should call Activate instead of opening the menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(DBusMenuExporter::objectPath); }
    QString accessibleDesc() const { return m_item->accessibleDescription(); }
    // Unlike Title this is not trimmed, so the leading space of " 23% · 246G" reaches the label.
    QString label() const { return m_item->title(); }
    QString labelGuide() const { return StatusNotifierItem::labelGuide; }
    uint orderingIndex() const { return 0; }

public slots:
    void Activate(int x, int y)
    {
        // after the reply: the popover takes a pointer grab, which must not hold up the host
        QTimer::singleShot(0, m_item, [item = m_item, x, y] { emit item->activated(QPoint(x, y)); });
    }
    void SecondaryActivate(int x, int y)
    {
        // The point goes out at once, while the action itself waits for the event loop. With
        // m_item as the timer's context, the queued call is dropped if the item is destroyed
        // first.
        emit m_item->hostPointGiven(QPoint(x, y));
        QTimer::singleShot(0, m_item, [item = m_item, x, y] { emit item->secondaryActivated(QPoint(x, y)); });
    }
    void ContextMenu(int x, int y)
    {
        emit m_item->hostPointGiven(QPoint(x, y));
        // hosts that read Menu draw the menu themselves; this is for those that do not
        QTimer::singleShot(0, m_item, [item = m_item, x, y] { emit item->contextMenuRequested(QPoint(x, y)); });
    }
    void Scroll(int delta, const QString& orientation)
    {
        // the item has nothing to scroll through
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }
    // Each token replaces the one before, and the cut bounds how much text a bus caller can make
    // the item hold.
    void ProvideXdgActivationToken(const QString& token)
    {
        // Plasma sends one before Activate; the item keeps the latest for whoever shows a window
        m_item->m_activationToken = token.left(StatusNotifierItem::activationTokenLimit);
    }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    StatusNotifierItem* m_item;
};

// The process id keeps the bus name apart from other items: process 4321 asks for
// org.kde.StatusNotifierItem-4321-1.
StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid()))
{
    // The custom types must be known to Qt D-Bus, and the adaptor must exist, before
    // registerObject exports the adaptors below.
    registerShellDBusTypes();
    new StatusNotifierItemAdaptor(this);
    m_menu = new DBusMenuExporter(this);
    if (!m_bus.isConnected())
        return;

    // The name comes last, so whoever sees it appear finds both objects in place. A step that
    // fails stops the ones after it.
    m_exported = m_bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors) && m_menu->exportOn(m_bus)
        && m_bus.registerService(m_serviceName);
    if (!m_exported)
        return;

    // Watching starts before the question below, so a watcher that appears between the two is not
    // missed.
    m_watcher = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { onWatcherOwnerChanged(newOwner); });
    // This call waits for the bus daemon, and an error reply reads as false. Presence is set
    // without a signal, since callers cannot have connected during construction.
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(watcherService).value()) {
        m_watcherPresent = true;
        registerWithWatcher();
    }
}

// The name goes first, so hosts see the item leave before its objects stop answering.
StatusNotifierItem::~StatusNotifierItem()
{
    if (m_exported) {
        m_bus.unregisterService(m_serviceName);
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterObject(DBusMenuExporter::objectPath);
    }
}

// An empty newOwner means the watcher is gone. The old registration ended with the old owner, so
// m_registered falls in either case until a new reply arrives.
void StatusNotifierItem::onWatcherOwnerChanged(const QString& newOwner)
{
    m_registered = false;
    const bool present = !newOwner.isEmpty();
    if (present)
        registerWithWatcher();
    // a watcher that restarted re-registers above and changes nothing else
    if (present != m_watcherPresent) {
        m_watcherPresent = present;
        emit watcherPresenceChanged(present);
    }
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // asynchronous: a watcher that hangs must never freeze the agent
    const quint64 serial = ++m_registrationSerial;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Only the latest call counts: if the watcher changes hands while call 1 is pending, call
        // 2 raises the serial to 2, and the late reply carrying 1 is ignored.
        if (serial != m_registrationSerial)
            return;
        m_registered = !w->isError();
        if (m_registered)
            identifyHost();
        emit registrationFinished(m_registered);
    });
}

void StatusNotifierItem::identifyHost()
{
    // the watcher's owner is the host (or its tray plugin's process); asked without waiting
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID"));
    call << watcherService;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        // Any failure on the way, from the bus reply to opening the file, leaves the ordinary tool
        // tip in force.
        bool titleOnly = false;
        if (!reply.isError()) {
            // The kernel ends comm with a newline and keeps at most 15 characters of the name, so
            // 64 bytes are ample and the trim is needed for an exact comparison.
            QFile comm(QStringLiteral("/proc/%1/comm").arg(reply.value()));
            if (comm.open(QIODevice::ReadOnly))
                titleOnly = showsOnlyToolTipTitle(QString::fromUtf8(comm.read(64)).trimmed());
        }
        // The title itself is unchanged, but titleChanged makes the adaptor send NewToolTip, and
        // the host then reads the new form.
        if (titleOnly != m_titleOnlyHost) {
            m_titleOnlyHost = titleOnly;
            emit titleChanged();
        }
    });
}

bool StatusNotifierItem::showsOnlyToolTipTitle(const QString& hostProcessName)
{
    // lxqt-panel 1.2 draws a tool tip from its title alone
    return hostProcessName == QLatin1String("lxqt-panel");
}

// For " 23% · 246G" an ordinary host gets the product name as title and "23% · 246G" as text; a
// title-only host gets both joined in the title. The "..." placeholder is never joined.
SniToolTip StatusNotifierItem::toolTipFor(const QString& title, bool titleOnlyHost)
{
    const QString figures = title.trimmed();
    if (!titleOnlyHost || figures.isEmpty() || figures == QLatin1String("..."))
        return { QString(), {}, productName, figures };
    return { QString(), {}, productName + QStringLiteral(" · ") + figures, figures };
}

// Emits even for equal pixmaps, as nothing is compared here; setTitle does compare.
void StatusNotifierItem::setIconPixmaps(const SniIconPixmapList& pixmaps)
{
    m_pixmaps = pixmaps;
    emit iconChanged();
}

void StatusNotifierItem::setTitle(const QString& title)
{
    // An unchanged title stops here, which spares the hosts three bus signals.
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}

SniToolTip StatusNotifierItem::toolTip() const
{
    return toolTipFor(m_title, m_titleOnlyHost);
}

QString StatusNotifierItem::accessibleDescription() const
{
    return accessibleDescription(m_title);
}

// Turns " 23% · 246G" into the product name followed by ": CPU 23 %, 246 GB libres". A title of
// another shape is read out trimmed after the name.
QString StatusNotifierItem::accessibleDescription(const QString& title)
{
    // the title is " 23% · 246G": processor load and free disk space
    static const QRegularExpression figures(QStringLiteral("^\\s*(\\d{1,3})%\\s*\\x{00B7}\\s*(\\d+)G\\s*$"));
    const QRegularExpressionMatch match = figures.match(title);
    // One arg call fills all three places together, so inserted text is not searched for markers;
    // the lone % stays as it is.
    if (match.hasMatch())
        return QStringLiteral("%1: CPU %2 %, %3 GB libres").arg(productName, match.captured(1), match.captured(2));
    const QString shown = title.trimmed();
    // " ..." before the first pass has no figures yet
    if (shown.isEmpty() || shown == QLatin1String("..."))
        return productName;
    return productName + QStringLiteral(": ") + shown;
}

// isNull needs both coordinates to be 0, so (0, 500) is still stored; a null point leaves the last
// known one.
void StatusNotifierItem::noteHostPoint(const QPoint& point)
{
    // (0, 0) is what hosts send when they know no point
    if (!point.isNull())
        m_lastHostPoint = point;
}

#include "StatusNotifierItem.moc"
