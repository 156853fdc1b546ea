#include "StatusNotifierItem.h"

#include "DBusMenuExporter.h"
#include "SdBusConnection.h"

#include "platform/Logging.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* itemObjectPath = "/StatusNotifierItem";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherObjectPath = "/StatusNotifierWatcher";
// the calls made while the item is set up wait at most this long for the bus
constexpr uint64_t setupTimeoutUs = 5 * 1000 * 1000;

int appendPixmaps(sd_bus_message* reply, const SniIconPixmapList& pixmaps)
{
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const SniIconPixmap& pixmap : pixmaps) {
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', pixmap.bytes.constData(), size_t(pixmap.bytes.size()));
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int appendString(sd_bus_message* reply, const char* text)
{
    return sd_bus_message_append_basic(reply, 's', text);
}

// how long the item, leaving the bus, waits for the watcher to drop it
constexpr uint64_t unregistrationWaitUs = 1000 * 1000;
// before the name goes, the bus must have been quiet this long (the host's reads of the last
// change answered), or at most the second bound has passed
constexpr uint64_t quietBeforeReleaseUs = 100 * 1000;
constexpr uint64_t mostQuietWaitUs = 500 * 1000;

uint64_t monotonicMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

bool isCallError(sd_bus_message* reply)
{
    return !reply || sd_bus_message_is_method_error(reply, nullptr);
}

} // namespace

// The texts hosts read, encoded once per change of the title or of the host.
struct StatusNotifierItem::Texts
{
    QByteArray title;
    QByteArray label;
    QByteArray description;
    QByteArray toolTipTitle;
    QByteArray toolTipText;
};

// The item's places on the bus: its object, the watch on the watcher's name and the calls under way.
struct StatusNotifierItem::Bus
{
    sd_bus_slot* object = nullptr;
    sd_bus_slot* watcherMatch = nullptr;
    sd_bus_slot* unregisteredMatch = nullptr;
    sd_bus_slot* registration = nullptr;
    sd_bus_slot* hostQuery = nullptr;

    static void drop(sd_bus_slot*& slot) { slot = sd_bus_slot_unref(slot); }
    ~Bus()
    {
        drop(hostQuery);
        drop(registration);
        drop(unregisteredMatch);
        drop(watcherMatch);
        drop(object);
    }
};

// What the bus calls: the vtable's properties and methods, and the replies of the item's calls.
struct StatusNotifierItemHandlers
{
    static StatusNotifierItem* item(void* userdata) { return static_cast<StatusNotifierItem*>(userdata); }

