/*
 * Serves a small fixed menu to tray hosts over D-Bus with sd-bus. menuVtable routes bus calls to
 * DBusMenuHandlers, which decode the arguments, ask DBusMenuExporter for data and encode the
 * reply. Clicks pass through eventOutcome(), are answered first, and then reach trigger() from the
 * event loop, which emits entryTriggered. The pinned state is the one thing that changes the
 * menu's content; setPinned() raises the revision and announces the change on the bus and through
 * Qt signals. The exporter must be unexported before it goes away, because sd-bus holds a plain
 * pointer to it.
 */
#include "DBusMenuExporter.h"

#include "SdBusConnection.h"

#include <QSet>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>

namespace {

const QString labelKey = QStringLiteral("label");
const QString clickedEvent = QStringLiteral("clicked");
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* limitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
// Negative like sd-bus's own errors, so it travels through the same r checks; refuseOrFail() tells
// it apart at the end.
constexpr int tooMany = -E2BIG;

// A value of an entry's property: the menu has texts and switches.
int appendValue(sd_bus_message* m, const QVariant& value)
{
    // sd-bus expects a D-Bus boolean as an int argument.
    if (value.typeId() == QMetaType::Bool)
        return sd_bus_message_append(m, "v", "b", int(value.toBool()));
    if (value.typeId() == QMetaType::Int)
        return sd_bus_message_append(m, "v", "i", int32_t(value.toInt()));
    // Other types go out as their text. The temporary UTF-8 bytes live until the call returns, and
    // sd-bus copies them into the message.
    return sd_bus_message_append(m, "v", "s", value.toString().toUtf8().constData());
}

// Writes a{sv}. After a failure nothing more is appended and the containers stay open; the caller
// then drops the message instead of sending it.
int appendProperties(sd_bus_message* m, const QVariantMap& properties)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (auto it = properties.cbegin(); r >= 0 && it != properties.cend(); ++it) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0)
            r = sd_bus_message_append_basic(m, 's', it.key().toUtf8().constData());
        if (r >= 0)
            r = appendValue(m, it.value());
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// (ia{sv}av): the children each in a variant of the same shape
int appendLayout(sd_bus_message* m, const DBusMenuLayoutItem& item)
{
    // The contents of a struct are given without its parentheses, while the variant around a child
    // names the complete type with them.
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(m, "i", int32_t(item.id));
    if (r >= 0)
        r = appendProperties(m, item.properties);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "v");
    // An entry without children still gets an empty array, since the signature has one at each
    // level. After an error the remaining children pass through without writing.
    for (const DBusMenuLayoutItem& child : item.children) {
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0)
            r = appendLayout(m, child);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// a(ia{sv}), the entries of GetGroupProperties and ItemsPropertiesUpdated
