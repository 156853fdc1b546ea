// What a host sends the status item's menu: a batch of events (EventGroup, or Event as a batch of
// one) with any ids and event names, and the ids and property names of GetLayout, GetProperty and
// GetGroupProperties. The input decodes into such a batch; every decision the menu takes on it
// must hold for any caller: only known entries act, each once, and every unknown id is reported.
// The same batch then goes over a real connection (two sd-bus peers on a socket pair, no daemon)
// to the menu's own method handlers, with calls of the wrong shape among them: each call gets a
// reply or an error, and what acts is what the decisions said.
#include "FuzzSupport.h"

#include "platform/linux/tray/DBusMenuExporter.h"
#include "platform/linux/tray/SdBusConnection.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/socket.h>

namespace {

// Event and property names: mostly the ones hosts send, so the decisions are reached; or raw bytes.
QString readName(fuzz::Reader& in)
{
    static const QStringList known { QStringLiteral("clicked"), QStringLiteral("hovered"), QStringLiteral("opened"),
        QStringLiteral("closed"), QString(), QStringLiteral("label"), QStringLiteral("enabled"),
        QStringLiteral("visible"), QStringLiteral("type"), QStringLiteral("children-display") };
    const uint8_t pick = in.u8();
    if (pick < 0xc0)
        return known.at(pick % known.size());
    return QString::fromUtf8(in.take(pick - 0xc0));
}

// Ids: mostly the menu's own and their neighbours, or any int.
qint32 readId(fuzz::Reader& in)
{
    const uint8_t pick = in.u8();
    if (pick < 0xc0)
        return qint32(pick % 8) - 1;
    return in.i32();
}

bool acts(qint32 id)
{
    return id == DBusMenuExporter::OpenPanel || id == DBusMenuExporter::OpenDashboard
        || id == DBusMenuExporter::TogglePin || id == DBusMenuExporter::Quit;
}

void checkLookups(const DBusMenuExporter& menu, qint32 id, qint32 depth, const QStringList& names)
{
    const bool known = DBusMenuExporter::entryIds().contains(id);
    if (DBusMenuExporter::hasEntry(id) != known)
        __builtin_trap();

    const std::optional<QVariantMap> all = menu.properties(id);
    const std::optional<QVariantMap> asked = menu.properties(id, names);
    if (all.has_value() != known || asked.has_value() != known)
        __builtin_trap();
    if (known) {
        // the names asked for and only those, with the values of the full set
        for (auto it = asked->cbegin(); it != asked->cend(); ++it) {
            if ((!names.isEmpty() && !names.contains(it.key())) || all->value(it.key()) != it.value())
                __builtin_trap();
        }
        if (names.isEmpty() && *asked != *all)
            __builtin_trap();
        // an entry that acts has a label
        if (acts(id) && !all->contains(QStringLiteral("label")))
            __builtin_trap();
    }
    for (const QString& name : names) {
        const std::optional<QVariant> one = menu.property(id, name);
        if (one.has_value() != (known && all->contains(name)) || (one && *one != all->value(name)))
            __builtin_trap();
    }

    const std::optional<DBusMenuLayoutItem> layout = menu.layout(id, depth, names);
    if (layout.has_value() != known)
        __builtin_trap();
    if (layout) {
        if (layout->id != id || layout->properties != *asked)
            __builtin_trap();
        // flat: the root's children are the other entries, in order, with no children of their own
        const bool withChildren = id == DBusMenuExporter::Root && depth != 0;
        if (layout->children.isEmpty() == withChildren)
            __builtin_trap();
        QList<qint32> childIds;
        for (const DBusMenuLayoutItem& child : layout->children) {
            if (!child.children.isEmpty() || child.properties != *menu.properties(child.id, names))
                __builtin_trap();
            childIds.append(child.id);
        }
        if (withChildren && childIds != DBusMenuExporter::entryIds().mid(1))
            __builtin_trap();
    }
}

// The menu exported on one end of a direct connection; the fuzz input calls it from the other.
struct Peers
{
    std::shared_ptr<SdBusConnection> server;
    sd_bus* client = nullptr;
    DBusMenuExporter* menu = nullptr;
    QList<qint32> acted;

