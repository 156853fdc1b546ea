#include "AppDelegate.h"
#include "DBusMenuExporter.h"
#include "DBusTypes.h"
#include "Popover.h"
#include "ShellFakes.h"
#include "StatusItem.h"
#include "StatusNotifierItem.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// A StatusNotifierWatcher and host of our own on a second connection to the private bus: it
// records registrations and the label signal, and reads the item as a panel would.
class TestWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    explicit TestWatcher(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }

    QDBusConnection& bus() { return m_bus; }

    bool start()
    {
        return m_bus.registerObject(StatusNotifierItem::watcherPath, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(StatusNotifierItem::watcherService);
    }
    void stop()
    {
        m_bus.unregisterService(StatusNotifierItem::watcherService);
        m_bus.unregisterObject(StatusNotifierItem::watcherPath);
    }

    QStringList registered;
    QList<QPair<QString, QString>> labels;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }
    void onLabel(const QString& label, const QString& guide) { labels.append({ label, guide }); }

public:
    // a call whose reply is waited for while the event loop runs (the item lives on this thread)
    QDBusMessage call(const QDBusMessage& message)
    {
        QDBusPendingCall pending = m_bus.asyncCall(message);
        // an unfinished call gives an error reply, which the caller's checks then catch
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000))
            return QDBusMessage::createError(QStringLiteral("org.zelvora.Test.Timeout"), QStringLiteral("no reply"));
        return pending.reply();
    }

    QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

private:
    QDBusConnection m_bus;
};

class TestStatusNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registersWithAWatcherThatIsThere();
    void registersWhenTheWatcherStartsLateAndAgainAfterARestart();
    void exportsPropertiesIconPixmapAndLabel();
    void activateOpensThePopoverAtThePoint();
    void menuEntriesAreSpanishAndAct();

private:
    std::unique_ptr<AppDelegate> makeDelegate();
    void saveHostStrip(const SniIconPixmapList& pixmaps, const QString& label, const QString& file);

    QTemporaryDir* m_dir = nullptr;
    TestWatcher* m_watcher = nullptr;
    std::shared_ptr<RecordingWorkspace> m_workspace;
    std::shared_ptr<RecordedViews> m_views;
    int m_connections = 0;
};

void TestStatusNotifier::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session bus of the test");
    registerShellDBusTypes();
}

void TestStatusNotifier::init()
{
    m_dir = new QTemporaryDir;
    m_watcher = new TestWatcher(QStringLiteral("watcher-%1").arg(++m_connections));
    QVERIFY(m_watcher->bus().isConnected());
    m_workspace = std::make_shared<RecordingWorkspace>();
    m_views = std::make_shared<RecordedViews>();
}

void TestStatusNotifier::cleanup()
{
    m_watcher->stop();
    QDBusConnection::disconnectFromBus(m_watcher->bus().name());
    delete m_watcher;
    delete m_dir;
}

std::unique_ptr<AppDelegate> TestStatusNotifier::makeDelegate()
{
    auto delegate = std::make_unique<AppDelegate>(testServices(m_workspace, m_views, m_dir->filePath("s.ini")));
    delegate->applicationDidFinishLaunching();
    return delegate;
}

void TestStatusNotifier::registersWithAWatcherThatIsThere()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    QCOMPARE(item->serviceName(), service);
    QVERIFY(item->isExported());
    QTRY_COMPARE(m_watcher->registered, QStringList { service });
    QTRY_VERIFY(item->isRegistered());
    QVERIFY(delegate->statusItem()->usesStatusNotifier());
    QVERIFY2(!delegate->statusItem()->isTrayIconVisible(), "no XEmbed icon beside the status notifier item");
}

void TestStatusNotifier::registersWhenTheWatcherStartsLateAndAgainAfterARestart()
{
    auto delegate = makeDelegate();
    StatusItem* statusItem = delegate->statusItem();
    QVERIFY(!statusItem->usesStatusNotifier());
    QVERIFY(m_watcher->registered.isEmpty());

    QVERIFY(m_watcher->start());
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    QTRY_VERIFY(statusItem->usesStatusNotifier());
    QVERIFY(!statusItem->isTrayIconVisible());

    // the watcher restarts: the item registers with the new one
    m_watcher->stop();
    QTRY_VERIFY(!statusItem->notifierItem()->isWatcherPresent());
    QVERIFY(m_watcher->start());
    QTRY_COMPARE(m_watcher->registered.size(), 2);
    QCOMPARE(m_watcher->registered.last(), statusItem->notifierItem()->serviceName());
}