int appendItems(sd_bus_message* m, const DBusMenuItemList& items)
{
    // Each entry is a struct holding its id and property map; as in appendLayout(), the first
    // error stops all further writing.
    int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    for (const DBusMenuItem& item : items) {
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(m, "i", int32_t(item.id));
        if (r >= 0)
            r = appendProperties(m, item.properties);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The size is in bytes: three ids make 12. An empty list gives an empty array, which the signature
// still requires.
int appendIds(sd_bus_message* m, const QList<qint32>& ids)
{
    return sd_bus_message_append_array(m, 'i', ids.constData(), size_t(ids.size()) * sizeof(qint32));
}

// The names, each once; tooMany past the call limit of different ones.
int readStrings(sd_bus_message* m, QStringList& out)
{
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0)
        return r;
    const char* text = nullptr;
    // Holds views into the message, so checking for repeats copies no text; only the names kept in
    // out are copied.
    QSet<QByteArrayView> seen;
    while ((r = sd_bus_message_read_basic(m, 's', &text)) > 0) {
        // the text stays in the message while it is read
        const QByteArrayView name(text);
        if (seen.contains(name))
            continue;
        // Tested after the repeat check, so a name sent many times counts once against the limit.
        if (seen.size() >= DBusMenuExporter::callLimit)
            return tooMany;
        seen.insert(name);
        out.append(QString::fromUtf8(name));
    }
    // Here r is 0 at the end of the array or negative after a read error; only the former may
    // leave the container.
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// An array of ids read where it lies in the message, not copied: it may hold millions.
int readIdArray(sd_bus_message* m, const qint32*& ids, size_t& count)
{
    // The resulting pointer refers to the message's own memory and is valid only as long as the
    // call message is.
    const void* data = nullptr;
    size_t size = 0;
    const int r = sd_bus_message_read_array(m, 'i', &data, &size);
    // an empty array comes without data
    ids = static_cast<const qint32*>(data);
    // The size comes in bytes, so 12 bytes are 3 ids. The count is what callers use to recognise
    // an empty array.
    count = ids ? size / sizeof(qint32) : 0;
    return r;
}

// The ids among count at ids that the menu does not have, each once; tooMany past the limit.
int unknownIds(const qint32* ids, size_t count, QList<qint32>& out)
{
    // Grows to callLimit at most, however long the array is: known ids and repeats are passed over
    // before the limit is tested.
    QSet<qint32> seen;
    for (size_t i = 0; i < count; ++i) {
        if (DBusMenuExporter::hasEntry(ids[i]) || seen.contains(ids[i]))
            continue;
        if (seen.size() >= DBusMenuExporter::callLimit)
            return tooMany;
        seen.insert(ids[i]);
        out.append(ids[i]);
    }
    return 0;
}

// Returns the result of sending the error. Unless that fails, the value is not negative and sd-bus
// sends no second answer.
int refuseId(sd_bus_message* call, qint32 id)
{
    return sd_bus_reply_method_errorf(call, invalidArgs, "No menu entry with id %d", int(id));
}

// A call past the limits gets an error of its own; any other failure to read is sd-bus's to
// answer (InvalidArgs for arguments of the wrong shape).
int refuseOrFail(sd_bus_message* call, int r)
{
    if (r == tooMany)
        return sd_bus_reply_method_errorf(
            call, limitsExceeded, "More than %d names, events or unknown ids", int(DBusMenuExporter::callLimit));
    return r;
}

} // namespace

// What the bus calls: each method decodes its arguments, asks the menu and encodes the answer.
struct DBusMenuHandlers
{
    // userdata is the exporter given to sd_bus_add_object_vtable(); the zero offsets in menuVtable
    // leave the pointer unchanged.
    static DBusMenuExporter* menu(void* userdata) { return static_cast<DBusMenuExporter*>(userdata); }

    // The reply goes out first; the action (which may open a popup or quit) runs after it.
    static void deliver(DBusMenuExporter* menu, const QList<qint32>& ids)
    {
        if (ids.isEmpty())
            return;
        // With the menu as context object, the timer's action is dropped if the exporter is
        // destroyed before it runs. The ids are copied because the caller's list is gone by then.
        QTimer::singleShot(0, menu, [menu, ids] {
            for (qint32 id : ids)
                menu->trigger(id);
        });
    }

    static int getLayout(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int32_t parentId = 0;
        int32_t depth = 0;
        QStringList names;
        // The reads follow the order of the "iias" signature: two integers, then the names, which
        // readStrings() takes so that it can apply the limit.
        int r = sd_bus_message_read(call, "ii", &parentId, &depth);
        if (r >= 0)
            r = readStrings(call, names);
        if (r < 0)
            return refuseOrFail(call, r);
        const DBusMenuExporter* self = menu(userdata);
        // Empty only for an unknown parent; names the entry lacks merely give fewer properties.
        const std::optional<DBusMenuLayoutItem> found = self->layout(parentId, depth, names);
        if (!found)
            return refuseId(call, parentId);
        // Starts as null so that the unref below also works when creating the reply fails; unref
        // accepts null.
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0)
            r = sd_bus_message_append(reply, "u", uint32_t(self->revision()));
        if (r >= 0)
            r = appendLayout(reply, *found);
        // With a null bus, sd-bus sends over the connection the message belongs to. If a step
        // failed, the negative r makes sd-bus answer the caller with an error.
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int getGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        const qint32* ids = nullptr;
        size_t count = 0;
        QStringList names;
        // The ids have to be read before the names, as in the "aias" signature. Both arguments are
        // decoded before any reply is built.
        int r = readIdArray(call, ids, count);
        if (r >= 0)
            r = readStrings(call, names);
        if (r < 0)
            return refuseOrFail(call, r);
        // unknown ids are left out and repeats answered once: the reply has at most every entry
        const QList<qint32> known = count ? DBusMenuExporter::knownIds(ids, count) : DBusMenuExporter::entryIds();
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0)
            r = appendItems(reply, menu(userdata)->groupProperties(known, names));
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int getProperty(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int32_t id = 0;
        const char* name = nullptr;
        // name points into the call message and stays usable for the error text below, as the
        // message outlives the handler.
        if (const int r = sd_bus_message_read(call, "is", &id, &name); r < 0)
            return r;
        // an invalid variant cannot be sent, and a call left without a reply hangs its caller
        const std::optional<QVariant> value = menu(userdata)->property(id, QString::fromUtf8(name));
        if (!value) {
            // property() is empty both for an unknown entry and for a property the entry lacks;
            // this separates the two so the host gets the fitting message.
            if (!DBusMenuExporter::hasEntry(id))
                return refuseId(call, id);
            return sd_bus_reply_method_errorf(call, invalidArgs, "Entry %d has no property \"%s\"", int(id), name);
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0)
            r = appendValue(reply, *value);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int event(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        // the data and the time say nothing the menu needs
        int32_t id = 0;
        const char* eventId = nullptr;
        if (const int r = sd_bus_message_read(call, "is", &id, &eventId); r < 0)
            return r;
        // Handled as a batch of one, so a single event follows the same rules as EventGroup.
        const DBusMenuExporter::EventOutcome outcome
            = DBusMenuExporter::eventOutcome({ { id, QString::fromUtf8(eventId), {}, 0 } });
        if (!outcome.idErrors.isEmpty())
            return refuseId(call, id);
        // Events that trigger nothing, such as "hovered", still get this empty reply. If it cannot
        // be sent, the action is not run either.
        const int r = sd_bus_reply_method_return(call, nullptr);
        if (r >= 0)
            deliver(menu(userdata), outcome.triggered);
        return r;
    }

    static int eventGroup(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        DBusMenuEventList events;
        int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
        // Entering a struct gives 0 at the end of the array, which ends the loop normally; an
        // error from the previous round ends it before another struct is entered.
        while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            // Counts events, repeats included. The check comes before the event is read, so
            // exactly callLimit events are accepted and the next one refuses the whole call, with
            // nothing triggered.
            if (events.size() >= DBusMenuExporter::callLimit) {
                r = tooMany;
                break;
            }
            int32_t id = 0;
            const char* eventId = nullptr;
            uint32_t timestamp = 0;
            r = sd_bus_message_read(call, "is", &id, &eventId);
            if (r >= 0)
                r = sd_bus_message_skip(call, "v");
            if (r >= 0)
                r = sd_bus_message_read(call, "u", &timestamp);
            // The struct must be left before the next one can be entered.
            if (r >= 0)
                r = sd_bus_message_exit_container(call);
            if (r >= 0)
                events.append({ id, QString::fromUtf8(eventId), {}, timestamp });
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(call);
        if (r < 0)
            return refuseOrFail(call, r);
        const DBusMenuExporter::EventOutcome outcome = DBusMenuExporter::eventOutcome(events);
        // Only a batch whose ids are all unknown is an error as a whole. One known id, even with
        // an event that triggers nothing, leads to a normal reply listing the unknown ids. A
        // triggered entry already proves a known id, so the scan is then skipped.
        if (!events.isEmpty() && outcome.triggered.isEmpty() && !hasKnownId(events))
            return sd_bus_reply_method_errorf(call, invalidArgs, "No event names a menu entry");
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0)
            r = appendIds(reply, outcome.idErrors);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        // Runs only once the reply has been sent, since the action may end the application.
        if (r >= 0)
            deliver(menu(userdata), outcome.triggered);
        return r;
    }

    static int aboutToShow(sd_bus_message* call, void*, sd_bus_error*)
    {
        int32_t id = 0;
        if (const int r = sd_bus_message_read(call, "i", &id); r < 0)
            return r;
        if (!DBusMenuExporter::hasEntry(id))
            return refuseId(call, id);
        // the menu is built in full up front: nothing to update before it is shown
        return sd_bus_reply_method_return(call, "b", 0);
    }

    // Needed because eventOutcome() does not tell a known id with an ignored event from no known
    // id at all.
    static bool hasKnownId(const DBusMenuEventList& events)
    {
        return std::any_of(
            events.cbegin(), events.cend(), [](const DBusMenuEvent& e) { return DBusMenuExporter::hasEntry(e.id); });
    }

    static int aboutToShowGroup(sd_bus_message* call, void*, sd_bus_error*)
    {
        const qint32* ids = nullptr;
        size_t count = 0;
        int r = readIdArray(call, ids, count);
        if (r < 0)
            return r;
        QList<qint32> idErrors;
        // For an empty array both pointers are null and the range is empty, so this is false; the
        // count test below keeps that from being an error, and the reply holds two empty lists.
        const bool anyKnown = std::any_of(ids, ids + count, DBusMenuExporter::hasEntry);
        if (count && !anyKnown)
            return sd_bus_reply_method_errorf(call, invalidArgs, "No id names a menu entry");
        if (r = unknownIds(ids, count, idErrors); r < 0)
            return refuseOrFail(call, r);
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(call, &reply);
        // Two arrays in the order of the signature: first the entries needing an update, which is
        // none, then the unknown ids.
        if (r >= 0)
            r = appendIds(reply, {});
        if (r >= 0)
            r = appendIds(reply, idErrors);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // Property getters append only the value; sd-bus builds and sends the reply around it.
    static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "u", 3u);
    }
    static int textDirection(
        sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "s", "ltr");
    }
    static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "s", "normal");
    }
    static int iconThemePath(
        sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        // The 0 is the number of strings that follow: an empty array.
        return sd_bus_message_append(reply, "as", 0);
    }
};

