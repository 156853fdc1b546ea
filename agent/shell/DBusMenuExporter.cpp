/*
 * Serves a small fixed menu over D-Bus: an adaptor receives the host's calls and passes them to
 * the exporter, which holds the entries and decides what a click does. Queries end in
 * properties(), which builds an entry's map afresh from the pinned flag, so nothing is cached
 * between calls. Events pass through eventOutcome(), which separates unknown ids from clicks, and
 * the clicks leave later as entryTriggered. Pinning raises the revision and emits two signals that
 * the adaptor repeats on the bus. Ids that name no entry are answered with a D-Bus error or listed
 * back to the caller.
 */
#include "DBusMenuExporter.h"

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTimer>

namespace {

const QString labelKey = QStringLiteral("label");
const QString clickedEvent = QStringLiteral("clicked");

// The wire side of the menu: slot, signal and property names here, with their argument types, are
// what hosts see on the bus, so renaming one changes the interface. It keeps no menu state, and
// errors are sent through m_menu because for an adaptor Qt keeps the call's context on the parent
// object.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenuExporter* menu)
        : QDBusAbstractAdaptor(menu)
        , m_menu(menu)
    {
        // The exporter's signals begin with a lower-case letter and so don't match the D-Bus
        // names; the two connections below forward them by hand instead.
        setAutoRelaySignals(false);
        connect(menu, &DBusMenuExporter::layoutUpdated, this,
            [this](quint32 revision, qint32 parentId) { emit LayoutUpdated(revision, parentId); });
        connect(menu, &DBusMenuExporter::itemsPropertiesUpdated, this,
            [this](const DBusMenuItemList& updated, const DBusMenuItemKeysList& removed) {
                emit ItemsPropertiesUpdated(updated, removed);
            });
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // Qt sends the return value as the first output and the non-const reference as the second, so
    // the host receives the revision and then the layout.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout)
    {
        const std::optional<DBusMenuLayoutItem> found = m_menu->layout(parentId, recursionDepth, propertyNames);
        if (!found) {
            refuseId(parentId);
            // Only satisfies the signature: once an error reply has been sent, Qt sends no normal
            // reply for this call.
            return 0;
        }
        layout = *found;
        return m_menu->revision();
    }

    // Unknown ids are left out of the answer rather than refused, and an empty ids list asks for
    // every entry.
    DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
    {
        return m_menu->groupProperties(ids, propertyNames);
    }

    QDBusVariant GetProperty(int id, const QString& name)
    {
        // an invalid variant cannot be sent, and a call left without a reply hangs its caller
        const std::optional<QVariant> value = m_menu->property(id, name);
        // Two failures share this branch. Asking the separator (4) for "label" gives "Entry 4 has
        // no property", while id 9 gives "No menu entry with id 9".
        if (!value) {
            m_menu->sendErrorReply(DBusMenuExporter::invalidArgsError,
                DBusMenuExporter::hasEntry(id) ? QStringLiteral("Entry %1 has no property \"%2\"").arg(id).arg(name)
                                               : QStringLiteral("No menu entry with id %1").arg(id));
            return {};
        }
        return QDBusVariant(*value);
    }

    // Handled as a batch of one, so single and grouped events follow the same rules. An event
    // other than a click on a known id gets a normal reply and triggers nothing.
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
    {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        const DBusMenuExporter::EventOutcome outcome = DBusMenuExporter::eventOutcome({ { id, eventId, {}, 0 } });
        if (!outcome.idErrors.isEmpty()) {
            refuseId(id);
            return;
        }
        deliver(outcome.triggered);
    }

    QList<int> EventGroup(const DBusMenuEventList& events)
    {
        const DBusMenuExporter::EventOutcome outcome = DBusMenuExporter::eventOutcome(events);
        // Only a batch in which every event fails is an error; a mixed one runs its valid clicks
        // and returns the bad ids. The size comparison works because idErrors keeps repeats: two
        // events for id 9 give two errors for two events. An empty batch is not a failure.
        if (!events.isEmpty() && outcome.idErrors.size() == events.size()) {
            m_menu->sendErrorReply(DBusMenuExporter::invalidArgsError, QStringLiteral("No event names a menu entry"));
            return {};
        }
        deliver(outcome.triggered);
        return outcome.idErrors;
    }

    bool AboutToShow(int id)
    {
        if (!DBusMenuExporter::hasEntry(id))
            refuseId(id);
        // the menu is built in full up front: nothing to update before it is shown
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
    {
        for (int id : ids) {
            if (!DBusMenuExporter::hasEntry(id))
                idErrors.append(id);
        }
        // Same rule as EventGroup: some bad ids are reported in idErrors, all bad ids become an
        // error, and an empty request succeeds.
        if (!ids.isEmpty() && idErrors.size() == ids.size())
            m_menu->sendErrorReply(DBusMenuExporter::invalidArgsError, QStringLiteral("No id names a menu entry"));
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const DBusMenuItemList& updatedProps, const DBusMenuItemKeysList& removedProps);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void refuseId(int id)
    {
        m_menu->sendErrorReply(DBusMenuExporter::invalidArgsError, QStringLiteral("No menu entry with id %1").arg(id));
    }

    // The reply goes out first; the action (which may open a popup or quit) runs after it.
    void deliver(const QList<qint32>& ids)
    {
        if (ids.isEmpty())
            return;
        // The zero timer defers the work to the next pass of the event loop. With m_menu as its
        // context, the call is dropped if the menu is destroyed first; the ids are captured by
        // value because the caller's list is gone by then.
        QTimer::singleShot(0, m_menu, [menu = m_menu, ids] {
            for (qint32 id : ids)
                menu->trigger(id);
        });
    }

    DBusMenuExporter* m_menu;
};

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject* parent)
    : QObject(parent)
{
    registerShellDBusTypes();
    // Owned by this object as its child. Qt looks for adaptors among the children of the
    // registered object, so it has to exist before exportOn() is called.
    new DBusMenuAdaptor(this);
}

bool DBusMenuExporter::exportOn(QDBusConnection bus)
{
    // ExportAdaptors puts only the adaptor on the bus, not the exporter's own signals and methods.
    // Registration also fails when the path is already taken on this connection.
    return bus.isConnected() && bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

void DBusMenuExporter::setPinned(bool pinned)
{
    // Setting the same state again must not raise the revision or make hosts fetch the menu anew.
    if (m_pinned == pinned)
        return;
    // The flag and the revision change before either signal, since the label sent below is read
    // back through properties(). From revision 1, the first pin announces the new label and then
    // layoutUpdated(2, Root).
    m_pinned = pinned;
    ++m_revision;
    // hosts that keep the menu follow the property signal; those that rebuild it, the layout one
    emit itemsPropertiesUpdated({ { TogglePin, { { labelKey, properties(TogglePin)->value(labelKey) } } } }, {});
    emit layoutUpdated(m_revision, Root);
}

// The order here is the order in which the host shows the entries.
QList<qint32> DBusMenuExporter::entryIds()
{
    return { Root, OpenPanel, OpenDashboard, TogglePin, Separator, Quit };
}

bool DBusMenuExporter::hasEntry(qint32 id)
{
    // Relies on the ids running without gaps from Root to Quit. An entry numbered after Quit would
    // be refused until this bound moves, and it also needs a place in entryIds() and a case in
    // properties().
    return id >= Root && id <= Quit;
}

// An empty optional means the id is unknown; an empty map means the entry exists but has none of
// the names asked for. An empty propertyNames asks for everything.
std::optional<QVariantMap> DBusMenuExporter::properties(qint32 id, const QStringList& propertyNames) const
{
    QVariantMap all;
    switch (id) {
    case Root:
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        break;
    case OpenPanel:
        all.insert(labelKey, QStringLiteral("Abrir panel"));
        break;
    case OpenDashboard:
        all.insert(labelKey, QStringLiteral("Abrir Zel Vora"));
        break;
    case TogglePin:
        all.insert(labelKey, m_pinned ? QStringLiteral("Desfijar widget") : QStringLiteral("Fijar en escritorio"));
        break;
    case Separator:
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        break;
    case Quit:
        all.insert(labelKey, QStringLiteral("Salir"));
        break;
    default:
        return std::nullopt;
    }
    if (id != Root && id != Separator) {
        all.insert(QStringLiteral("enabled"), true);
        all.insert(QStringLiteral("visible"), true);
    }
    if (propertyNames.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : propertyNames) {
        if (auto it = all.constFind(name); it != all.constEnd())
            asked.insert(name, *it);
    }
    return asked;
}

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

DBusMenuItemList DBusMenuExporter::groupProperties(const QList<qint32>& ids, const QStringList& propertyNames) const
{
    DBusMenuItemList items;
    // Every id from entryIds() has properties, so only a list given by the caller can lose items
    // in the loop.
    const QList<qint32> wanted = ids.isEmpty() ? entryIds() : ids;
    for (qint32 id : wanted) {
        if (const std::optional<QVariantMap> found = properties(id, propertyNames))
            items.append({ id, *found });
    }
    return items;
}

// Asked for Root with depth 0, it returns the root alone; with 1 or -1 it adds the five entries.
// Asked for TogglePin at any depth, it returns that entry without children.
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
        for (qint32 id : entryIds()) {
            // The optional is dereferenced unchecked, which holds only while each id in entryIds()
            // has a case in properties().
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

// Sorts a batch without acting on it. Clicks on 1, 1 and 9 plus a "hovered" on 3 give triggered
// {1} and idErrors {9}; the hover lands in neither list. First-click order is kept.
DBusMenuExporter::EventOutcome DBusMenuExporter::eventOutcome(const DBusMenuEventList& events)
{
    EventOutcome outcome;
    for (const DBusMenuEvent& event : events) {
        if (!hasEntry(event.id)) {
            outcome.idErrors.append(event.id);
            continue;
        }
        // a click is one action, however often a batch repeats it
        if (const std::optional<Entry> entry = triggeredBy(event.id, event.eventId);
            entry && !outcome.triggered.contains(*entry))
            outcome.triggered.append(*entry);
    }
    return outcome;
}

void DBusMenuExporter::trigger(qint32 id)
{
    // Checks the id again, so Root, the separator or an unknown id emits nothing even when this is
    // called directly.
    if (triggeredBy(id, clickedEvent))
        emit entryTriggered(id);
}

// Runs the action before returning, unlike the adaptor's Event, which defers it until after the
// reply. Unknown ids are dropped without an error.
void DBusMenuExporter::handleEvent(qint32 id, const QString& eventId)
{
    for (qint32 entry : eventOutcome({ { id, eventId, {}, 0 } }).triggered)
        trigger(entry);
}

#include "DBusMenuExporter.moc"
