#pragma once

// The values of the StatusNotifierItem and dbusmenu interfaces, as the item and the menu build
// them; sd-bus writes them (StatusNotifierItem.cpp, DBusMenuExporter.cpp). Their QtDBus
// marshalling, which only the tests read them with, is in tests/support/DBusMarshalling.h.

#include <QByteArray>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One image of an icon as a status notifier host reads it: ARGB32, network byte order.
struct SniIconPixmap
{
    qint32 width = 0;
    qint32 height = 0;
    QByteArray bytes;
};
using SniIconPixmapList = QList<SniIconPixmap>;

// The tool tip of a status notifier item: icon name, icon images, title, text.
struct SniToolTip
{
    QString iconName;
    SniIconPixmapList iconPixmaps;
    QString title;
    QString text;
};

// A menu entry and, to the depth asked for, its children (sent as variants).
struct DBusMenuLayoutItem
{
    qint32 id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

struct DBusMenuItem
{
    qint32 id = 0;
    QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

struct DBusMenuEvent
{
    qint32 id = 0;
    QString eventId;
    QDBusVariant data;
    quint32 timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// The names of the properties an entry lost (the second argument of ItemsPropertiesUpdated).
struct DBusMenuItemKeys
{
    qint32 id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