namespace {

using H = DBusMenuHandlers;
// Tells the bus that the value stays the same as long as the object exists, so clients may cache
// it.
constexpr uint64_t constFlag = SD_BUS_VTABLE_PROPERTY_CONST;

// The signatures here have to match what the handlers read and append, in the same order: sd-bus
// checks calls against them, and hosts learn the interface from them. The table is static because
// sd-bus refers to it for as long as the object is registered.
const sd_bus_vtable menuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", H::version, 0, constFlag),
    SD_BUS_PROPERTY("TextDirection", "s", H::textDirection, 0, constFlag),
    SD_BUS_PROPERTY("Status", "s", H::status, 0, constFlag),
    SD_BUS_PROPERTY("IconThemePath", "as", H::iconThemePath, 0, constFlag),
    SD_BUS_METHOD_WITH_NAMES("GetLayout", "iias",
        SD_BUS_PARAM(parentId) SD_BUS_PARAM(recursionDepth) SD_BUS_PARAM(propertyNames), "u(ia{sv}av)",
        SD_BUS_PARAM(revision) SD_BUS_PARAM(layout), H::getLayout, 0),
    SD_BUS_METHOD_WITH_NAMES("GetGroupProperties", "aias", SD_BUS_PARAM(ids) SD_BUS_PARAM(propertyNames), "a(ia{sv})",
        SD_BUS_PARAM(properties), H::getGroupProperties, 0),
    SD_BUS_METHOD_WITH_NAMES(
        "GetProperty", "is", SD_BUS_PARAM(id) SD_BUS_PARAM(name), "v", SD_BUS_PARAM(value), H::getProperty, 0),
    SD_BUS_METHOD_WITH_NAMES("Event", "isvu",
        SD_BUS_PARAM(id) SD_BUS_PARAM(eventId) SD_BUS_PARAM(data) SD_BUS_PARAM(timestamp), "", , H::event, 0),
    SD_BUS_METHOD_WITH_NAMES(
        "EventGroup", "a(isvu)", SD_BUS_PARAM(events), "ai", SD_BUS_PARAM(idErrors), H::eventGroup, 0),
    SD_BUS_METHOD_WITH_NAMES("AboutToShow", "i", SD_BUS_PARAM(id), "b", SD_BUS_PARAM(needUpdate), H::aboutToShow, 0),
    SD_BUS_METHOD_WITH_NAMES("AboutToShowGroup", "ai", SD_BUS_PARAM(ids), "aiai",
        SD_BUS_PARAM(updatesNeeded) SD_BUS_PARAM(idErrors), H::aboutToShowGroup, 0),
    SD_BUS_SIGNAL_WITH_NAMES("LayoutUpdated", "ui", SD_BUS_PARAM(revision) SD_BUS_PARAM(parent), 0),
    SD_BUS_SIGNAL_WITH_NAMES(
        "ItemsPropertiesUpdated", "a(ia{sv})a(ias)", SD_BUS_PARAM(updatedProps) SD_BUS_PARAM(removedProps), 0),
    SD_BUS_SIGNAL_WITH_NAMES("ItemActivationRequested", "iu", SD_BUS_PARAM(id) SD_BUS_PARAM(timestamp), 0),
    SD_BUS_VTABLE_END,
};

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject* parent)
    : QObject(parent)
{
}