void TestStatusNotifier::exportsPropertiesIconPixmapAndLabel()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    const QString service = item->serviceName();
    const QString iface = QStringLiteral("org.kde.StatusNotifierItem");
    const QString path = StatusNotifierItem::itemPath;
    QTRY_VERIFY(item->isRegistered());

    QVERIFY(m_watcher->bus().connect(
        service, path, iface, QStringLiteral("XAyatanaNewLabel"), m_watcher, SLOT(onLabel(QString, QString))));

    QCOMPARE(m_watcher->property(service, path, iface, "Id").toString(), QStringLiteral("ZelVoraMenu"));
    QCOMPARE(m_watcher->property(service, path, iface, "Status").toString(), QStringLiteral("Active"));
    QCOMPARE(m_watcher->property(service, path, iface, "ItemIsMenu").toBool(), false);
    QCOMPARE(m_watcher->property(service, path, iface, "Menu").value<QDBusObjectPath>().path(),
        DBusMenuExporter::objectPath);
    // the store's first pass has set its title; the next one is 3 s away
    QTRY_VERIFY(item->title() != AppDelegate::launchTitle);
    QCOMPARE(m_watcher->property(service, path, iface, "XAyatanaLabel").toString(), item->title());

    // a frame of a known colour: the host must read it back as ARGB32 in network byte order
    QPixmap red(22, 18);
    red.fill(QColor(0xFF, 0x20, 0x10));
    delegate->store()->onIconUpdate(QVariant::fromValue(QIcon(red)));
    const QVariant pixmapValue = m_watcher->property(service, path, iface, "IconPixmap");
    SniIconPixmapList pixmaps;
    pixmapValue.value<QDBusArgument>() >> pixmaps;
    QCOMPARE(pixmaps.size(), 2);
    QCOMPARE(QSize(pixmaps[0].width, pixmaps[0].height), QSize(22, 18));
    QCOMPARE(QSize(pixmaps[1].width, pixmaps[1].height), QSize(44, 36));
    QCOMPARE(pixmaps[0].bytes.size(), 22 * 18 * 4);
    QCOMPARE(pixmaps[0].bytes.left(4), QByteArray("\xFF\xFF\x20\x10", 4)); // A R G B

    // the first pass's title: label, signal and tool tip
    delegate->store()->onTitleUpdate(QStringLiteral(" 23% · 246G"));
    QCOMPARE(m_watcher->property(service, path, iface, "XAyatanaLabel").toString(), QStringLiteral(" 23% · 246G"));
    QCOMPARE(
        m_watcher->property(service, path, iface, "XAyatanaLabelGuide").toString(), StatusNotifierItem::labelGuide);
    const QPair<QString, QString> expectedSignal { QStringLiteral(" 23% · 246G"), StatusNotifierItem::labelGuide };
    QTRY_VERIFY(m_watcher->labels.contains(expectedSignal));
    SniToolTip toolTip;
    m_watcher->property(service, path, iface, "ToolTip").value<QDBusArgument>() >> toolTip;
    QCOMPARE(toolTip.title, QStringLiteral("Zel Vora"));
    QCOMPARE(toolTip.text, QStringLiteral("23% · 246G"));

    // the same frame shown again is not rasterised again
    const qint64 rasterised = delegate->statusItem()->raster().rasterisedCount();
    for (int i = 0; i < 5; ++i)
        delegate->store()->onIconUpdate(QVariant::fromValue(QIcon(red)));
    QIcon again(red);
    for (int i = 0; i < 5; ++i)
        delegate->statusItem()->setImage(again);
    QCOMPARE(delegate->statusItem()->raster().rasterisedCount(), rasterised + 6);
    const qint64 afterSteps = delegate->statusItem()->raster().rasterisedCount();
    for (int i = 0; i < 32; ++i)
        delegate->statusItem()->setImage(again);
    QCOMPARE(delegate->statusItem()->raster().rasterisedCount(), afterSteps);

    // what a host shows: the current frame and the label beside it
    delegate->store()->rebuildFrames();
    SniIconPixmapList current;
    m_watcher->property(service, path, iface, "IconPixmap").value<QDBusArgument>() >> current;
    saveHostStrip(
        current, m_watcher->property(service, path, iface, "XAyatanaLabel").toString(), "shell-sni-host-item.png");
}