    static int constant(
        sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*)
    {
        const QByteArrayView name(property);
        if (name == "Category")
            return appendString(reply, "SystemServices");
        if (name == "Id")
            return appendString(reply, "ZelVoraMenu");
        if (name == "Status")
            return appendString(reply, "Active");
        if (name == "XAyatanaLabelGuide")
            return appendString(reply, StatusNotifierItem::labelGuideUtf8);
        // the icon names, the theme path and the attention movie: none, the item sends pixmaps
        return appendString(reply, "");
    }
    static int windowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "i", 0);
    }
    static int orderingIndex(
        sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "u", 0u);
    }
    static int itemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "b", 0);
    }
    static int menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append_basic(reply, 'o', DBusMenuExporter::objectPathText);
    }
    static int noPixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return appendPixmaps(reply, {});
    }
    static int iconPixmap(
        sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        return appendPixmaps(reply, item(userdata)->m_pixmaps);
    }
    static int text(
        sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        const StatusNotifierItem::Texts& texts = *item(userdata)->m_texts;
        const QByteArrayView name(property);
        if (name == "Title")
            return appendString(reply, texts.title.constData());
        if (name == "XAyatanaLabel")
            return appendString(reply, texts.label.constData());
        return appendString(reply, texts.description.constData());
    }
    static int toolTip(
        sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        const StatusNotifierItem::Texts& texts = *item(userdata)->m_texts;
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = appendString(reply, "");
        if (r >= 0)
            r = appendPixmaps(reply, {});
        if (r >= 0)
            r = sd_bus_message_append(reply, "ss", texts.toolTipTitle.constData(), texts.toolTipText.constData());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int readPoint(sd_bus_message* call, QPoint& point)
    {
        int32_t x = 0;
        int32_t y = 0;
        const int r = sd_bus_message_read(call, "ii", &x, &y);
        point = QPoint(x, y);
        return r;
    }
    static int activate(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        QPoint point;
        if (const int r = readPoint(call, point); r < 0)
            return r;
        StatusNotifierItem* self = item(userdata);
        // after the reply: the popover takes a pointer grab, which must not hold up the host
        QTimer::singleShot(0, self, [self, point] { emit self->activated(point); });
        return sd_bus_reply_method_return(call, nullptr);
    }
    static int secondaryActivate(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        QPoint point;
        if (const int r = readPoint(call, point); r < 0)
            return r;
        StatusNotifierItem* self = item(userdata);
        emit self->hostPointGiven(point);
        QTimer::singleShot(0, self, [self, point] { emit self->secondaryActivated(point); });
        return sd_bus_reply_method_return(call, nullptr);
    }
    static int contextMenu(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        QPoint point;
        if (const int r = readPoint(call, point); r < 0)
            return r;
        StatusNotifierItem* self = item(userdata);
        emit self->hostPointGiven(point);
        // hosts that read Menu draw the menu themselves; this is for those that do not
        QTimer::singleShot(0, self, [self, point] { emit self->contextMenuRequested(point); });
        return sd_bus_reply_method_return(call, nullptr);
    }
    static int scroll(sd_bus_message* call, void*, sd_bus_error*)
    {
        // the item has nothing to scroll through
        return sd_bus_reply_method_return(call, nullptr);
    }
    static int provideXdgActivationToken(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        const char* token = nullptr;
        if (const int r = sd_bus_message_read(call, "s", &token); r < 0)
            return r;
        // Plasma sends one before Activate; the item keeps the latest for whoever shows a window
        const qsizetype limit = StatusNotifierItem::activationTokenLimit;
        const QByteArrayView bytes(token, qstrnlen(token, size_t(limit) * 4));
        item(userdata)->m_activationToken = QString::fromUtf8(bytes).left(limit);
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int watcherOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0 || qstrcmp(name, watcherName) != 0)
            return 0;
        item(userdata)->onWatcherOwnerChanged(QString::fromUtf8(newOwner));
        return 0;
    }
    static int itemUnregistered(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        const char* id = nullptr;
        StatusNotifierItem* self = item(userdata);
        if (sd_bus_message_read(signal, "s", &id) >= 0 && id && self->isOwnId(id))
            self->onDroppedByWatcher();
        return 0;
    }
    static int registered(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        StatusNotifierItem* self = item(userdata);
        StatusNotifierItem::Bus::drop(self->m_slots->registration);
        self->m_registered = !isCallError(reply);
        if (!self->m_registered) {
            const sd_bus_error* error = reply ? sd_bus_message_get_error(reply) : nullptr;
            qCDebug(lcSni, "the watcher refused %s: %s: %s", qPrintable(self->m_serviceName),
                error && error->name ? error->name : "no reply", error && error->message ? error->message : "");
        }
        emit self->registrationFinished(self->m_registered);
        return 0;
    }
    static int hostIdentified(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        StatusNotifierItem* self = item(userdata);
        StatusNotifierItem::Bus::drop(self->m_slots->hostQuery);
        uint32_t pid = 0;
        if (isCallError(reply) || sd_bus_message_read(reply, "u", &pid) < 0)
            pid = 0;
        self->onHostIdentified(pid);
        return 0;
    }
};