// Unregisters while the object is still whole, so that no bus call can reach a destroyed exporter.
DBusMenuExporter::~DBusMenuExporter()
{
    unexport();
}

// A previous export is ended first, so calling it again moves the menu to the new bus. After a
// false return the menu is exported nowhere, even if it was before.
bool DBusMenuExporter::exportOn(std::shared_ptr<SdBusConnection> bus)
{
    unexport();
    if (!bus || !bus->isConnected())
        return false;
    if (sd_bus_add_object_vtable(bus->bus(), &m_slot, objectPathText, menuInterface, menuVtable, this) < 0)
        return false;
    // Shared ownership keeps the connection alive for as long as the slot is registered on it.
    m_bus = std::move(bus);
    return true;
}

void DBusMenuExporter::unexport()
{
    // The slot goes before the connection it is registered on. unref returns null, so a second
    // call has nothing left to release.
    m_slot = sd_bus_slot_unref(m_slot);
    m_bus.reset();
}

void DBusMenuExporter::setPinned(bool pinned)
{
    // An unchanged state raises no revision and sends no signals, so hosts do not reload for
    // nothing.
    if (m_pinned == pinned)
        return;
    m_pinned = pinned;
    // Raised before anything is announced, so a host that answers the signal with GetLayout gets
    // the revision it was told about.
    ++m_revision;
    // hosts that keep the menu follow the property signal; those that rebuild it, the layout one
    const DBusMenuItemList updated { { TogglePin, { { labelKey, properties(TogglePin)->value(labelKey) } } } };
    // Without a bus only the Qt signals below are emitted; the new state is kept and shows in the
    // next layout.
    if (m_bus && m_bus->isConnected()) {
        sd_bus* bus = m_bus->bus();
        sd_bus_message* signal = nullptr;
        int r = sd_bus_message_new_signal(bus, &signal, objectPathText, menuInterface, "ItemsPropertiesUpdated");
        if (r >= 0)
            r = appendItems(signal, updated);
        // no entry lost a property
        if (r >= 0)
            r = sd_bus_message_append(signal, "a(ias)", 0);
        // The result is not used: a signal that could not be sent does not undo the change.
        if (r >= 0)
            sd_bus_send(bus, signal, nullptr);
        sd_bus_message_unref(signal);
        sd_bus_emit_signal(
            bus, objectPathText, menuInterface, "LayoutUpdated", "ui", uint32_t(m_revision), int32_t(Root));
        m_bus->rearm();
    }
    emit itemsPropertiesUpdated(updated, {});
    emit layoutUpdated(m_revision, Root);
}

