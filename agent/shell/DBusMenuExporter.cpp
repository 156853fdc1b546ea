#include "DBusMenuExporter.h"

#include <QDBusAbstractAdaptor>
#include <QTimer>

namespace {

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
        setAutoRelaySignals(false);
        connect(menu, &DBusMenuExporter::layoutUpdated, this,
            [this](quint32 revision, qint32 parentId) { emit LayoutUpdated(revision, parentId); });
    }

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout)
    {
        layout = m_menu->layout(parentId, recursionDepth, propertyNames);
        return m_menu->revision();
    }

    DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
    {
        DBusMenuItemList items;
        for (int id : ids) {
            if (m_menu->hasEntry(id))
                items.append({ id, m_menu->properties(id, propertyNames) });
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString& name)
    {
        return QDBusVariant(m_menu->properties(id, { name }).value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp)
    {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        deliver(id, eventId);
    }

    QList<int> EventGroup(const DBusMenuEventList& events)
    {
        QList<int> idErrors;
        for (const DBusMenuEvent& event : events) {
            if (m_menu->hasEntry(event.id))
                deliver(event.id, event.eventId);
            else
                idErrors.append(event.id);
        }
        return idErrors;
    }

    bool AboutToShow(int id)
    {
        Q_UNUSED(id);
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
    {
        for (int id : ids) {
            if (!m_menu->hasEntry(id))
                idErrors.append(id);
        }
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // The reply goes out first; the action (which may open a popup or quit) runs after it.
    void deliver(int id, const QString& eventId)
    {
        QTimer::singleShot(0, m_menu, [menu = m_menu, id, eventId] { menu->handleEvent(id, eventId); });
    }

    DBusMenuExporter* m_menu;
};

} // namespace

DBusMenuExporter::DBusMenuExporter(QObject* parent)
    : QObject(parent)
{
    registerShellDBusTypes();
    new DBusMenuAdaptor(this);
}

bool DBusMenuExporter::exportOn(QDBusConnection bus)
{
    return bus.isConnected() && bus.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
}

void DBusMenuExporter::setPinned(bool pinned)
{
    if (m_pinned == pinned)
        return;
    m_pinned = pinned;
    ++m_revision;
    emit layoutUpdated(m_revision, 0);
}

QList<qint32> DBusMenuExporter::entries() const
{
    return { OpenPanel, OpenDashboard, TogglePin, Separator, Quit };
}

bool DBusMenuExporter::hasEntry(qint32 id) const
{
    return id == 0 || entries().contains(id);
}

QVariantMap DBusMenuExporter::properties(qint32 id, const QStringList& propertyNames) const
{
    QVariantMap all;
    switch (id) {
    case 0:
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        break;
    case OpenPanel:
        all.insert(QStringLiteral("label"), QStringLiteral("Abrir panel"));
        break;
    case OpenDashboard:
        all.insert(QStringLiteral("label"), QStringLiteral("Abrir Zel Vora"));
        break;
    case TogglePin:
        all.insert(QStringLiteral("label"),
            m_pinned ? QStringLiteral("Desfijar widget") : QStringLiteral("Fijar en escritorio"));
        break;
    case Separator:
        all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        break;
    case Quit:
        all.insert(QStringLiteral("label"), QStringLiteral("Salir"));
        break;
    default:
        return {};
    }
    if (propertyNames.isEmpty())
        return all;
    QVariantMap asked;
    for (const QString& name : propertyNames) {
        if (all.contains(name))
            asked.insert(name, all.value(name));
    }
    return asked;
}

DBusMenuLayoutItem DBusMenuExporter::layout(
    qint32 parentId, qint32 recursionDepth, const QStringList& propertyNames) const
{
    DBusMenuLayoutItem item;
    item.id = parentId;
    item.properties = properties(parentId, propertyNames);
    // the menu is flat: only the root has children
    if (parentId == 0 && recursionDepth != 0) {
        for (qint32 id : entries())
            item.children.append({ id, properties(id, propertyNames), {} });
    }
    return item;
}

void DBusMenuExporter::handleEvent(qint32 id, const QString& eventId)
{
    if (eventId != QLatin1String("clicked") || id == 0 || id == Separator || !entries().contains(id))
        return;
    emit entryTriggered(id);
}

#include "DBusMenuExporter.moc"