namespace {

using H = StatusNotifierItemHandlers;
constexpr uint64_t constFlag = SD_BUS_VTABLE_PROPERTY_CONST;
// announced by the item's own signals, and also as PropertiesChanged when the title changes
constexpr uint64_t changing = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// clang-format off
// what every host reads and calls; IconPixmap, a new frame on every animation step, is announced
// by NewIcon, not as a property change
#define ZV_ITEM_VTABLE_COMMON \
    SD_BUS_PROPERTY("Category", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("Id", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("Title", "s", H::text, 0, changing), \
    SD_BUS_PROPERTY("Status", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("WindowId", "i", H::windowId, 0, constFlag), \
    SD_BUS_PROPERTY("IconThemePath", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("IconName", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", H::iconPixmap, 0, 0), \
    SD_BUS_PROPERTY("OverlayIconName", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", H::noPixmaps, 0, constFlag), \
    SD_BUS_PROPERTY("AttentionIconName", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", H::noPixmaps, 0, constFlag), \
    SD_BUS_PROPERTY("AttentionMovieName", "s", H::constant, 0, constFlag), \
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", H::toolTip, 0, changing), \
    SD_BUS_PROPERTY("ItemIsMenu", "b", H::itemIsMenu, 0, constFlag), \
    SD_BUS_PROPERTY("Menu", "o", H::menu, 0, constFlag), \
    SD_BUS_PROPERTY("IconAccessibleDesc", "s", H::text, 0, changing), \
    SD_BUS_PROPERTY("AttentionAccessibleDesc", "s", H::text, 0, changing), \
    SD_BUS_METHOD_WITH_NAMES("Activate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", , H::activate, 0), \
    SD_BUS_METHOD_WITH_NAMES("SecondaryActivate", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", , H::secondaryActivate, 0), \
    SD_BUS_METHOD_WITH_NAMES("ContextMenu", "ii", SD_BUS_PARAM(x) SD_BUS_PARAM(y), "", , H::contextMenu, 0), \
    SD_BUS_METHOD_WITH_NAMES("Scroll", "is", SD_BUS_PARAM(delta) SD_BUS_PARAM(orientation), "", , H::scroll, 0), \
    SD_BUS_METHOD_WITH_NAMES( \
        "ProvideXdgActivationToken", "s", SD_BUS_PARAM(token), "", , H::provideXdgActivationToken, 0), \
    SD_BUS_SIGNAL("NewTitle", "", 0), \
    SD_BUS_SIGNAL("NewIcon", "", 0), \
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0), \
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0), \
    SD_BUS_SIGNAL("NewToolTip", "", 0), \
    SD_BUS_SIGNAL_WITH_NAMES("NewStatus", "s", SD_BUS_PARAM(status), 0),

const sd_bus_vtable itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    ZV_ITEM_VTABLE_COMMON
    SD_BUS_PROPERTY("XAyatanaLabel", "s", H::text, 0, changing),
    SD_BUS_PROPERTY("XAyatanaLabelGuide", "s", H::constant, 0, constFlag),
    SD_BUS_PROPERTY("XAyatanaOrderingIndex", "u", H::orderingIndex, 0, constFlag),
    SD_BUS_SIGNAL_WITH_NAMES("XAyatanaNewLabel", "ss", SD_BUS_PARAM(label) SD_BUS_PARAM(guide), 0),
    SD_BUS_VTABLE_END,
};

// for hosts that draw an item with an Ayatana label as the label alone: the item has none
const sd_bus_vtable plainItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    ZV_ITEM_VTABLE_COMMON
    SD_BUS_VTABLE_END,
};

#undef ZV_ITEM_VTABLE_COMMON
// clang-format on

} // namespace

StatusNotifierItem::StatusNotifierItem(
    std::shared_ptr<SdBusConnection> bus, QObject* parent, std::function<std::shared_ptr<SdBusConnection>()> reconnect)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_reconnect(std::move(reconnect))
    , m_slots(std::make_unique<Bus>())
    , m_texts(std::make_unique<Texts>())
    , m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid()))
{
    updateTexts();
    m_menu = new DBusMenuExporter(this);
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &StatusNotifierItem::tryReconnect);
    // every host call that carries a point says where the item is on the screen
    connect(this, &StatusNotifierItem::activated, this, &StatusNotifierItem::noteHostPoint);
    connect(this, &StatusNotifierItem::secondaryActivated, this, &StatusNotifierItem::noteHostPoint);
    connect(this, &StatusNotifierItem::contextMenuRequested, this, &StatusNotifierItem::noteHostPoint);
    if (!m_bus || !m_bus->isConnected()) {
        qCDebug(lcSni, "no session bus: the status notifier item is not served");
        return;
    }
    joinBus();
}