    static Peers* make()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return nullptr;
        sd_bus* serverBus = nullptr;
        sd_bus* clientBus = nullptr;
        sd_id128_t id;
        if (sd_bus_new(&serverBus) < 0 || sd_bus_set_fd(serverBus, fds[0], fds[0]) < 0 || sd_id128_randomize(&id) < 0
            || sd_bus_set_server(serverBus, 1, id) < 0 || sd_bus_start(serverBus) < 0 || sd_bus_new(&clientBus) < 0
            || sd_bus_set_fd(clientBus, fds[1], fds[1]) < 0 || sd_bus_start(clientBus) < 0)
            return nullptr;
        auto* peers = new Peers;
        peers->server = SdBusConnection::adopt(serverBus);
        peers->client = clientBus;
        peers->menu = new DBusMenuExporter;
        QObject::connect(
            peers->menu, &DBusMenuExporter::entryTriggered, [peers](qint32 id) { peers->acted.append(id); });
        if (!peers->menu->exportOn(peers->server))
            return nullptr;
        return peers;
    }

    // Sends call and runs both ends until its answer is back; the reply's error name, "" for a
    // reply, none when no answer came.
    std::optional<QByteArray> call(sd_bus_message* call, sd_bus_message** answer = nullptr)
    {
        struct Pending
        {
            bool done = false;
            sd_bus_message* reply = nullptr;
        } pending;
        auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
            auto* p = static_cast<Pending*>(userdata);
            p->done = true;
            p->reply = sd_bus_message_ref(reply);
            return 0;
        };
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_async(client, &slot, call, onReply, &pending, 0) < 0)
            __builtin_trap();
        for (int i = 0; i < 10000 && !pending.done; ++i) {
            server->dispatch();
            while (sd_bus_process(client, nullptr) > 0) { }
        }
        sd_bus_slot_unref(slot);
        if (!pending.done)
            return std::nullopt;
        const sd_bus_error* error = sd_bus_message_get_error(pending.reply);
        const QByteArray name = error && error->name ? QByteArray(error->name) : QByteArray();
        if (answer)
            *answer = pending.reply;
        else
            sd_bus_message_unref(pending.reply);
        return name;
    }

    sd_bus_message* newCall(const char* member)
    {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(client, &m, nullptr, "/MenuBar", "com.canonical.dbusmenu", member) < 0)
            __builtin_trap();
        return m;
    }
};

const QByteArray invalidArgs = QByteArrayLiteral("org.freedesktop.DBus.Error.InvalidArgs");
constexpr char32_t replacement = 0xFFFD;

