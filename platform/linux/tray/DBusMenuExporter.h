#pragma once

#include "DBusTypes.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class SdBusConnection;
struct sd_bus_slot;

// The status item's small menu over com.canonical.dbusmenu, for hosts that open a menu instead of
// calling Activate. Flat: "Abrir panel", "Abrir Zel Vora", the pin entry, a separator, "Salir".
// Hosts use either the single calls (Event, AboutToShow) or the group calls (EventGroup,
// AboutToShowGroup, as xfce4-panel does); both go through the same functions below, which only
// read the menu's state, so every argument a caller can send is handled without side effects
// before anything acts on it. The bus side (sd-bus) only decodes a call, asks them and encodes
// the answer.
class DBusMenuExporter : public QObject
{
    Q_OBJECT

public:
    enum Entry : qint32
    {
        Root = 0,
        OpenPanel = 1,
        OpenDashboard = 2,
        TogglePin = 3,
        Separator = 4,
        Quit = 5,
    };

    static constexpr const char* objectPathText = "/MenuBar";
    static inline const QString objectPath = QString::fromLatin1(objectPathText);
    static inline const QString interfaceName = QStringLiteral("com.canonical.dbusmenu");
    // the error a caller gets for an id or property the menu does not have
    static inline const QString invalidArgsError = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    // A call may name any number of ids (repeats count once), but at most this many different
    // property names, events, or unknown ids to report back; past it the answer is this error, so
    // that no reply grows with what a caller sends (the bus drops a connection whose message
    // passes its cap, and the item with it).
    static constexpr qsizetype callLimit = 1024;
    static inline const QString limitsExceededError = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");

    explicit DBusMenuExporter(QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // Exports the menu on bus at objectPath (instead of where it was); false when the bus refused it.
    bool exportOn(std::shared_ptr<SdBusConnection> bus);
    // Takes the menu off the bus.
    void unexport();

    // The pin entry reads "Desfijar widget" while pinned, else "Fijar en escritorio".
    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }
    quint32 revision() const { return m_revision; }

    // The ids of the menu, root first, in the order the entries are shown.
    static QList<qint32> entryIds();
    // The label of an entry ("" for the root and the separator): the one table of the tray menu's
    // texts, for this menu and for StatusItem's own (the XEmbed icon's and a host's without menu).
    static QString label(qint32 id, bool pinned);
    static bool hasEntry(qint32 id);

    // An entry and, when recursionDepth is not 0, its children; none for an unknown id.
    std::optional<DBusMenuLayoutItem> layout(
        qint32 parentId, qint32 recursionDepth, const QStringList& propertyNames) const;
    // The entry's properties, all of them when propertyNames is empty; none for an unknown id.
    std::optional<QVariantMap> properties(qint32 id, const QStringList& propertyNames = {}) const;
    // One property; none for an unknown id or a property the entry does not have.
    std::optional<QVariant> property(qint32 id, const QString& name) const;
    // The known entries among ids (every entry when ids is empty), each once, in the order first
    // named, with the properties asked for.
    DBusMenuItemList groupProperties(const QList<qint32>& ids, const QStringList& propertyNames) const;
    // The menu's entries among count ids at data, each once, in the order first named.
    static QList<qint32> knownIds(const qint32* data, size_t count);

    // What a batch of host events comes to: the entries to trigger, each once and in order, and
    // the ids the menu does not have, each once.
    struct EventOutcome
    {
        QList<qint32> triggered;
        QList<qint32> idErrors;
    };
    static EventOutcome eventOutcome(const DBusMenuEventList& events);
    // The entry a single event triggers ("clicked" on an entry that acts), if any.
    static std::optional<Entry> triggeredBy(qint32 id, const QString& eventId);

    // Acts on an entry as a click would (the exporter's adaptor calls it once its reply is out).
    void trigger(qint32 id);
    // The event path as a host drives it, without the bus: decode, then act.
    void handleEvent(qint32 id, const QString& eventId);

signals:
    void entryTriggered(qint32 id);
    void layoutUpdated(quint32 revision, qint32 parentId);
    void itemsPropertiesUpdated(const DBusMenuItemList& updated, const DBusMenuItemKeysList& removed);

private:
    friend struct DBusMenuHandlers;

    std::shared_ptr<SdBusConnection> m_bus;
    sd_bus_slot* m_slot = nullptr;
    bool m_pinned = false;
    quint32 m_revision = 1;
};