void StatusNotifierItem::joinBus()
{
    sd_bus* connection = m_bus->bus();
    connect(m_bus.get(), &SdBusConnection::disconnected, this, &StatusNotifierItem::onBusLost);

    // the object and the menu first, so that whoever sees the name can call them; then the watch on
    // the watcher's name, before asking whether it is there, so that no appearance is missed
    const QByteArray service = m_serviceName.toUtf8();
    m_exported
        = sd_bus_add_object_vtable(connection, &m_slots->object, itemObjectPath, itemInterface, itemVtable, this) >= 0
        && m_menu->exportOn(m_bus);
    // a direct connection to one peer has no names and no watcher: the objects are all there is
    if (m_exported && sd_bus_is_bus_client(connection) <= 0) {
        m_bus->rearm();
        return;
    }
    m_exported = m_exported && sd_bus_request_name(connection, service.constData(), 0) >= 0;
    if (m_exported) {
        const QByteArray rule = QByteArrayLiteral("type='signal',sender='org.freedesktop.DBus',"
                                                  "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                                                  "member='NameOwnerChanged',arg0='")
            + watcherName + "'";
        m_exported
            = sd_bus_add_match(connection, &m_slots->watcherMatch, rule.constData(), H::watcherOwnerChanged, this) >= 0;
        const QByteArray dropped = QByteArrayLiteral("type='signal',sender='") + watcherName + "',interface='"
            + watcherName + "',member='StatusNotifierItemUnregistered'";
        m_exported = m_exported
            && sd_bus_add_match(connection, &m_slots->unregisteredMatch, dropped.constData(), H::itemUnregistered, this)
                >= 0;
    }
    if (!m_exported) {
        leaveBus();
        m_bus->rearm();
        return;
    }

    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_message_new_method_call(
            connection, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner")
            >= 0
        && sd_bus_message_append(call, "s", watcherName) >= 0
        && sd_bus_call(connection, call, setupTimeoutUs, nullptr, &reply) >= 0
        && sd_bus_message_read(reply, "b", &has) >= 0 && has) {
        m_registered = false;
        m_reregistrations = 0;
        m_watcherAnswersDrops = false;
        registerWithWatcher();
        if (!m_watcherPresent) {
            m_watcherPresent = true;
            // only after the constructor has someone listening
            if (m_joinedBefore)
                emit watcherPresenceChanged(true);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    m_joinedBefore = true;
    // messages that came in during the calls above wait in sd-bus's queue
    m_bus->rearm();
}

void StatusNotifierItem::onBusLost()
{
    // the connection broke (the daemon dropped it, or it ended or restarted): the hosts went with
    // it and the tray forms stand in until the item is back on a new connection
    m_exported = false;
    m_registered = false;
    m_joinedBefore = true;
    if (m_bus)
        disconnect(m_bus.get(), nullptr, this, nullptr);
    // the old connection's slots and its menu go; the connection itself on the loop's next turn,
    // since the word that it broke may come from inside one of its own functions
    m_slots = std::make_unique<Bus>();
    m_menu->unexport();
    QTimer::singleShot(0, this, [old = std::move(m_bus)] { Q_UNUSED(old); });
    m_bus.reset();
    if (m_watcherPresent) {
        m_watcherPresent = false;
        emit watcherPresenceChanged(false);
    }
    if (!m_reconnect) {
        qCDebug(lcSni, "the bus connection was lost");
        return;
    }
    qCDebug(lcSni, "the bus connection was lost; connecting again");
    m_reconnectDelayMs = reconnectFirstDelayMs;
    m_reconnectTimer->start(m_reconnectDelayMs);
}

void StatusNotifierItem::tryReconnect()
{
    std::shared_ptr<SdBusConnection> bus = m_reconnect ? m_reconnect() : nullptr;
    if (bus && bus->isConnected()) {
        m_bus = std::move(bus);
        joinBus();
        if (m_exported) {
            qCDebug(lcSni, "back on the bus as %s", m_bus->uniqueName().constData());
            ++m_reconnections;
            emit reconnected();
            return;
        }
        if (m_bus)
            disconnect(m_bus.get(), nullptr, this, nullptr);
        m_slots = std::make_unique<Bus>();
        m_menu->unexport();
        m_bus.reset();
    }
    // the daemon is not (yet) back: again, less often
    m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, reconnectMostDelayMs);
    m_reconnectTimer->start(m_reconnectDelayMs);
}

StatusNotifierItem::~StatusNotifierItem()
{
    leaveBus();
}

void StatusNotifierItem::leaveBus()
{
    if (!m_bus)
        return;
    // at once, so that an item made next in this process can take the name
    if (m_exported && m_bus->isConnected()) {
        StatusNotifierItem::Bus::drop(m_slots->unregisteredMatch);
        // GNOME Shell's watcher and xapp-sn-watcher read the last frame after the item has
        // gone, and only GNOME's says when it dropped the item (see releaseNameBeforeWatcher);
        // the others drop the item with its name and say nothing, so waiting would only delay
        // the exit
        if (m_registered && m_watcherPresent && (m_watcherAnswersDrops || m_namingHost))
            answerLastReads();
        if (m_registered && m_watcherPresent && m_watcherAnswersDrops)
            releaseNameBeforeWatcher();
        else
            sd_bus_release_name(m_bus->bus(), m_serviceName.toUtf8().constData());
    }
    m_exported = false;
    m_slots.reset();
    if (m_menu)
        m_menu->unexport();
    m_slots = std::make_unique<Bus>();
}

void StatusNotifierItem::answerLastReads()
{
    // A watcher reads the properties some milliseconds after a change signal (GNOME's batches its
    // reads; xapp-sn-watcher reads, then writes the frame to a file that Cinnamon's applet loads
    // in a thread of its own). A read still on its way when the name goes is cancelled, which the
    // watcher reports as an error, and a file the watcher removes with the item fails the load.
    // The reads of the last frame are answered first: the name goes once the bus has been quiet
    // for a while. No frame is announced meanwhile, since only the bus is served here.
    sd_bus* bus = m_bus->bus();
    uint64_t quietSince = monotonicMicroseconds();
    const uint64_t quietLimit = quietSince + mostQuietWaitUs;
    for (uint64_t now = quietSince; now < quietLimit && now - quietSince < quietBeforeReleaseUs;
         now = monotonicMicroseconds()) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            break;
        if (r > 0) {
            quietSince = monotonicMicroseconds();
            continue;
        }
        if (sd_bus_wait(bus, std::min(quietLimit - now, quietBeforeReleaseUs - (now - quietSince))) < 0)
            break;
    }
}

void StatusNotifierItem::releaseNameBeforeWatcher()
{
    // A watcher that follows both the item's name and its connection (GNOME's AppIndicator
    // extension) answers each of them going; when both go at once, as the connection closes, its
    // second answer finds the item already dropped and fails. The name goes first, and the
    // watcher's word that it dropped the item is awaited (briefly) before the connection closes.
    struct Wait
    {
        QByteArray service;
        QByteArray uniqueName;
        bool done = false;
    } wait { m_serviceName.toUtf8(), m_bus->uniqueName() };
    const auto unregistered = [](sd_bus_message* signal, void* userdata, sd_bus_error*) -> int {
        Wait* wait = static_cast<Wait*>(userdata);
        const char* item = nullptr;
        if (sd_bus_message_read(signal, "s", &item) >= 0 && item) {
            const QByteArrayView id(item);
            wait->done
                = wait->done || id == wait->service || (!wait->uniqueName.isEmpty() && id.startsWith(wait->uniqueName));
        }
        return 0;
    };
    sd_bus* bus = m_bus->bus();
    sd_bus_slot* slot = nullptr;
    const QByteArray rule
        = QByteArrayLiteral("type='signal',interface='") + watcherName + "',member='StatusNotifierItemUnregistered'";
    // the watch is in place before the name goes, so that no quick answer is missed
    const bool watching = sd_bus_add_match(bus, &slot, rule.constData(), unregistered, &wait) >= 0;
    sd_bus_release_name(bus, wait.service.constData());
    if (!watching)
        return;
    const uint64_t deadline = monotonicMicroseconds() + unregistrationWaitUs;
    for (uint64_t now = monotonicMicroseconds(); !wait.done && now < deadline; now = monotonicMicroseconds()) {
        const int r = sd_bus_process(bus, nullptr);
        // also an error inside a dispatch of the connection, which does not run again
        if (r < 0 || (r == 0 && sd_bus_wait(bus, deadline - now) < 0))
            break;
    }
    sd_bus_slot_unref(slot);
}

bool StatusNotifierItem::isOwnId(QByteArrayView id) const
{
    // the watchers name an item by its service name, or by its connection and object path
    const QByteArray unique = m_bus ? m_bus->uniqueName() : QByteArray();
    return id == m_serviceName.toUtf8()
        || (!unique.isEmpty() && (id == unique || id.startsWith(unique + '/') || id.startsWith(unique + '@')));
}

void StatusNotifierItem::onDroppedByWatcher()
{
    // GNOME's AppIndicator extension at times drops an item while it sets it up (seen at a login,
    // for an item already on the bus as the watcher starts) and then shows nothing: a fresh
    // registration sets it up again. Bounded, for a watcher that keeps dropping it.
    m_registered = false;
    if (!m_exported || !m_watcherPresent || m_reregistrations >= reregistrationLimit)
        return;
    ++m_reregistrations;
    QTimer::singleShot(reregistrationDelayMs, this, [this] {
        if (m_exported && m_watcherPresent && !m_registered)
            registerWithWatcher();
    });
}

void StatusNotifierItem::onWatcherOwnerChanged(const QString& newOwner)
{
    m_registered = false;
    m_hostKnown = false;
    m_reregistrations = 0;
    m_watcherAnswersDrops = false;
    const bool present = !newOwner.isEmpty();
    if (present)
        qCDebug(lcSni, "the watcher is %s", qPrintable(newOwner));
    else
        qCDebug(lcSni, "the watcher left the bus");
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
    // the host first: what the item offers depends on it (a label or none)
    if (!m_hostKnown) {
        m_registerOnceKnown = true;
        identifyHost();
        return;
    }
    sendRegistration();
}

void StatusNotifierItem::sendRegistration()
{
    // asynchronous: a watcher that hangs must never freeze the agent; a newer registration
    // replaces one still under way
    Bus::drop(m_slots->registration);
    const QByteArray service = m_serviceName.toUtf8();
    if (sd_bus_call_method_async(m_bus->bus(), &m_slots->registration, watcherName, watcherObjectPath, watcherName,
            "RegisterStatusNotifierItem", H::registered, this, "s", service.constData())
        < 0) {
        qCDebug(lcSni, "cannot ask the watcher to register %s", service.constData());
        m_registered = false;
        emit registrationFinished(false);
    }
    m_bus->rearm();
}

void StatusNotifierItem::identifyHost()
{
    // the watcher's owner is the host (or its tray plugin's process); asked without waiting
    Bus::drop(m_slots->hostQuery);
    if (sd_bus_call_method_async(m_bus->bus(), &m_slots->hostQuery, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetConnectionUnixProcessID", H::hostIdentified, this, "s", watcherName)
        >= 0) {
        m_bus->rearm();
        return;
    }
    // not asked: an unknown host, which gets everything
    onHostIdentified(0);
}

void StatusNotifierItem::onHostIdentified(uint pid)
{
    QString hostProcess;
    if (pid > 0) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly))
            hostProcess = QString::fromUtf8(comm.read(64)).trimmed();
    }
    m_watcherAnswersDrops = hostProcess == QLatin1String("gnome-shell");
    // the program's own name: a process name is cut at 15 characters
    QString hostProgram = hostProcess;
    if (pid > 0) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QByteArray first = cmdline.read(4096).split('\0').value(0);
            if (!first.isEmpty())
                hostProgram = QString::fromUtf8(first.mid(first.lastIndexOf('/') + 1));
        }
    }
    const bool titleOnly = showsOnlyToolTipTitle(hostProcess);
    const bool noLabel = showsNoImageBesideALabel(hostProgram);
    const bool naming = namesItemByTitle(hostProgram);
    m_hostKnown = true;
    if (noLabel != m_noLabelHost)
        exportObject(noLabel);
    if (titleOnly != m_titleOnlyHost || noLabel != m_noLabelHost || naming != m_namingHost) {
        m_titleOnlyHost = titleOnly;
        m_noLabelHost = noLabel;
        m_namingHost = naming;
        updateTexts();
        announceTitle();
    }
    if (m_registerOnceKnown) {
        m_registerOnceKnown = false;
        if (m_exported && m_watcherPresent)
            sendRegistration();
    }
}