// (QList's own == hands memcmp a null pointer for some empty lists)
bool sameIds(const QList<qint32>& a, const QList<qint32>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

// The batch over the bus: EventGroup, Event of its first event, GetProperty of its first id and
// name, GetLayout and GetGroupProperties of all its ids, and one call of the wrong shape.
void overTheBus(Peers& peers, DBusMenuEventList events, const QList<qint32>& ids, QStringList names, qint32 depth,
    uint8_t wrongShape)
{
    // a string on the bus ends at its first NUL, and sd-bus refuses to send the Unicode
    // noncharacters (U+FDD0..U+FDEF, U+nFFFE, U+nFFFF): the decisions are taken on what is sent
    auto sent = [](const QString& text) {
        QString out;
        for (const char32_t c : QString::fromUtf8(text.toUtf8().constData()).toUcs4()) {
            const bool nonCharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
            out += QString::fromUcs4(nonCharacter ? &replacement : &c, 1);
        }
        return out;
    };
    for (DBusMenuEvent& event : events)
        event.eventId = sent(event.eventId);
    for (QString& name : names)
        name = sent(name);
    const DBusMenuExporter::EventOutcome outcome = DBusMenuExporter::eventOutcome(events);
    peers.acted.clear();

    sd_bus_message* group = peers.newCall("EventGroup");
    int r = sd_bus_message_open_container(group, 'a', "(isvu)");
    for (const DBusMenuEvent& event : events) {
        if (r >= 0)
            r = sd_bus_message_append(
                group, "(isvu)", event.id, event.eventId.toUtf8().constData(), "s", "", event.timestamp);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(group);
    if (r < 0)
        __builtin_trap();
    sd_bus_message* reply = nullptr;
    const std::optional<QByteArray> groupError = peers.call(group, &reply);
    sd_bus_message_unref(group);
    if (!groupError)
        __builtin_trap();
    const bool allUnknown = !events.isEmpty()
        && std::none_of(
            events.cbegin(), events.cend(), [](const DBusMenuEvent& e) { return DBusMenuExporter::hasEntry(e.id); });
    if (allUnknown != (*groupError == invalidArgs) || (!allUnknown && !groupError->isEmpty()))
        __builtin_trap();
    if (groupError->isEmpty()) {
        // idErrors: the unknown ids, each once, in order
        const void* data = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(reply, 'i', &data, &size) < 0)
            __builtin_trap();
        const auto* got = static_cast<const qint32*>(data);
        if (!std::equal(
                got, got + (got ? size / sizeof(qint32) : 0), outcome.idErrors.cbegin(), outcome.idErrors.cend()))
            __builtin_trap();
    }
    sd_bus_message_unref(reply);
    QCoreApplication::processEvents();
    if (!sameIds(peers.acted, allUnknown ? QList<qint32>() : outcome.triggered))
        __builtin_trap();

    if (!events.isEmpty()) {
        const DBusMenuEvent& first = events.first();
        peers.acted.clear();
        sd_bus_message* one = peers.newCall("Event");
        if (sd_bus_message_append(one, "isvu", first.id, first.eventId.toUtf8().constData(), "s", "", 0u) < 0)
            __builtin_trap();
        const std::optional<QByteArray> error = peers.call(one);
        sd_bus_message_unref(one);
        if (!error || (*error == invalidArgs) != !DBusMenuExporter::hasEntry(first.id))
            __builtin_trap();
        QCoreApplication::processEvents();
        const std::optional<DBusMenuExporter::Entry> entry = DBusMenuExporter::triggeredBy(first.id, first.eventId);
        if (!sameIds(peers.acted, entry ? QList<qint32> { qint32(*entry) } : QList<qint32>()))
            __builtin_trap();

        sd_bus_message* property = peers.newCall("GetProperty");
        if (sd_bus_message_append(property, "is", first.id, first.eventId.toUtf8().constData()) < 0)
            __builtin_trap();
        const std::optional<QByteArray> propertyError = peers.call(property);
        sd_bus_message_unref(property);
        const bool known = peers.menu->property(first.id, first.eventId).has_value();
        if (!propertyError || propertyError->isEmpty() != known || (!known && *propertyError != invalidArgs))
            __builtin_trap();
    }

    sd_bus_message* layout = peers.newCall("GetLayout");
    QByteArrayList utf8;
    for (const QString& name : names)
        utf8.append(name.toUtf8());
    std::vector<char*> strv;
    for (QByteArray& name : utf8)
        strv.push_back(name.data());
    strv.push_back(nullptr);
    const qint32 parent = ids.value(0, 0);
    if (sd_bus_message_append(layout, "ii", parent, depth) < 0 || sd_bus_message_append_strv(layout, strv.data()) < 0)
        __builtin_trap();
    const std::optional<QByteArray> layoutError = peers.call(layout);
    sd_bus_message_unref(layout);
    if (!layoutError || layoutError->isEmpty() != DBusMenuExporter::hasEntry(parent))
        __builtin_trap();

    sd_bus_message* properties = peers.newCall("GetGroupProperties");
    if (sd_bus_message_append_array(properties, 'i', ids.constData(), size_t(ids.size()) * sizeof(qint32)) < 0
        || sd_bus_message_append_strv(properties, strv.data()) < 0)
        __builtin_trap();
    const std::optional<QByteArray> propertiesError = peers.call(properties);
    sd_bus_message_unref(properties);
    if (!propertiesError || !propertiesError->isEmpty())
        __builtin_trap();

    // a known method with other arguments than its own: refused, and nothing acts
    static const char* const members[] = { "EventGroup", "Event", "GetLayout", "GetProperty", "GetGroupProperties",
        "AboutToShow", "AboutToShowGroup" };
    sd_bus_message* wrong = peers.newCall(members[wrongShape % std::size(members)]);
    switch ((wrongShape >> 3) % 4) {
    case 0:
        r = 0;
        break;
    case 1:
        r = sd_bus_message_append(wrong, "s", names.value(0).toUtf8().constData());
        break;
    case 2:
        r = sd_bus_message_append(wrong, "iiii", parent, depth, parent, depth);
        break;
    default:
        r = sd_bus_message_append(wrong, "a(is)", 1, parent, "clicked");
        break;
    }
    if (r < 0)
        __builtin_trap();
    peers.acted.clear();
    const std::optional<QByteArray> wrongError = peers.call(wrong);
    sd_bus_message_unref(wrong);
    if (!wrongError || *wrongError != invalidArgs)
        __builtin_trap();
    QCoreApplication::processEvents();
    if (!peers.acted.isEmpty())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // the menus and the connection are made once
    static int argc = 1;
    static char name[] = "menu_events";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static DBusMenuExporter* menus[2] = { nullptr, nullptr };
    static Peers* peers = nullptr;
    if (!menus[0]) {
        menus[0] = new DBusMenuExporter;
        menus[1] = new DBusMenuExporter;
        menus[1]->setPinned(true);
        peers = Peers::make();
        if (!peers)
            __builtin_trap();
    }
    Q_UNUSED(app);

    fuzz::Reader in(data, size);
    const DBusMenuExporter& menu = *menus[in.u8() & 1];
    const qint32 depth = in.u8() < 0xf0 ? qint32(in.u8() % 4) - 1 : in.i32();
    DBusMenuEventList events;
    QList<qint32> ids;
    QStringList names;
    while (!in.atEnd() && events.size() < 64) {
        DBusMenuEvent event;
        event.id = readId(in);
        event.eventId = readName(in);
        event.timestamp = in.u32();
        events.append(event);
        ids.append(event.id);
        names.append(event.eventId);
    }

    // the batch: unknown ids reported in order, each once; known ones that act triggered once each
    const DBusMenuExporter::EventOutcome outcome = DBusMenuExporter::eventOutcome(events);
    QList<qint32> unknown;
    QList<qint32> clicked;
    for (const DBusMenuEvent& event : events) {
        const std::optional<DBusMenuExporter::Entry> entry = DBusMenuExporter::triggeredBy(event.id, event.eventId);
        // only a click on an entry that acts
        if (entry.has_value() != (acts(event.id) && event.eventId == QStringLiteral("clicked")))
            __builtin_trap();
        if (entry && qint32(*entry) != event.id)
            __builtin_trap();
        if (!DBusMenuExporter::hasEntry(event.id)) {
            if (!unknown.contains(event.id))
                unknown.append(event.id);
        } else if (entry && !clicked.contains(*entry))
            clicked.append(*entry);
    }
    if (outcome.idErrors != unknown || outcome.triggered != clicked)
        __builtin_trap();
    for (qint32 id : outcome.triggered) {
        if (!DBusMenuExporter::hasEntry(id) || outcome.triggered.count(id) != 1)
            __builtin_trap();
    }

    // the lookups, for each id a caller named and for the menu's own
    for (qint32 id : ids)
        checkLookups(menu, id, depth, names);
    for (qint32 id : DBusMenuExporter::entryIds())
        checkLookups(menu, id, depth, names.mid(0, 3));

    // GetGroupProperties: the known ids among those asked (all entries for none), each once, in
    // the order first asked
    const DBusMenuItemList items = menu.groupProperties(ids, names);
    QList<qint32> expected;
    for (qint32 id : ids.isEmpty() ? DBusMenuExporter::entryIds() : ids) {
        if (DBusMenuExporter::hasEntry(id) && !expected.contains(id))
            expected.append(id);
    }
    QList<qint32> got;
    for (const DBusMenuItem& item : items) {
        if (item.properties != *menu.properties(item.id, names))
            __builtin_trap();
        got.append(item.id);
    }
    if (got != expected)
        __builtin_trap();

    overTheBus(*peers, events, ids, names, depth, size ? data[size - 1] : 0);
    return 0;
}