// The order is the one in which layout() lists the children. Root is included because hosts may
// ask for its properties too.
QList<qint32> DBusMenuExporter::entryIds()
{
    return { Root, OpenPanel, OpenDashboard, TogglePin, Separator, Quit };
}

// Only TogglePin depends on pinned: it names the action a click would perform, so a pinned widget
// offers to unpin. Root, the separator and unknown ids have no label.
QString DBusMenuExporter::label(qint32 id, bool pinned)
{
    switch (id) {
    case OpenPanel:
        return QStringLiteral("Abrir panel");
    case OpenDashboard:
        return QStringLiteral("Abrir Zel Vora");
    case TogglePin:
        return pinned ? QStringLiteral("Desfijar widget") : QStringLiteral("Fijar en escritorio");
    case Quit:
        return QStringLiteral("Salir");
    default:
        return {};
    }
}

// A plain range test, so it holds only while each id from Root to Quit is an entry. A new entry
// also needs its place in entryIds() and properties(), and in triggeredBy() if it can be clicked.
bool DBusMenuExporter::hasEntry(qint32 id)
{
    return id >= Root && id <= Quit;
}

// No value means an unknown id; an empty map means a known entry with none of the properties asked
// for. Asking Quit for "label" and a name it lacks returns the label alone.
std::optional<QVariantMap> DBusMenuExporter::properties(qint32 id, const QStringList& propertyNames) const
{
    QVariantMap all;
    switch (id) {
    case Root:
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        break;
    case OpenPanel:
    case OpenDashboard:
    case TogglePin:
    case Quit:
        all.insert(labelKey, label(id, m_pinned));
        break;
    case Separator:
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        break;
    default:
        return std::nullopt;
    }
    if (id != Root && id != Separator) {
        all.insert(QStringLiteral("enabled"), true);
        all.insert(QStringLiteral("visible"), true);
    }
    // An empty list of names asks for all properties, not for none.
    if (propertyNames.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : propertyNames) {
        if (auto it = all.constFind(name); it != all.constEnd())
            asked.insert(name, *it);
    }
    return asked;
}

