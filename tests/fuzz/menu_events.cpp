// What a host sends the status item's menu: a batch of events (EventGroup, or Event as a batch of
// one) with any ids and event names, and the ids and property names of GetLayout, GetProperty and
// GetGroupProperties. The input decodes into such a batch; every decision the menu takes on it
// must hold for any caller: only known entries act, each once, and every unknown id is reported.
#include "FuzzSupport.h"

#include "agent/shell/DBusMenuExporter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // the menu is built once: constructing it registers the bus types and its adaptor
    static DBusMenuExporter* menus[2] = { nullptr, nullptr };
    if (!menus[0]) {
        menus[0] = new DBusMenuExporter;
        menus[1] = new DBusMenuExporter;
        menus[1]->setPinned(true);
    }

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

    // the batch: unknown ids reported in order (repeats too), known ones that act triggered once each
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
        if (!DBusMenuExporter::hasEntry(event.id))
            unknown.append(event.id);
        else if (entry && !clicked.contains(*entry))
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

    // GetGroupProperties: the known ids among those asked (all entries for none), in their order
    const DBusMenuItemList items = menu.groupProperties(ids, names);
    QList<qint32> expected;
    for (qint32 id : ids.isEmpty() ? DBusMenuExporter::entryIds() : ids) {
        if (DBusMenuExporter::hasEntry(id))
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
    return 0;
}