bool StatusNotifierItem::exportObject(bool withoutLabel)
{
    // the item's object with or without the Ayatana label, before the host learns of the item
    Bus::drop(m_slots->object);
    const int r = sd_bus_add_object_vtable(m_bus->bus(), &m_slots->object, itemObjectPath, itemInterface,
        withoutLabel ? plainItemVtable : itemVtable, this);
    return r >= 0;
}

bool StatusNotifierItem::showsNoImageBesideALabel(const QString& hostProgramName)
{
    // MATE's notification area (1.27.0, Debian 12) draws an item with a label as the label alone
    return hostProgramName == QLatin1String("notification-area-applet")
        || hostProgramName == QLatin1String("mate-panel");
}

bool StatusNotifierItem::namesItemByTitle(const QString& hostProgramName)
{
    return hostProgramName == QLatin1String("xapp-sn-watcher");
}

QString StatusNotifierItem::titleFor(const QString& title, bool namingHost)
{
    return namingHost ? productName : title.trimmed();
}

bool StatusNotifierItem::showsOnlyToolTipTitle(const QString& hostProcessName)
{
    // lxqt-panel 1.2 draws a tool tip from its title alone
    return hostProcessName == QLatin1String("lxqt-panel");
}

SniToolTip StatusNotifierItem::toolTipFor(const QString& title, bool titleOnlyHost)
{
    const QString figures = title.trimmed();
    if (!titleOnlyHost || figures.isEmpty() || figures == QLatin1String("..."))
        return { QString(), {}, productName, figures };
    return { QString(), {}, productName + QStringLiteral(" · ") + figures, figures };
}