void TestStatusNotifier::saveHostStrip(const SniIconPixmapList& pixmaps, const QString& label, const QString& file)
{
    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    if (dir.isEmpty() || pixmaps.isEmpty())
        return;
    const SniIconPixmap& pm = pixmaps.last();
    QImage icon(pm.width, pm.height, QImage::Format_ARGB32);
    const auto* data = reinterpret_cast<const quint32*>(pm.bytes.constData());
    for (int y = 0; y < pm.height; ++y)
        for (int x = 0; x < pm.width; ++x)
            icon.setPixel(x, y, qFromBigEndian(data[y * pm.width + x]));
    QImage strip(420, 48, QImage::Format_ARGB32);
    strip.fill(QColor(0x20, 0x20, 0x20));
    QPainter painter(&strip);
    painter.drawImage(QRect(12, 6, 44, 36), icon);
    painter.setPen(QColor(0xEC, 0xEF, 0xF4));
    QFont font = painter.font();
    font.setPixelSize(26);
    painter.setFont(font);
    painter.drawText(QRect(58, 0, 360, 48), Qt::AlignVCenter | Qt::AlignLeft, label);
    painter.end();
    strip.save(dir + QLatin1Char('/') + file);
}

void TestStatusNotifier::activateOpensThePopoverAtThePoint()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());

    const QPoint point(1500, 12);
    QDBusMessage activate = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::itemPath,
        QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate << point.x() << point.y();
    QCOMPARE(m_watcher->call(activate).type(), QDBusMessage::ReplyMessage);
    Popover* popover = delegate->popover();
    QTRY_VERIFY(popover->isShown());
    QCOMPARE(popover->lastAnchor().topLeft(), point);
    const QRect available = QGuiApplication::screenAt(point)->availableGeometry();
    QCOMPARE(popover->geometry(), Popover::placement(QRect(point, QSize(1, 1)), Popover::contentSize, available));
    QVERIFY(popover->geometry().top() > point.y());

    // a second Activate closes it; the others are harmless
    for (const char* method : { "SecondaryActivate", "ContextMenu" }) {
        QDBusMessage other = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::itemPath,
            QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(method));
        other << point.x() << point.y();
        QCOMPARE(m_watcher->call(other).type(), QDBusMessage::ReplyMessage);
    }
    QVERIFY(popover->isShown());
    QCOMPARE(m_watcher->call(activate).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(!popover->isShown());
}

void TestStatusNotifier::menuEntriesAreSpanishAndAct()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    const QString menuIface = QStringLiteral("com.canonical.dbusmenu");

    auto labels = [&] {
        QDBusMessage getLayout = QDBusMessage::createMethodCall(
            item->serviceName(), DBusMenuExporter::objectPath, menuIface, QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList {};
        const QDBusMessage reply = m_watcher->call(getLayout);
        DBusMenuLayoutItem root;
        if (reply.arguments().size() == 2)
            reply.arguments().at(1).value<QDBusArgument>() >> root;
        QStringList texts;
        for (const DBusMenuLayoutItem& child : root.children)
            texts.append(child.properties.value("type").toString() == "separator"
                    ? QStringLiteral("—")
                    : child.properties.value("label").toString());
        return texts;
    };
    QCOMPARE(labels(), (QStringList { "Abrir panel", "Abrir Zel Vora", "Fijar en escritorio", "—", "Salir" }));

    auto click = [&](qint32 id) {
        QDBusMessage event = QDBusMessage::createMethodCall(
            item->serviceName(), DBusMenuExporter::objectPath, menuIface, QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        QCOMPARE(m_watcher->call(event).type(), QDBusMessage::ReplyMessage);
    };
    click(DBusMenuExporter::OpenPanel);
    QTRY_VERIFY(delegate->popover()->isShown());
    click(DBusMenuExporter::TogglePin);
    QTRY_VERIFY(delegate->store()->isPinned());
    QVERIFY(!delegate->popover()->isShown());
    QTRY_COMPARE(labels().at(2), QStringLiteral("Desfijar widget"));
    click(DBusMenuExporter::TogglePin);
    QTRY_VERIFY(!delegate->store()->isPinned());
}

QTEST_MAIN(TestStatusNotifier)
#include "TestStatusNotifier.moc"
