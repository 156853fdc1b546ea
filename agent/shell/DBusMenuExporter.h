#pragma once

#include "DBusTypes.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

// The status item's small menu over com.canonical.dbusmenu, for hosts that open a menu instead of
// calling Activate. Flat: "Abrir panel", "Abrir Zel Vora", the pin entry, a separator, "Salir".
class DBusMenuExporter : public QObject
{
    Q_OBJECT

public:
    enum Entry : qint32
    {
        OpenPanel = 1,
        OpenDashboard = 2,
        TogglePin = 3,
        Separator = 4,
        Quit = 5,
    };

    static inline const QString objectPath = QStringLiteral("/MenuBar");

    explicit DBusMenuExporter(QObject* parent = nullptr);

    // Exports the menu on bus at objectPath; false when the bus refused it.
    bool exportOn(QDBusConnection bus);

    // The pin entry reads "Desfijar widget" while pinned, else "Fijar en escritorio".
    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }
    quint32 revision() const { return m_revision; }

    DBusMenuLayoutItem layout(qint32 parentId, qint32 recursionDepth, const QStringList& propertyNames) const;
    QVariantMap properties(qint32 id, const QStringList& propertyNames = {}) const;
    bool hasEntry(qint32 id) const;
    // A "clicked" event on an entry; other events and unknown ids are ignored.
    void handleEvent(qint32 id, const QString& eventId);

signals:
    void entryTriggered(qint32 id);
    void layoutUpdated(quint32 revision, qint32 parentId);

private:
    QList<qint32> entries() const;

    bool m_pinned = false;
    quint32 m_revision = 1;
};