// Empty for an unknown id and for a missing property alike; hasEntry() tells the two apart.
std::optional<QVariant> DBusMenuExporter::property(qint32 id, const QString& name) const
{
    const std::optional<QVariantMap> all = properties(id);
    if (!all)
        return std::nullopt;
    auto it = all->constFind(name);
    if (it == all->constEnd())
        return std::nullopt;
    return *it;
}

QList<qint32> DBusMenuExporter::knownIds(const qint32* data, size_t count)
{
    QList<qint32> known;
    // Stops as soon as all entries are found, and known never grows past six, so the search for
    // repeats stays cheap even for a huge array.
    for (size_t i = 0; i < count && known.size() < entryIds().size(); ++i) {
        // Keeps the order of first appearance: Quit, an unknown id, Quit, OpenPanel gives Quit,
        // OpenPanel.
        if (hasEntry(data[i]) && !known.contains(data[i]))
            known.append(data[i]);
    }
    return known;
}

DBusMenuItemList DBusMenuExporter::groupProperties(const QList<qint32>& ids, const QStringList& propertyNames) const
{
    DBusMenuItemList items;
    // An empty list stands for the whole menu. Otherwise the ids are filtered here again, so a
    // direct caller may pass unknown or repeated ones.
    const QList<qint32> wanted = ids.isEmpty() ? entryIds() : knownIds(ids.constData(), size_t(ids.size()));
    for (qint32 id : wanted) {
        if (const std::optional<QVariantMap> found = properties(id, propertyNames))
            items.append({ id, *found });
    }
    return items;
}

// Depth 0 gives the entry alone; any other depth gives the root with all its children, as there is
// only one level. Other entries come back without children whatever the depth.
std::optional<DBusMenuLayoutItem> DBusMenuExporter::layout(
    qint32 parentId, qint32 recursionDepth, const QStringList& propertyNames) const
{
    std::optional<QVariantMap> own = properties(parentId, propertyNames);
    if (!own)
        return std::nullopt;
    DBusMenuLayoutItem item;
    item.id = parentId;
    item.properties = std::move(*own);
    // the menu is flat: only the root has children (a negative depth asks for all levels)
    if (parentId == Root && recursionDepth != 0) {
        // Each id in entryIds() has a case in properties(), so the optional dereferenced below
        // holds a value. An id added to one but not the other would break that.
        for (qint32 id : entryIds()) {
            if (id != Root)
                item.children.append({ id, *properties(id, propertyNames), {} });
        }
    }
    return item;
}

std::optional<DBusMenuExporter::Entry> DBusMenuExporter::triggeredBy(qint32 id, const QString& eventId)
{
    // "hovered", "opened" and "closed" only tell what the host shows
    if (eventId != clickedEvent)
        return std::nullopt;
    // Root and the separator are known ids but have no action, so a click on them gives nothing.
    // The cast is reached only for the listed ids.
    switch (id) {
    case OpenPanel:
    case OpenDashboard:
    case TogglePin:
    case Quit:
        return static_cast<Entry>(id);
    default:
        return std::nullopt;
    }
}

// Sorts a batch without acting on it: triggered holds the clicked entries in order of their first
// click, idErrors the unknown ids, each once. Two clicks on TogglePin and one event with an
// unknown id give one TogglePin and one error.
DBusMenuExporter::EventOutcome DBusMenuExporter::eventOutcome(const DBusMenuEventList& events)
{
    EventOutcome outcome;
    for (const DBusMenuEvent& event : events) {
        if (!hasEntry(event.id)) {
            if (!outcome.idErrors.contains(event.id))
                outcome.idErrors.append(event.id);
            // An unknown id is reported whatever its event was, and never reaches the click test.
            continue;
        }
        // a click is one action, however often a batch repeats it
        if (const std::optional<Entry> entry = triggeredBy(event.id, event.eventId);
            entry && !outcome.triggered.contains(*entry))
            outcome.triggered.append(*entry);
    }
    return outcome;
}

// Checks the id again, so a caller passing the root, the separator or an unknown id causes no
// signal.
void DBusMenuExporter::trigger(qint32 id)
{
    if (triggeredBy(id, clickedEvent))
        emit entryTriggered(id);
}

// Follows the same rules as a bus event but calls trigger() before returning, without the detour
// through the event loop, as there is no reply to send first. Unknown ids are ignored silently.
void DBusMenuExporter::handleEvent(qint32 id, const QString& eventId)
{
    for (qint32 entry : eventOutcome({ { id, eventId, {}, 0 } }).triggered)
        trigger(entry);
}