void StatusNotifierItem::setIconPixmaps(const SniIconPixmapList& pixmaps)
{
    // the frame's own list, shared: the host's read copies it into its reply, nothing else does
    m_pixmaps = pixmaps;
    announceIcon();
    emit iconChanged();
}

void StatusNotifierItem::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    updateTexts();
    announceTitle();
}

void StatusNotifierItem::updateTexts()
{
    const SniToolTip tip = toolTip();
    // a host that would show the label instead of the icon gets none: the figures are in the tool tip
    const QByteArray label = m_noLabelHost ? QByteArray() : m_title.toUtf8();
    *m_texts = { titleFor(m_title, m_namingHost).toUtf8(), label, accessibleDescription().toUtf8(), tip.title.toUtf8(),
        tip.text.toUtf8() };
}

void StatusNotifierItem::announceIcon()
{
    // every animation step changes the icon: without a watcher no host listens, and one that
    // appears reads the properties when the item registers
    if (!m_exported || !m_watcherPresent)
        return;
    sd_bus_emit_signal(m_bus->bus(), itemObjectPath, itemInterface, "NewIcon", nullptr);
    m_bus->rearm();
}

void StatusNotifierItem::announceTitle()
{
    emit titleChanged();
    if (!m_exported || !m_watcherPresent)
        return;
    sd_bus* bus = m_bus->bus();
    sd_bus_emit_signal(bus, itemObjectPath, itemInterface, "NewTitle", nullptr);
    sd_bus_emit_signal(bus, itemObjectPath, itemInterface, "NewToolTip", nullptr);
    if (m_noLabelHost) {
        sd_bus_emit_properties_changed(bus, itemObjectPath, itemInterface, "Title", "ToolTip", "IconAccessibleDesc",
            "AttentionAccessibleDesc", nullptr);
    } else {
        sd_bus_emit_signal(
            bus, itemObjectPath, itemInterface, "XAyatanaNewLabel", "ss", m_texts->label.constData(), labelGuideUtf8);
        sd_bus_emit_properties_changed(bus, itemObjectPath, itemInterface, "Title", "ToolTip", "XAyatanaLabel",
            "IconAccessibleDesc", "AttentionAccessibleDesc", nullptr);
    }
    m_bus->rearm();
}

SniToolTip StatusNotifierItem::toolTip() const
{
    return toolTipFor(m_title, m_titleOnlyHost);
}

QString StatusNotifierItem::accessibleDescription() const
{
    return accessibleDescription(m_title);
}

QString StatusNotifierItem::accessibleDescription(const QString& title)
{
    // the title is " 23% · 246G": processor load and free disk space
    static const QRegularExpression figures(QStringLiteral("^\\s*(\\d{1,3})%\\s*\\x{00B7}\\s*(\\d+)G\\s*$"));
    const QRegularExpressionMatch match = figures.match(title);
    if (match.hasMatch())
        return QStringLiteral("%1: CPU %2 %, %3 GB libres").arg(productName, match.captured(1), match.captured(2));
    const QString shown = title.trimmed();
    // " ..." before the first pass has no figures yet
    if (shown.isEmpty() || shown == QLatin1String("..."))
        return productName;
    return productName + QStringLiteral(": ") + shown;
}

void StatusNotifierItem::noteHostPoint(const QPoint& point)
{
    // (0, 0) is what hosts send when they know no point
    if (!point.isNull())
        m_lastHostPoint = point;
}
