/*
 * Drives the agent's status item, menu and icon over real D-Bus connections and checks what a
 * panel would receive. For the tests of the whole item, a TestWatcher takes the watcher's name on
 * a second connection, makeDelegate builds the application on fakes, and the test waits for
 * registration before it calls or reads the item. Item and caller share one thread, so replies are
 * awaited with the event loop running. init and cleanup give each test a fresh connection, folder
 * and fakes. Two of the last tests replace the session bus, one with a daemon of its own, one with
 * a bare socket pair.
 */
#include "AppDelegate.h"
#include "DBusMarshalling.h"
#include "DBusMenuExporter.h"
#include "DesktopColorScheme.h"
#include "Popover.h"
#include "SdBusConnection.h"
#include "ShellFakes.h"
#include "SniImage.h"
#include "StatusIconRaster.h"
#include "StatusItem.h"
#include "StatusNotifierItem.h"
#include "TelemetryStoreTestAccess.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMenu>
#include <QXmlStreamReader>

#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <limits>
#include <thread>

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <sys/socket.h>

// A StatusNotifierWatcher and host of our own on a second connection to the private bus: it
// records registrations and the label signal, and reads the item as a panel would.
class TestWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    // The connection name must be new in the process: for a name already in use, connectToBus
    // hands back the existing connection. With a new one the watcher is a separate peer on the
    // bus, with its own unique name, and not the same sender as sessionBus().
    explicit TestWatcher(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }
    // on the bus at address (a daemon of the test's own)
    TestWatcher(const QString& address, const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(address, connectionName))
    {
    }

    QDBusConnection& bus() { return m_bus; }

    // The object is exported before the name is taken, so that a client reacting to the name's
    // appearance can call RegisterStatusNotifierItem at once. ExportAllSlots is what makes the
    // public slots callable from the bus.
    bool start()
    {
        return m_bus.registerObject(StatusNotifierItem::watcherPath, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(StatusNotifierItem::watcherService);
    }
    // Gives the name up first, so clients see the watcher leave, as they would if it had ended.
    // The connection stays open, which lets start() be called again to play a restarted watcher.
    // cleanup also calls this for watchers that were not started.
    void stop()
    {
        m_bus.unregisterService(StatusNotifierItem::watcherService);
        m_bus.unregisterObject(StatusNotifierItem::watcherPath);
    }

    // One entry for every registration call, repeats included, in order of arrival. stop() does
    // not clear the list, so counts run on across a restart of the watcher: 1 before it and 2
    // after it, for example.
    QStringList registered;
    QList<QPair<QString, QString>> labels;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }
    void onLabel(const QString& label, const QString& guide) { labels.append({ label, guide }); }
    // Takes the raw message so that one slot can serve signals with different arguments. For
    // PropertiesChanged, argument 1 is the map of changed properties; its keys come out of the
    // QMap sorted, which is why the tests compare them with an alphabetical list.
    void onItemSignal(const QDBusMessage& message)
    {
        itemSignals.append(message.member());
        if (message.member() == QLatin1String("PropertiesChanged"))
            changedProperties.append(qdbus_cast<QVariantMap>(message.arguments().value(1)).keys());
    }

public:
    QStringList itemSignals;
    QList<QStringList> changedProperties;

public:
    // a call whose reply is waited for while the event loop runs (the item lives on this thread)
    QDBusMessage call(const QDBusMessage& message)
    {
        QDBusPendingCall pending = m_bus.asyncCall(message);
        // an unfinished call gives an error reply, which the caller's checks then catch
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 5000))
            return QDBusMessage::createError(QStringLiteral("org.zelvora.Test.Timeout"), QStringLiteral("no reply"));
        // The reply may itself be a D-Bus error. It is passed on unchanged, so callers can check
        // the type and the error name.
        return pending.reply();
    }

    QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = call(get);
        // An error or an empty reply becomes an invalid QVariant, so isValid() on the result tells
        // whether the property could be read.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get wraps its value in a variant, which is taken off here. Structured values such as
        // IconPixmap or ToolTip remain a QDBusArgument, and the caller has to stream them into the
        // matching type.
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
    void registersAgainWhenTheWatcherDropsTheLiveItem();
    void exportsPropertiesIconPixmapAndLabel();
    void activateOpensThePopoverAtThePoint();
    void menuEntriesAreSpanishAndAct();
    void introspectionMatchesWhatIsExported();
    void menuAnswersEveryCallOrRefusesIt_data();
    void menuAnswersEveryCallOrRefusesIt();
    void eventGroupActsAsXfceClicks();
    void otherHostCallsCarryPointsAndTokens();
    void eachFrameAnnouncesTheIconAndNothingElse();
    void itemAnswersEveryCallOrRefusesIt_data();
    void itemAnswersEveryCallOrRefusesIt();
    void accessibleDescriptionSaysWhatTheIconShows_data();
    void accessibleDescriptionSaysWhatTheIconShows();
    void maskColourContrastsWithThePanel_data();
    void maskColourContrastsWithThePanel();
    void portalColourSchemeRecoloursTheMonochromeIcon();
    void trayToolTipHasNameAndFigures();
    void toolTipCarriesTheFiguresWhereOnlyItsTitleIsShown_data();
    void toolTipCarriesTheFiguresWhereOnlyItsTitleIsShown();
    void titleHoldsStillWhereTheHostNamesTheItemByIt_data();
    void titleHoldsStillWhereTheHostNamesTheItemByIt();
    void callsOfAnySizeAreAnsweredWithinTheBusLimits_data();
    void callsOfAnySizeAreAnsweredWithinTheBusLimits();
    void comesBackAfterItsConnectionIsDropped();
    void comesBackAfterTheBusDaemonRestarts();
    void aFloodOfCallsTakesTurnsWithTheLoop();

private:
    std::unique_ptr<AppDelegate> makeDelegate();
    void saveHostStrip(const SniIconPixmapList& pixmaps, const QString& label, const QString& file);

    // QtTest runs all the tests on one object, so what belongs to a single test is created in init
    // and deleted in cleanup.
    QTemporaryDir* m_dir = nullptr;
    TestWatcher* m_watcher = nullptr;
    std::shared_ptr<platform::FakeWorkspace> m_workspace;
    std::shared_ptr<RecordedViews> m_views;
    // Counts over the whole run and is not reset, which keeps the watchers' connection names from
    // repeating.
    int m_connections = 0;
};

void TestStatusNotifier::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session bus of the test");
    // QtDBus can marshal custom types, such as the lists of menu events the tests send, once they
    // are registered. This therefore has to run before the first test builds a message.
    registerShellDBusTypes();
}

void TestStatusNotifier::init()
{
    m_dir = new QTemporaryDir;
    m_watcher = new TestWatcher(QStringLiteral("watcher-%1").arg(++m_connections));
    QVERIFY(m_watcher->bus().isConnected());
    m_workspace = std::make_shared<platform::FakeWorkspace>();
    m_views = std::make_shared<RecordedViews>();
}

// QtTest calls this after a failed test too. The delegate is a local of the test function and is
// gone by now, so the item's side has ended before the watcher and the settings folder are
// removed. The connection's name is needed for the disconnect, so the watcher is deleted after it.
void TestStatusNotifier::cleanup()
{
    m_watcher->stop();
    QDBusConnection::disconnectFromBus(m_watcher->bus().name());
    delete m_watcher;
    delete m_dir;
}

// Calls the launch step by hand, since no real application start happens here. The settings file
// lies in the test's own folder, so nothing is carried from one test to the next. Whether
// m_watcher->start() is called before or after this decides if the item finds a watcher at launch
// or has to wait for one. The caller owns the result.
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
    // The name is made of the process id and a running number: in process 4321 it is
    // org.kde.StatusNotifierItem-4321-1.
    const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    QCOMPARE(item->serviceName(), service);
    QVERIFY(item->isExported());
    QTRY_COMPARE(m_watcher->registered, QStringList { service });
    // The watcher's record and the item's own state may change in different turns of the event
    // loop, so both are waited for.
    QTRY_VERIFY(item->isRegistered());
    QVERIFY(delegate->statusItem()->usesStatusNotifier());
    QVERIFY2(!delegate->statusItem()->isTrayIconVisible(), "no XEmbed icon beside the status notifier item");
}

void TestStatusNotifier::registersWhenTheWatcherStartsLateAndAgainAfterARestart()
{
    auto delegate = makeDelegate();
    StatusItem* statusItem = delegate->statusItem();
    // With no watcher on the bus, the item must not report that a status notifier host is in use.
    // This is the state that the watcher's late start has to change.
    QVERIFY(!statusItem->usesStatusNotifier());
    QVERIFY(m_watcher->registered.isEmpty());

    QVERIFY(m_watcher->start());
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    QTRY_VERIFY(statusItem->usesStatusNotifier());
    QVERIFY(!statusItem->isTrayIconVisible());

    // the watcher restarts: the item registers with the new one
    m_watcher->stop();
    // The item has to notice that the watcher is gone before a new one starts. Without this wait,
    // the test would not show that the second registration follows from a loss the item had seen.
    QTRY_VERIFY(!statusItem->notifierItem()->isWatcherPresent());
    QVERIFY(m_watcher->start());
    QTRY_COMPARE(m_watcher->registered.size(), 2);
    QCOMPARE(m_watcher->registered.last(), statusItem->notifierItem()->serviceName());
}

void TestStatusNotifier::registersAgainWhenTheWatcherDropsTheLiveItem()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    QTRY_VERIFY(item->isRegistered());
    // Builds the signal a watcher emits when it drops an item. The message names no sender; the
    // connection it is sent on decides that. The same signal can thus be sent once as the real
    // watcher and once, through sessionBus(), as a stranger.
    const auto dropped = [](const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(StatusNotifierItem::watcherPath,
            StatusNotifierItem::watcherService, QStringLiteral("StatusNotifierItemUnregistered"));
        signal << id;
        return signal;
    };
    // That something does not happen cannot be waited for, so the test allows three times the
    // item's own delay and then looks whether a registration came in.
    const int pause = StatusNotifierItem::reregistrationDelayMs * 3;

    // another item dropped, or a claim from a connection that is not the watcher: nothing to do
    QVERIFY(m_watcher->bus().send(dropped(QStringLiteral("org.kde.StatusNotifierItem-1-1"))));
    QVERIFY(QDBusConnection::sessionBus().send(dropped(item->serviceName())));
    QTest::qWait(pause);
    QCOMPARE(m_watcher->registered.size(), 1);
    QVERIFY(item->isRegistered());

    // the watcher dropped the item while it is alive (GNOME's extension does, setting it up)
    QVERIFY(m_watcher->bus().send(dropped(item->serviceName())));
    QTRY_COMPARE(m_watcher->registered.size(), 2);
    QCOMPARE(m_watcher->registered.last(), item->serviceName());
    QTRY_VERIFY(item->isRegistered());

    // a watcher that keeps dropping it is given a few more registrations, no more
    for (int i = 0; i < StatusNotifierItem::reregistrationLimit + 2; ++i) {
        QVERIFY(m_watcher->bus().send(dropped(item->serviceName())));
        QTest::qWait(pause);
    }
    // The first registration does not count against the limit, but the one after the first drop
    // does. With a limit of 3 that makes 1 at launch, 1 after the first drop and 2 more from the
    // loop, 4 in all, although the loop sends 5 drops.
    QCOMPARE(m_watcher->registered.size(), 1 + StatusNotifierItem::reregistrationLimit);

    // a restarted watcher starts the count afresh
    m_watcher->stop();
    QTRY_VERIFY(!item->isWatcherPresent());
    QVERIFY(m_watcher->start());
    // The new watcher adds one registration to the 1 + limit already recorded. The drop that
    // follows must then bring another, which it would not do if the used-up count were still in
    // force.
    QTRY_COMPARE(m_watcher->registered.size(), 2 + StatusNotifierItem::reregistrationLimit);
    QVERIFY(m_watcher->bus().send(dropped(item->serviceName())));
    QTRY_COMPARE(m_watcher->registered.size(), 3 + StatusNotifierItem::reregistrationLimit);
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

    // The label signal is connected before the first title is waited for, so the list may already
    // hold earlier labels when it is checked. The check further down therefore looks for the
    // expected pair anywhere in the list.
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

    // a frame of a known colour: the host must read it back as ARGB32 in network byte order (the
    // animation is stopped, so no frame of its own replaces it before the read)
    TelemetryStoreTestAccess(*delegate->store()).stopTimers();
    QPixmap red(22, 18);
    // Red, green and blue all differ, so a wrong byte order or two swapped channels would show in
    // the bytes compared below.
    red.fill(QColor(0xFF, 0x20, 0x10));
    delegate->store()->onIconUpdate(QVariant::fromValue(QIcon(red)));
    // The reply carries the pixmaps as a structure that QtDBus leaves undecoded, so the value is
    // streamed out of its QDBusArgument.
    const QVariant pixmapValue = m_watcher->property(service, path, iface, "IconPixmap");
    SniIconPixmapList pixmaps;
    pixmapValue.value<QDBusArgument>() >> pixmaps;
    QCOMPARE(pixmaps.size(), int(StatusIconRaster::sizes.size()));
    for (int i = 0; i < pixmaps.size(); ++i) {
        // square, at the sizes panels draw, the 22 x 18 box's height across the full square (its
        // empty sides past the square's), centred
        const int size = StatusIconRaster::sizes[i];
        QCOMPARE(QSize(pixmaps[i].width, pixmaps[i].height), QSize(size, size));
        QCOMPARE(pixmaps[i].bytes.size(), size * size * 4);
        const QImage image = fromSni(pixmaps[i]);
        QRect drawn;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (qAlpha(image.pixel(x, y)) > 128)
                    drawn |= QRect(x, y, 1, 1);
        const QString at = QStringLiteral("%1 px: drawn %2,%3 %4x%5")
                               .arg(size)
                               .arg(drawn.x())
                               .arg(drawn.y())
                               .arg(drawn.width())
                               .arg(drawn.height());
        // One pixel of tolerance: a row or column at the edge that is covered half or less falls
        // under the alpha threshold and is not counted.
        QVERIFY2(drawn.width() >= size - 1, qPrintable(at));
        QVERIFY2(drawn.height() >= size - 1, qPrintable(at));
        // Offset of the middle pixel at four bytes a pixel. For 16 px that is row 8, column 8: (8
        // * 16 + 8) * 4 = 544. The middle is far from the smoothed edges, so the colour there is
        // exact.
        const int centre = ((size / 2) * size + size / 2) * 4;
        QCOMPARE(pixmaps[i].bytes.mid(centre, 4), QByteArray("\xFF\xFF\x20\x10", 4)); // A R G B
    }

    // the first pass's title: label, signal and tool tip
    delegate->store()->onTitleUpdate(QStringLiteral(" 23% · 246G"));
    // The label keeps the leading space of the title, while the tool tip's text further down has
    // it trimmed.
    QCOMPARE(m_watcher->property(service, path, iface, "XAyatanaLabel").toString(), QStringLiteral(" 23% · 246G"));
    QCOMPARE(
        m_watcher->property(service, path, iface, "XAyatanaLabelGuide").toString(), StatusNotifierItem::labelGuide);
    const QPair<QString, QString> expectedSignal { QStringLiteral(" 23% · 246G"), StatusNotifierItem::labelGuide };
    QTRY_VERIFY(m_watcher->labels.contains(expectedSignal));
    SniToolTip toolTip;
    m_watcher->property(service, path, iface, "ToolTip").value<QDBusArgument>() >> toolTip;
    QCOMPARE(toolTip.title, QStringLiteral("Zel Vora"));
    QCOMPARE(toolTip.text, QStringLiteral("23% · 246G"));
    // what GNOME's extension reads on every icon change
    QCOMPARE(m_watcher->property(service, path, iface, "IconAccessibleDesc").toString(),
        QStringLiteral("Zel Vora: CPU 23 %, 246 GB libres"));

    // the same frame shown again is not rasterised again
    const qint64 rasterised = delegate->statusItem()->raster().rasterisedCount();
    for (int i = 0; i < 5; ++i)
        delegate->store()->onIconUpdate(QVariant::fromValue(QIcon(red)));
    QIcon again(red);
    for (int i = 0; i < 5; ++i)
        delegate->statusItem()->setImage(again);
    // Every QIcon(red) in the first loop is a new icon although its pixels are the same, so five
    // of them are drawn five times. The icon called again is a single one shown five times and is
    // drawn once: 5 + 1 = 6. The 32 further showings below add nothing.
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

// Saves a picture of the icon with its label for people to look at; it checks nothing. Without
// ZV_TEST_ARTIFACTS in the environment it returns at once, so ordinary runs write no file.
void TestStatusNotifier::saveHostStrip(const SniIconPixmapList& pixmaps, const QString& label, const QString& file)
{
    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    if (dir.isEmpty() || pixmaps.isEmpty())
        return;
    const QImage icon = fromSni(pixmaps.at(pixmaps.size() - 2)); // 48 px
    QImage strip(420, 48, QImage::Format_ARGB32);
    strip.fill(QColor(0x20, 0x20, 0x20));
    QPainter painter(&strip);
    painter.drawImage(QRect(6, 0, 48, 48), icon);
    painter.setPen(QColor(0xEC, 0xEF, 0xF4));
    QFont font = painter.font();
    font.setPixelSize(26);
    painter.setFont(font);
    // The text starts 4 px after the icon, which ends at 6 + 48 = 54, and its box ends at 418,
    // inside the strip's 420.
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

    // The y of 12 lies where a host's panel would be, above the work area, so the popover has to
    // be placed below the point and not on it.
    const QPoint point(1500, 12);
    QDBusMessage activate = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::itemPath,
        QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate << point.x() << point.y();
    QCOMPARE(m_watcher->call(activate).type(), QDBusMessage::ReplyMessage);
    Popover* popover = delegate->popover();
    QTRY_VERIFY(popover->isShown());
    QCOMPARE(popover->lastAnchor().topLeft(), point);
    // inside the work area below the panel the point is on
    const QRect available = popover->lastAvailable();
    QCOMPARE(available.top(), testPanelHeight);
    // The expected place comes from the same function the popover uses, with the point as a 1 x 1
    // anchor. This shows that the right anchor and work area reach it; the next check adds,
    // without that function, that the popover lies below the click.
    QCOMPARE(popover->geometry(), Popover::placement(QRect(point, QSize(1, 1)), Popover::contentSize, available));
    QVERIFY(popover->geometry().top() > point.y());

    QCOMPARE(item->lastHostPoint(), std::optional<QPoint>(point));
    // a second Activate closes it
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
        // In the dbusmenu protocol, 0 is the root, a depth of -1 means all levels and an empty
        // list of names means all properties. The reply holds a revision number and then the
        // layout, hence argument 1 below.
        QDBusMessage getLayout = QDBusMessage::createMethodCall(
            item->serviceName(), DBusMenuExporter::objectPath, menuIface, QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList {};
        const QDBusMessage reply = m_watcher->call(getLayout);
        DBusMenuLayoutItem root;
        // An error or a misshapen reply leaves root empty. The list of texts is then empty too,
        // and the comparison fails with readable output.
        if (reply.arguments().size() == 2)
            reply.arguments().at(1).value<QDBusArgument>() >> root;
        QStringList texts;
        // A separator is known by its type property and has no label to show, so it gets a dash.
        // Its place between the entries is checked in this way along with the texts.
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
        // The last argument is written 0u because the protocol's timestamp is unsigned; a plain 0
        // would be sent as a signed integer and give the call another signature.
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
        QCOMPARE(m_watcher->call(event).type(), QDBusMessage::ReplyMessage);
    };
    click(DBusMenuExporter::OpenPanel);
    QTRY_VERIFY(delegate->popover()->isShown());
    // Pinning has three effects, checked in turn: the store's state changes, the open popover
    // closes, and the entry at index 2 changes its text. The same entry then has to undo the pin.
    click(DBusMenuExporter::TogglePin);
    QTRY_VERIFY(delegate->store()->isPinned());
    QVERIFY(!delegate->popover()->isShown());
    QTRY_COMPARE(labels().at(2), QStringLiteral("Desfijar widget"));
    click(DBusMenuExporter::TogglePin);
    QTRY_VERIFY(!delegate->store()->isPinned());
}

namespace {

const QString menuIface = QStringLiteral("com.canonical.dbusmenu");
const QString itemIface = QStringLiteral("org.kde.StatusNotifierItem");

// The methods (name and input signature) and properties (name and type) an introspection lists
// for one interface.
struct Introspected
{
    QMap<QString, QString> methods;
    QMap<QString, QString> properties;
    // The underscore is needed because Qt defines signals as a macro.
    QMap<QString, QString> signals_;
};

// Walks the XML once and remembers the interface and member it is in. The types of the arguments
// are joined into one signature: GetLayout with arguments i, i and as becomes "iias". An interface
// that is missing from the XML gives empty maps, which then fail the comparison.
Introspected introspect(const QString& xml, const QString& interface)
{
    Introspected out;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString member;
    QString kind;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            const QXmlStreamAttributes attributes = reader.attributes();
            if (name == QLatin1String("interface"))
                inside = attributes.value("name") == interface;
            if (!inside)
                continue;
            if (name == QLatin1String("method") || name == QLatin1String("signal")) {
                // The member is entered with an empty signature as soon as its element opens, so
                // one without arguments is still listed. The arg elements that follow add to the
                // entry through member and kind.
                member = attributes.value("name").toString();
                kind = name.toString();
                (kind == "method" ? out.methods : out.signals_)[member] = QString();
            } else if (name == QLatin1String("arg")) {
                // For methods the output arguments are left out. One without a direction counts as
                // input, as D-Bus defines it. The arguments of a signal are all taken.
                if (kind == "signal" || attributes.value("direction") != QLatin1String("out"))
                    (kind == "method" ? out.methods : out.signals_)[member] += attributes.value("type").toString();
            } else if (name == QLatin1String("property")) {
                out.properties[attributes.value("name").toString()] = attributes.value("type").toString();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("interface")) {
            inside = false;
        }
    }
    return out;
}

} // namespace

void TestStatusNotifier::introspectionMatchesWhatIsExported()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());

    auto xmlOf = [&](const QString& path) {
        QDBusMessage call = QDBusMessage::createMethodCall(item->serviceName(), path,
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        const QDBusMessage reply = m_watcher->call(call);
        return reply.arguments().value(0).toString();
    };

    const Introspected sni = introspect(xmlOf(StatusNotifierItem::itemPath), itemIface);
    // The maps are compared whole, so a member too many fails as much as a missing one or a
    // changed signature. A method, property or signal added to the item has to be added here as
    // well.
    const QMap<QString, QString> sniMethods { { "Activate", "ii" }, { "SecondaryActivate", "ii" },
        { "ContextMenu", "ii" }, { "Scroll", "is" }, { "ProvideXdgActivationToken", "s" } };
    QCOMPARE(sni.methods, sniMethods);
    const QMap<QString, QString> sniProperties { { "Category", "s" }, { "Id", "s" }, { "Title", "s" },
        { "Status", "s" }, { "WindowId", "i" }, { "IconThemePath", "s" }, { "IconName", "s" },
        { "IconPixmap", "a(iiay)" }, { "OverlayIconName", "s" }, { "OverlayIconPixmap", "a(iiay)" },
        { "AttentionIconName", "s" }, { "AttentionIconPixmap", "a(iiay)" }, { "AttentionMovieName", "s" },
        { "ToolTip", "(sa(iiay)ss)" }, { "ItemIsMenu", "b" }, { "Menu", "o" }, { "IconAccessibleDesc", "s" },
        { "AttentionAccessibleDesc", "s" }, { "XAyatanaLabel", "s" }, { "XAyatanaLabelGuide", "s" },
        { "XAyatanaOrderingIndex", "u" } };
    QCOMPARE(sni.properties, sniProperties);
    const QMap<QString, QString> sniSignals { { "NewTitle", "" }, { "NewIcon", "" }, { "NewAttentionIcon", "" },
        { "NewOverlayIcon", "" }, { "NewToolTip", "" }, { "NewStatus", "s" }, { "XAyatanaNewLabel", "ss" } };
    QCOMPARE(sni.signals_, sniSignals);

    const Introspected menu = introspect(xmlOf(DBusMenuExporter::objectPath), menuIface);
    const QMap<QString, QString> menuMethods { { "GetLayout", "iias" }, { "GetGroupProperties", "aias" },
        { "GetProperty", "is" }, { "Event", "isvu" }, { "EventGroup", "a(isvu)" }, { "AboutToShow", "i" },
        { "AboutToShowGroup", "ai" } };
    QCOMPARE(menu.methods, menuMethods);
    const QMap<QString, QString> menuProperties { { "Version", "u" }, { "TextDirection", "s" }, { "Status", "s" },
        { "IconThemePath", "as" } };
    QCOMPARE(menu.properties, menuProperties);
    const QMap<QString, QString> menuSignals { { "LayoutUpdated", "ui" },
        { "ItemsPropertiesUpdated", "a(ia{sv})a(ias)" }, { "ItemActivationRequested", "iu" } };
    QCOMPARE(menu.signals_, menuSignals);

    // every property listed is also readable
    for (auto it = sniProperties.cbegin(); it != sniProperties.cend(); ++it)
        QVERIFY2(m_watcher->property(item->serviceName(), StatusNotifierItem::itemPath, itemIface, it.key()).isValid(),
            qPrintable(it.key()));
    QCOMPARE(m_watcher->property(item->serviceName(), DBusMenuExporter::objectPath, menuIface, "Version").toUInt(), 3u);
}

// Fills in what the tests do not vary: an empty string as the event's data and 0 as its timestamp.
static DBusMenuEventList events(std::initializer_list<std::pair<int, const char*>> list)
{
    DBusMenuEventList out;
    for (const auto& [id, name] : list)
        out.append({ id, QString::fromLatin1(name), QDBusVariant(QString()), 0 });
    return out;
}

void TestStatusNotifier::menuAnswersEveryCallOrRefusesIt_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    // "" for a reply, else the error's name
    QTest::addColumn<QString>("error");
    const QString invalid = DBusMenuExporter::invalidArgsError;
    const QString noMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    const QVariant noNames = QStringList();
    const QVariant clickedData = QVariant::fromValue(QDBusVariant(QString()));
    // The ends of the int range stand in for ids and depths that no well-behaved caller sends, so
    // that arithmetic or lookups on them are exercised too.
    const int maxInt = std::numeric_limits<int>::max();
    const int minInt = std::numeric_limits<int>::min();

    QTest::newRow("layout of the root") << "GetLayout" << QVariantList { 0, -1, noNames } << "";
    QTest::newRow("layout of an entry") << "GetLayout" << QVariantList { 5, maxInt, noNames } << "";
    // An id is looked up before any depth is considered: 99 is refused with an ordinary depth, and
    // so is the smallest int given as both id and depth.
    QTest::newRow("layout of an unknown id") << "GetLayout" << QVariantList { 99, -1, noNames } << invalid;
    QTest::newRow("layout of INT_MIN") << "GetLayout" << QVariantList { minInt, minInt, noNames } << invalid;
    QTest::newRow("a property") << "GetProperty" << QVariantList { 5, "label" } << "";
    QTest::newRow("an unknown property") << "GetProperty" << QVariantList { 5, "nope" } << invalid;
    QTest::newRow("a property of an unknown id") << "GetProperty" << QVariantList { maxInt, "label" } << invalid;
    QTest::newRow("group properties, unknown ids left out")
        << "GetGroupProperties" << QVariantList { QVariant::fromValue(QList<int> { 1, 99, minInt }), noNames } << "";
    QTest::newRow("hover on an entry") << "Event" << QVariantList { 1, "hovered", clickedData, 0u } << "";
    // An event name the menu does not know is answered and otherwise ignored, even at 9000
    // characters and with the largest timestamp. The row after it shows the difference: an unknown
    // id is an error.
    QTest::newRow("an event nobody knows") << "Event" << QVariantList { 2, QString(9000, 'x'), clickedData, ~0u } << "";
    QTest::newRow("a click on an unknown id") << "Event" << QVariantList { -7, "clicked", clickedData, 0u } << invalid;
    QTest::newRow("an empty event group")
        << "EventGroup" << QVariantList { QVariant::fromValue(DBusMenuEventList()) } << "";
    // A group fails as a whole when none of its ids is known. With at least one known id the call
    // is answered and the unknown ones are reported in the reply, as eventGroupActsAsXfceClicks
    // checks. The AboutToShowGroup rows below follow the same rule.
    QTest::newRow("an event group of unknown ids")
        << "EventGroup" << QVariantList { QVariant::fromValue(events({ { 99, "clicked" }, { minInt, "clicked" } })) }
        << invalid;
    QTest::newRow("about to show the root") << "AboutToShow" << QVariantList { 0 } << "";
    QTest::newRow("about to show an unknown id") << "AboutToShow" << QVariantList { -1 } << invalid;
    QTest::newRow("about to show a group with an unknown id")
        << "AboutToShowGroup" << QVariantList { QVariant::fromValue(QList<int> { 0, 42 }) } << "";
    QTest::newRow("about to show only unknown ids")
        << "AboutToShowGroup" << QVariantList { QVariant::fromValue(QList<int> { 42 }) } << invalid;
    // a call of a known method with other arguments is refused as such
    QTest::newRow("wrong types") << "GetLayout" << QVariantList { "a", "b" } << invalid;
    QTest::newRow("no arguments") << "Event" << QVariantList {} << invalid;
    QTest::newRow("an int for an event group") << "EventGroup" << QVariantList { 5 } << invalid;
    QTest::newRow("a property read of the wrong shape")
        << "GetProperty" << QVariantList { QStringLiteral("label"), 5 } << invalid;
    // An unknown method gets an error of its own, different from that of a known method called
    // with the wrong arguments.
    QTest::newRow("a method that does not exist") << "Explode" << QVariantList { 1 } << noMethod;
}

void TestStatusNotifier::menuAnswersEveryCallOrRefusesIt()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);

    // a menu on a connection of its own, driven by a caller that owes it nothing
    DBusMenuExporter menu;
    QSignalSpy triggered(&menu, &DBusMenuExporter::entryTriggered);
    const std::shared_ptr<SdBusConnection> own = SdBusConnection::openSession();
    QVERIFY(own);
    QVERIFY(menu.exportOn(own));
    // The menu has no well-known name here, so it is addressed by its connection's unique name.
    // Such names begin with a colon; the check makes sure that there is one before it is used as
    // the destination.
    const QString owner = QString::fromUtf8(own->uniqueName());
    QVERIFY(owner.startsWith(QLatin1Char(':')));
    QDBusMessage call = QDBusMessage::createMethodCall(owner, DBusMenuExporter::objectPath, menuIface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = m_watcher->call(call);
    if (error.isEmpty()) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
    }
    // Both successful reads of the table can be checked by value: entry 5 has the label "Salir",
    // and of the ids 1, 99 and the smallest int only 1 is known, so a single item comes back.
    if (method == "GetProperty" && error.isEmpty())
        QCOMPARE(reply.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Salir"));
    if (method == "GetGroupProperties") {
        DBusMenuItemList items;
        reply.arguments().value(0).value<QDBusArgument>() >> items;
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].id, 1);
    }
    // the menu still answers, and nothing in the table acts
    QDBusMessage layout = QDBusMessage::createMethodCall(owner, DBusMenuExporter::objectPath, menuIface, "GetLayout");
    layout << 0 << -1 << QStringList();
    QCOMPARE(m_watcher->call(layout).type(), QDBusMessage::ReplyMessage);
    // Lets signals that are still queued arrive before the spy is counted; a zero taken too early
    // would say nothing.
    QCoreApplication::processEvents();
    QCOMPARE(triggered.size(), 0);
    // off the bus, the path is gone
    menu.unexport();
    // The same call that was answered a moment ago must now fail because the object is gone. The
    // connection itself is still open, so the error names the object and not the destination.
    const QDBusMessage gone = m_watcher->call(layout);
    QCOMPARE(gone.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
}

void TestStatusNotifier::eventGroupActsAsXfceClicks()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusItem* statusItem = delegate->statusItem();
    StatusNotifierItem* item = statusItem->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    QSignalSpy quit(statusItem, &StatusItem::quitRequested);
    QSignalSpy changed(item->menu(), &DBusMenuExporter::itemsPropertiesUpdated);

    auto group = [&](const DBusMenuEventList& list) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item->serviceName(), DBusMenuExporter::objectPath, menuIface, QStringLiteral("EventGroup"));
        call << QVariant::fromValue(list);
        return m_watcher->call(call);
    };
    // what xfce4-panel sends for a click, with noise a hostile caller adds: the pin entry acts
    // once, the unknown id comes back in idErrors
    const QDBusMessage reply
        = group(events({ { 99, "clicked" }, { 3, "clicked" }, { 3, "clicked" }, { 1, "hovered" }, { 4, "clicked" } }));
    // One known id is enough for a reply instead of an error. Entry 3 is clicked twice in the
    // group: were both clicks carried out, the second would undo the first and the widget would
    // end up unpinned. The hover on 1 and the click on 4 are accepted without showing up as
    // errors.
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int> { 99 });
    QTRY_VERIFY(delegate->store()->isPinned());
    // A second toggle could still come a little later than the first, so the state is checked
    // again after a pause.
    QTest::qWait(50);
    QVERIFY(delegate->store()->isPinned());
    QVERIFY(delegate->floatingPanel() && delegate->floatingPanel()->isVisible());
    // the pin entry's label changes, and hosts are told which property did
    QTRY_VERIFY(!changed.isEmpty());
    const auto updated = changed.last().at(0).value<DBusMenuItemList>();
    QCOMPARE(updated.value(0).id, int(DBusMenuExporter::TogglePin));
    QCOMPARE(updated.value(0).properties.value("label").toString(), QStringLiteral("Desfijar widget"));
    // The rule against repeats holds within one group. A click in a new call counts again and
    // takes the pin off.
    QCOMPARE(group(events({ { 3, "clicked" } })).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(!delegate->store()->isPinned());

    // "Salir"
    QVERIFY(quit.isEmpty());
    // The spy was empty just before, so the single signal comes from this click and from none of
    // the earlier events.
    QCOMPARE(group(events({ { DBusMenuExporter::Quit, "clicked" } })).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(quit.size(), 1);
}

void TestStatusNotifier::otherHostCallsCarryPointsAndTokens()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message
            = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::itemPath, itemIface, method);
        message.setArguments(arguments);
        return m_watcher->call(message).type();
    };

    // Plasma's order: a token, then the click
    QCOMPARE(call("ProvideXdgActivationToken", { QStringLiteral("kwin-42") }), QDBusMessage::ReplyMessage);
    QCOMPARE(item->activationToken(), QStringLiteral("kwin-42"));
    QCOMPARE(call("ProvideXdgActivationToken", { QString(100000, 't') }), QDBusMessage::ReplyMessage);
    // A token of 100000 characters is not refused but kept shortened to the limit, so a caller
    // cannot decide how much the item stores.
    QCOMPARE(item->activationToken().size(), StatusNotifierItem::activationTokenLimit);
    QCOMPARE(call("Scroll", { 120, QStringLiteral("vertical") }), QDBusMessage::ReplyMessage);
    // Scrolling is answered without any visible effect that the test looks for. What counts is
    // that the smallest int and an orientation of 5000 characters still bring a reply.
    QCOMPARE(call("Scroll", { std::numeric_limits<int>::min(), QString(5000, 'h') }), QDBusMessage::ReplyMessage);

    // a middle click opens the popover as a click does, and its point is kept
    QCOMPARE(call("SecondaryActivate", { 900, 14 }), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(delegate->popover()->isShown());
    QCOMPARE(item->lastHostPoint(), std::optional<QPoint>(QPoint(900, 14)));
    delegate->closePopover();
    // a host without a menu of its own asks for ours; (0, 0) says nothing about the place
    QCOMPARE(call("ContextMenu", { 700, 10 }), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(item->lastHostPoint(), std::optional<QPoint>(QPoint(700, 10)));
    QMenu* menu = nullptr;
    // The menu opens after the call has been answered, so it is polled for. The assignment is part
    // of the condition, and each attempt therefore looks up the active popup again.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    QCOMPARE(texts, (QStringList { "Abrir panel", "Abrir Zel Vora", "Fijar en escritorio", "—", "Salir" }));
    menu->close();
    // Without this wait, the next search for a popup could find the menu that is just closing.
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // a point far off every screen: the menu still opens on one
    const int maxInt = std::numeric_limits<int>::max();
    QCOMPARE(call("ContextMenu", { maxInt, std::numeric_limits<int>::min() }), QDBusMessage::ReplyMessage);
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
    QVERIFY(menu->screen()->geometry().intersects(menu->geometry()));
    menu->close();
    // Sets the remembered point to a known value again after the far-off one, so that the check at
    // the end has something definite to compare with.
    QCOMPARE(call("ContextMenu", { 700, 10 }), QDBusMessage::ReplyMessage);
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
    menu->close();
    QCOMPARE(call("Activate", { 0, 0 }), QDBusMessage::ReplyMessage);
    QTRY_VERIFY(delegate->popover()->isShown());
    // Activate at (0, 0) opens the popover, but the point does not replace the last real one,
    // which is still (700, 10).
    QCOMPARE(item->lastHostPoint(), std::optional<QPoint>(QPoint(700, 10)));
}

void TestStatusNotifier::eachFrameAnnouncesTheIconAndNothingElse()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    // The first title has to be in place before the timers stop. Otherwise the store's own pass
    // might change the title or the frame in the middle of the counting.
    QTRY_VERIFY(item->title() != AppDelegate::launchTitle);
    TelemetryStoreTestAccess(*delegate->store()).stopTimers();
    const QString service = item->serviceName();
    const QString path = StatusNotifierItem::itemPath;
    for (const char* member : { "NewIcon", "NewTitle", "NewToolTip", "XAyatanaNewLabel" })
        QVERIFY(m_watcher->bus().connect(
            service, path, itemIface, QString::fromLatin1(member), m_watcher, SLOT(onItemSignal(QDBusMessage))));
    QVERIFY(m_watcher->bus().connect(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), m_watcher, SLOT(onItemSignal(QDBusMessage))));
    // a round trip, so the match rules are in place before the frames
    QCOMPARE(m_watcher->property(service, path, itemIface, "Id").toString(), QStringLiteral("ZelVoraMenu"));

    // a cycle of frames under one title: one NewIcon each, no text sent again
    const QString title = item->title();
    QList<QIcon> frames;
    for (int i = 0; i < 16; ++i) {
        QPixmap frame(22, 18);
        // Sixteen different hues, from 0 to 15 * 20 = 300, which stays inside the range below 360
        // that fromHsv accepts.
        frame.fill(QColor::fromHsv(i * 20, 200, 200));
        frames.append(QIcon(frame));
    }
    // 32 steps over 16 icons show the cycle twice. In the second round every icon has been shown
    // before, and it still has to be announced, because the host has another frame on screen. The
    // title is sent again at every step and must cause no signal.
    for (int step = 0; step < 32; ++step) {
        delegate->store()->onIconUpdate(QVariant::fromValue(frames[step % 16]));
        delegate->store()->onTitleUpdate(title);
    }
    QTRY_COMPARE(m_watcher->itemSignals.count("NewIcon"), 32);
    QTest::qWait(100);
    // Reaching 32 does not prove that no more will come. After a short pause the whole list is
    // compared, which catches a surplus NewIcon as well as any text signal among them.
    QCOMPARE(m_watcher->itemSignals, QStringList(32, QStringLiteral("NewIcon")));

    // a new title: each text signal once, and the texts as changed properties
    m_watcher->itemSignals.clear();
    delegate->store()->onTitleUpdate(QStringLiteral(" 7% · 12G"));
    // Three signals of the item and one PropertiesChanged, in this order. The comparison of the
    // names depends on that order, so a change in the way the item sends its texts shows up here.
    QTRY_COMPARE(m_watcher->itemSignals.size(), 4);
    QCOMPARE(
        m_watcher->itemSignals, (QStringList { "NewTitle", "NewToolTip", "XAyatanaNewLabel", "PropertiesChanged" }));
    QCOMPARE(m_watcher->changedProperties.value(0),
        (QStringList { "AttentionAccessibleDesc", "IconAccessibleDesc", "Title", "ToolTip", "XAyatanaLabel" }));
    // The title on the bus is trimmed: the leading space of " 7% · 12G" is missing.
    QCOMPARE(m_watcher->property(service, path, itemIface, "Title").toString(), QStringLiteral("7% · 12G"));
}

// Each row sends one call to the item's connection and names the error expected, or none. The rows
// differ in what is wrong: the types of the arguments, the method, the path, the property, its
// interface, or the attempt to write.
void TestStatusNotifier::itemAnswersEveryCallOrRefusesIt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    // "" for a reply, else the error's name
    QTest::addColumn<QString>("error");
    const QString item = StatusNotifierItem::itemPath;
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const int maxInt = std::numeric_limits<int>::max();

    QTest::newRow("activate with texts") << item << itemIface << "Activate" << QVariantList { "a", "b" } << invalid;
    QTest::newRow("activate without a point") << item << itemIface << "Activate" << QVariantList {} << invalid;
    QTest::newRow("a scroll of the wrong shape")
        << item << itemIface << "Scroll" << QVariantList { "vertical", 120 } << invalid;
    QTest::newRow("a token that is a number")
        << item << itemIface << "ProvideXdgActivationToken" << QVariantList { maxInt } << invalid;
    QTest::newRow("a method that does not exist")
        << item << itemIface << "Explode" << QVariantList { 1 } << "org.freedesktop.DBus.Error.UnknownMethod";
    QTest::newRow("a path that does not exist") << "/StatusNotifierItem/x" << itemIface << "Activate"
                                                << QVariantList { 1, 2 } << "org.freedesktop.DBus.Error.UnknownObject";
    QTest::newRow("a property that does not exist") << item << properties << "Get" << QVariantList { itemIface, "Nope" }
                                                    << "org.freedesktop.DBus.Error.UnknownProperty";
    // The name Id does exist, but under the item's own interface. The interface given in the call
    // has to be respected, so this is an unknown property and not the item's Id.
    QTest::newRow("a property of another interface")
        << item << properties << "Get" << QVariantList { "org.example.Other", "Id" }
        << "org.freedesktop.DBus.Error.UnknownProperty";
    QTest::newRow("a property read of the wrong shape") << item << properties << "Get" << QVariantList { 5 } << invalid;
    QTest::newRow("writing a property") << item << properties << "Set"
                                        << QVariantList { itemIface, "Title", QVariant::fromValue(QDBusVariant("x")) }
                                        << "org.freedesktop.DBus.Error.PropertyReadOnly";
    QTest::newRow("every property at once") << item << properties << "GetAll" << QVariantList { itemIface } << "";
    // Ping belongs to the standard Peer interface, which has to work beside the item's own
    // methods.
    QTest::newRow("a ping") << item << "org.freedesktop.DBus.Peer"
                            << "Ping" << QVariantList {} << "";
}

void TestStatusNotifier::itemAnswersEveryCallOrRefusesIt()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);

    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    QSignalSpy activated(item, &StatusNotifierItem::activated);
    QDBusMessage call = QDBusMessage::createMethodCall(item->serviceName(), path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = m_watcher->call(call);
    if (error.isEmpty()) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
    }
    // 21 is the number of properties that introspectionMatchesWhatIsExported lists, so the two
    // places change together when a property is added or removed.
    if (method == "GetAll")
        QCOMPARE(qdbus_cast<QVariantMap>(reply.arguments().value(0)).size(), 21);
    // the item still answers, and nothing was activated
    QCOMPARE(m_watcher->property(item->serviceName(), StatusNotifierItem::itemPath, itemIface, "Id").toString(),
        QStringLiteral("ZelVoraMenu"));
    QCoreApplication::processEvents();
    QCOMPARE(activated.size(), 0);
    // The row with a number in place of a token must leave nothing behind: a refused call may not
    // change the item's state.
    QCOMPARE(item->activationToken(), QString());
}

// Titles of the form "load · free space" are turned into a sentence; " 23% · 246G" gives "CPU 23
// %, 246 GB libres" after the name. Three dots or an empty title leave the bare name, with no
// colon after it. Any other text is trimmed and put behind the name as it is.
void TestStatusNotifier::accessibleDescriptionSaysWhatTheIconShows_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::newRow("figures") << " 23% · 246G"
                             << "Zel Vora: CPU 23 %, 246 GB libres";
    QTest::newRow("full load, full disk") << " 100% · 0G"
                                          << "Zel Vora: CPU 100 %, 0 GB libres";
    QTest::newRow("before the first pass") << " ..."
                                           << "Zel Vora";
    QTest::newRow("empty") << ""
                           << "Zel Vora";
    QTest::newRow("some other title") << " sin datos "
                                      << "Zel Vora: sin datos";
}

void TestStatusNotifier::accessibleDescriptionSaysWhatTheIconShows()
{
    QFETCH(QString, title);
    QFETCH(QString, description);
    QCOMPARE(StatusNotifierItem::accessibleDescription(title), description);
}

// The figures join the tool tip's title for lxqt-panel alone; the text is the trimmed title for
// all hosts. Three dots are not treated as figures, so before the first pass the title remains the
// bare name. The last row shows that the host's name has to match as a whole and not by its
// beginning.
void TestStatusNotifier::toolTipCarriesTheFiguresWhereOnlyItsTitleIsShown_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tipTitle");
    QTest::addColumn<QString>("tipText");
    QTest::newRow("xfce: name, then figures") << "wrapper-2.0"
                                              << " 23% · 246G"
                                              << "Zel Vora"
                                              << "23% · 246G";
    QTest::newRow("gnome shell") << "gnome-shell"
                                 << " 23% · 246G"
                                 << "Zel Vora"
                                 << "23% · 246G";
    QTest::newRow("lxqt: figures in the title") << "lxqt-panel"
                                                << " 23% · 246G"
                                                << "Zel Vora · 23% · 246G"
                                                << "23% · 246G";
    QTest::newRow("lxqt before the first pass") << "lxqt-panel"
                                                << " ..."
                                                << "Zel Vora"
                                                << "...";
    QTest::newRow("a name that only starts alike") << "lxqt-panel-old"
                                                   << " 23% · 246G"
                                                   << "Zel Vora"
                                                   << "23% · 246G";
}

void TestStatusNotifier::toolTipCarriesTheFiguresWhereOnlyItsTitleIsShown()
{
    QFETCH(QString, host);
    QFETCH(QString, title);
    QFETCH(QString, tipTitle);
    QFETCH(QString, tipText);
    const SniToolTip tip = StatusNotifierItem::toolTipFor(title, StatusNotifierItem::showsOnlyToolTipTitle(host));
    QCOMPARE(tip.title, tipTitle);
    QCOMPARE(tip.text, tipText);
}

// A host that names the item by its title needs one that does not change, so it gets "Zel Vora"
// whatever the figures are. Other hosts get the trimmed figures. As with the tool tip, a host
// whose name merely starts alike is treated as an ordinary one.
void TestStatusNotifier::titleHoldsStillWhereTheHostNamesTheItemByIt_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("busTitle");
    QTest::newRow("xapp-sn-watcher (Cinnamon): the name") << "xapp-sn-watcher"
                                                          << " 23% · 246G"
                                                          << "Zel Vora";
    QTest::newRow("xapp-sn-watcher before the first pass") << "xapp-sn-watcher"
                                                           << " ..."
                                                           << "Zel Vora";
    QTest::newRow("xfce: the figures") << "wrapper-2.0"
                                       << " 23% · 246G"
                                       << "23% · 246G";
    QTest::newRow("gnome shell: the figures") << "gnome-shell"
                                              << " 23% · 246G"
                                              << "23% · 246G";
    QTest::newRow("a name that only starts alike") << "xapp-sn-watcher-old"
                                                   << " 23% · 246G"
                                                   << "23% · 246G";
}

void TestStatusNotifier::titleHoldsStillWhereTheHostNamesTheItemByIt()
{
    QFETCH(QString, host);
    QFETCH(QString, title);
    QFETCH(QString, busTitle);
    QCOMPARE(StatusNotifierItem::titleFor(title, StatusNotifierItem::namesItemByTitle(host)), busTitle);
}

// The rows fix which source wins. GNOME gets a light figure even with a light portal setting and a
// white window. Elsewhere the portal's preference beats the palette, the palette's window colour
// beats the desktop's name, and the name decides when there is no theme. With nothing known the
// figure is light.
void TestStatusNotifier::maskColourContrastsWithThePanel_data()
{
    using Preference = DesktopColorScheme::Preference;
    QTest::addColumn<int>("portal"); // -1: no portal
    QTest::addColumn<QString>("window"); // the theme palette's window colour, "" for none, "qt" for Qt's own
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("lightFigure");
    QTest::newRow("portal prefers dark") << int(Preference::Dark) << "#f0f0f0"
                                         << "XFCE" << true;
    QTest::newRow("portal prefers light") << int(Preference::Light) << "#202020"
                                          << "KDE" << false;
    QTest::newRow("no preference, dark theme") << int(Preference::None) << "#31363b"
                                               << "KDE" << true;
    QTest::newRow("no portal, light theme") << -1 << "#eff0f1"
                                            << "KDE" << false;
    QTest::newRow("no theme in LXQt (light panel)") << -1 << "qt"
                                                    << "LXQt" << false;
    QTest::newRow("no theme in XFCE (dark panel)") << -1 << "qt"
                                                   << "XFCE" << true;
    QTest::newRow("nothing known") << -1 << ""
                                   << "" << true;
    QTest::newRow("GNOME's top bar is dark") << int(Preference::Light) << "#ffffff"
                                             << "ubuntu:GNOME" << true;
}

void TestStatusNotifier::maskColourContrastsWithThePanel()
{
    QFETCH(int, portal);
    QFETCH(QString, window);
    QFETCH(QString, desktop);
    QFETCH(bool, lightFigure);
    // Stays empty for -1, which is not the same as Preference::None: the first means that no
    // portal answered, the second that it answered without a preference.
    std::optional<DesktopColorScheme::Preference> preference;
    if (portal >= 0)
        preference = static_cast<DesktopColorScheme::Preference>(portal);
    std::optional<QPalette> palette;
    // Builds a palette from fixed greys that stands for Qt's own default. The rows that use it
    // expect the desktop's name to decide, so such a palette has to be recognised as no theme
    // rather than be taken for a light one.
    if (window == "qt")
        palette
            = QPalette(Qt::black, QColor(0xEF, 0xEF, 0xEF), Qt::white, Qt::darkGray, Qt::gray, Qt::black, Qt::white);
    else if (!window.isEmpty())
        palette = QPalette(QColor(window));
    const QColor color = DesktopColorScheme::maskColorFor(preference, palette, desktop);
    QCOMPARE(color, lightFigure ? StatusIconRaster::lightMaskColor() : StatusIconRaster::darkMaskColor());
}

// Stands in for xdg-desktop-portal's settings: color-scheme as the portal's Read wraps it.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The portal's values are 0 for no preference, 1 for dark and 2 for light, so the test starts
    // with light.
    uint scheme = 2;

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QString());
        // Two variants, one inside the other; a reader has to unwrap both to reach the number. The
        // SettingChanged signal sent further down carries a single one, so the two ways in differ
        // by one layer.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

void TestStatusNotifier::portalColourSchemeRecoloursTheMonochromeIcon()
{
    FakePortal portal;
    QDBusConnection& bus = m_watcher->bus();
    QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService("org.freedesktop.portal.Desktop"));
    QVERIFY(m_watcher->start());

    // A status item on its own, without the delegate, so no animation replaces the test's icon.
    // The fake portal is already on the bus when it is created and can answer its first question.
    StatusItem statusItem(QDBusConnection::sessionBus());
    QPixmap shape(22, 18);
    shape.fill(Qt::white);
    QIcon mask(shape);
    // The white of the shape is not meant to be seen. Marked as a mask, the icon gives its shape,
    // and the colour comes from the scheme.
    mask.setIsMask(true);
    statusItem.setImage(mask);
    auto centreColour = [&] {
        const SniIconPixmapList& pixmaps = statusItem.notifierItem()->iconPixmaps();
        // Index 1 is the 22 px image, and (11, 11) is its middle. Building a QColor from the pixel
        // drops its alpha, so the comparisons are about colour alone.
        const QImage image = fromSni(pixmaps.value(1)); // 22 px
        return QColor(image.pixel(11, 11)).rgb();
    };
    // the portal prefers light: a dark figure
    QTRY_COMPARE(centreColour(), StatusIconRaster::darkMaskColor().rgb());

    // the user switches to dark: the portal says so, the figure turns light
    QDBusMessage changed = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(1u));
    QVERIFY(bus.send(changed));
    QTRY_COMPARE(centreColour(), StatusIconRaster::lightMaskColor().rgb());

    // nonsense from the bus changes nothing
    QDBusMessage odd = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    // Group and key are right, but the value is a text instead of a number. It must not be read as
    // 0 or as any other scheme.
    odd << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
        << QVariant::fromValue(QDBusVariant(QStringLiteral("dark")));
    QVERIFY(bus.send(odd));
    QTest::qWait(100);
    QCOMPARE(centreColour(), StatusIconRaster::lightMaskColor().rgb());

    bus.unregisterService("org.freedesktop.portal.Desktop");
    bus.unregisterObject("/org/freedesktop/portal/desktop");
}

// The tray's tool tip is one plain text, so name and trimmed figures are put on two lines. Without
// a title the name stands alone, with no empty line after it.
void TestStatusNotifier::trayToolTipHasNameAndFigures()
{
    QCOMPARE(StatusItem::trayToolTip(" 23% · 246G"), QStringLiteral("Zel Vora\n23% · 246G"));
    QCOMPARE(StatusItem::trayToolTip(QString()), QStringLiteral("Zel Vora"));
}

void TestStatusNotifier::callsOfAnySizeAreAnsweredWithinTheBusLimits_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    // "" for a reply, else the error's name
    QTest::addColumn<QString>("error");
    // for a reply: how many entries (GetGroupProperties) or unknown ids (the group calls) it lists
    QTest::addColumn<int>("listed");
    const QString limits = DBusMenuExporter::limitsExceededError;
    const int limit = int(DBusMenuExporter::callLimit);
    // A step of 0 repeats one id and a step of 1 counts upwards: ids(3, 1, 1) gives 1, 2, 3, while
    // ids(200000, 1000, 0) gives the same id 200000 times.
    const auto ids = [](int count, int first, int step) {
        QList<int> list(count);
        for (int i = 0; i < count; ++i)
            list[i] = first + i * step;
        return QVariant::fromValue(list);
    };
    const auto names = [](int count, bool different) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << (different ? QStringLiteral("name-%1").arg(i) : QStringLiteral("label"));
        return list;
    };
    // Hides the function of the same name above; this one repeats a single event. The events are
    // hovers, so that even an accepted group triggers no entry.
    const auto events = [](int count, int id) {
        DBusMenuEventList list(count);
        for (DBusMenuEvent& event : list)
            event = { id, QStringLiteral("hovered"), QDBusVariant(0), 0 };
        return QVariant::fromValue(list);
    };
    // the reply once grew with the ids (a million came to ~100 MB, past the bus's cap)
    QTest::newRow("a million repeats of one id")
        << "GetGroupProperties" << QVariantList { ids(1000000, 1, 0), QStringList() } << "" << 1;
    // The ids run from -500000 to 499999. Six of them exist, the root 0 and the entries 1 to 5, so
    // six items come back however many were asked for.
    QTest::newRow("a million different ids")
        << "GetGroupProperties" << QVariantList { ids(1000000, -500000, 1), QStringList() } << "" << 6;
    // Repeated names count once, so 100000 copies of label stay below the limit. The next row has
    // one different name more than the limit and is refused.
    QTest::newRow("many repeats of one name")
        << "GetGroupProperties" << QVariantList { ids(3, 1, 1), names(100000, false) } << "" << 3;
    QTest::newRow("more different names than the limit")
        << "GetGroupProperties" << QVariantList { ids(3, 1, 1), names(limit + 1, true) } << limits << 0;
    QTest::newRow("a layout asked with too many names")
        << "GetLayout" << QVariantList { 0, -1, names(limit + 1, true) } << limits << 0;
    QTest::newRow("a layout asked with repeated names")
        << "GetLayout" << QVariantList { 0, -1, names(100000, false) } << "" << 0;
    // The id 1000 is unknown and repeated 200000 times, yet has to be reported once. The known id
    // 1 at the end is needed, since a group made up of unknown ids alone is refused.
    QList<int> repeated = ids(200000, 1000, 0).value<QList<int>>();
    repeated << 1;
    QTest::newRow("unknown ids repeated, listed once")
        << "AboutToShowGroup" << QVariantList { QVariant::fromValue(repeated) } << "" << 1;
    QTest::newRow("more different unknown ids than the limit")
        << "AboutToShowGroup"
        << QVariantList { QVariant::fromValue(QList<int> { 1 } + ids(limit + 1, 1000, 1).value<QList<int>>()) }
        << limits << 0;
    // These two rows mark the exact edge: as many events as the limit pass, one more is refused.
    // Events are counted one by one even when they are equal, unlike ids and names, whose repeats
    // do not count.
    QTest::newRow("events up to the limit") << "EventGroup" << QVariantList { events(limit, 1) } << "" << 0;
    QTest::newRow("more events than the limit") << "EventGroup" << QVariantList { events(limit + 1, 1) } << limits << 0;
}

void TestStatusNotifier::callsOfAnySizeAreAnsweredWithinTheBusLimits()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    QFETCH(int, listed);

    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusNotifierItem* item = delegate->statusItem()->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    QSignalSpy triggered(item->menu(), &DBusMenuExporter::entryTriggered);
    QDBusMessage call = QDBusMessage::createMethodCall(
        item->serviceName(), DBusMenuExporter::objectPath, DBusMenuExporter::interfaceName, method);
    call.setArguments(arguments);
    const QDBusMessage reply = m_watcher->call(call);
    if (error.isEmpty()) {
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        if (method == QLatin1String("GetGroupProperties"))
            QCOMPARE(qdbus_cast<DBusMenuItemList>(reply.arguments().value(0)).size(), listed);
        // The reply to AboutToShowGroup has two lists, first the entries that need an update and
        // then the unknown ids. The second is the one measured here.
        if (method == QLatin1String("AboutToShowGroup"))
            QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().value(1)).size(), listed);
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
    }
    // still on the bus, on the same connection, and answering
    QVERIFY(item->isExported());
    // A bus daemon cuts off a client that sends a message over its size cap, and the item would
    // then reconnect. A count of 0 shows that this did not happen; a look at the connection alone
    // would not reveal a quick return.
    QCOMPARE(item->reconnections(), 0);
    QVERIFY(item->connection() && item->connection()->isConnected());
    QCOMPARE(m_watcher->property(item->serviceName(), StatusNotifierItem::itemPath, itemIface, "Id").toString(),
        QStringLiteral("ZelVoraMenu"));
    QCoreApplication::processEvents();
    QCOMPARE(triggered.size(), 0);
}

void TestStatusNotifier::comesBackAfterItsConnectionIsDropped()
{
    QVERIFY(m_watcher->start());
    auto delegate = makeDelegate();
    StatusItem* statusItem = delegate->statusItem();
    StatusNotifierItem* item = statusItem->notifierItem();
    QTRY_VERIFY(item->isRegistered());
    QCOMPARE(m_watcher->registered.size(), 1);
    // Copied as bytes, because the item gives up this connection and gets another. The new name is
    // compared with it below.
    const QByteArray before = item->connection()->uniqueName();

    // the connection breaks under the item, as when the daemon drops it
    QCOMPARE(::shutdown(sd_bus_get_fd(item->connection()->bus()), SHUT_RDWR), 0);
    // The loss has to be seen first. Right after the shutdown the item may still count as
    // registered, and the next wait would then be satisfied by the old state.
    QTRY_VERIFY(!item->isExported());
    QTRY_VERIFY_WITH_TIMEOUT(item->isRegistered(), 10000);
    QCOMPARE(item->reconnections(), 1);
    QCOMPARE(m_watcher->registered.size(), 2);
    // A different unique name proves that a new connection was opened. The connection is fetched
    // from the item again here and not kept from before, since the old one is no longer in use.
    QVERIFY(item->connection()->uniqueName() != before);
    QTRY_VERIFY(statusItem->usesStatusNotifier());
    QCOMPARE(m_watcher->property(item->serviceName(), StatusNotifierItem::itemPath, itemIface, "Id").toString(),
        QStringLiteral("ZelVoraMenu"));
    // The menu is a separate object on the same connection, so it has to be exported again as
    // well; a host could otherwise show the icon but not open the menu.
    const QVariant menuVersion = m_watcher->property(
        item->serviceName(), DBusMenuExporter::objectPath, DBusMenuExporter::interfaceName, QStringLiteral("Version"));
    QCOMPARE(menuVersion.toUInt(), 3u);
}

void TestStatusNotifier::comesBackAfterTheBusDaemonRestarts()
{
    const QString daemonPath = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemonPath.isEmpty())
        QSKIP("dbus-daemon is missing");
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("bus"));
    const QString address = QStringLiteral("unix:path=") + socket;
    QProcess daemon;
    // Removes the socket file that a killed daemon leaves behind, so the next one can listen at
    // the same address. The daemon prints its address once it is set up, so waiting for that
    // output means that clients can connect when the lambda returns.
    const auto startDaemon = [&] {
        QFile::remove(socket);
        daemon.start(daemonPath,
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--address=") + address, QStringLiteral("--print-address") });
        return daemon.waitForStarted() && daemon.waitForReadyRead(10000);
    };
    QVERIFY(startDaemon());

    int watchers = 0;
    auto watcher = std::make_unique<TestWatcher>(address, QStringLiteral("own-bus-watcher-%1").arg(++watchers));
    QVERIFY(watcher->start());
    // The last argument is what the item calls to get a new connection when the old one is lost.
    // It holds address by reference, which works because address is declared before the item and
    // outlives it.
    StatusNotifierItem item(SdBusConnection::openAddress(address.toUtf8()), nullptr,
        [&] { return SdBusConnection::openAddress(address.toUtf8()); });
    QVERIFY(item.isExported());
    QTRY_VERIFY(item.isRegistered());
    QCOMPARE(watcher->registered, QStringList { item.serviceName() });

    // the daemon ends: the item waits, trying again, until a new one runs at the same address
    QDBusConnection::disconnectFromBus(watcher->bus().name());
    watcher.reset();
    daemon.kill();
    QVERIFY(daemon.waitForFinished());
    QTRY_VERIFY(!item.isExported());
    // Three times the first delay, with no daemon running, leaves room for attempts that fail. The
    // item has to survive them and go on trying.
    QTest::qWait(StatusNotifierItem::reconnectFirstDelayMs * 3);
    QVERIFY(!item.isExported());
    QVERIFY(startDaemon());
    watcher = std::make_unique<TestWatcher>(address, QStringLiteral("own-bus-watcher-%1").arg(++watchers));
    QVERIFY(watcher->start());
    QTRY_VERIFY_WITH_TIMEOUT(item.isRegistered(), 15000);
    // The watcher is a new object with an empty list, so exactly one registration is expected. The
    // count of reconnections below is 1 as well: attempts that failed while there was no daemon
    // are not included.
    QCOMPARE(watcher->registered, QStringList { item.serviceName() });
    QCOMPARE(item.reconnections(), 1);
    QCOMPARE(watcher->property(item.serviceName(), StatusNotifierItem::itemPath, itemIface, "Id").toString(),
        QStringLiteral("ZelVoraMenu"));

    QDBusConnection::disconnectFromBus(watcher->bus().name());
    watcher.reset();
    daemon.kill();
    daemon.waitForFinished();
}

// A connection of the agent's kind and a caller, on two ends of a socket: no daemon between them.
struct DirectPeers
{
    // The end under test, wrapped as the agent wraps its own connection and served by the event
    // loop. The client below is a raw sd-bus handle that moves when the test pumps it or the
    // writer thread flushes it.
    std::shared_ptr<SdBusConnection> server;
    sd_bus* client = nullptr;
    sd_bus_slot* object = nullptr;
    std::atomic<int> calls = 0;
    // the calls answered when the first turn of the loop after the first call ran
    int callsAtFirstTurn = -1;

    bool start()
    {
        int fds[2];
        // Neither end may block, as both are served from one thread while the handshake runs.
        // sd_bus_start merely begins that handshake, so the test pumps the client until
        // sd_bus_is_ready reports success before it queues calls.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return false;
        sd_bus* serverBus = nullptr;
        sd_id128_t id;
        if (sd_bus_new(&serverBus) < 0 || sd_bus_set_fd(serverBus, fds[0], fds[0]) < 0 || sd_id128_randomize(&id) < 0
            || sd_bus_set_server(serverBus, 1, id) < 0 || sd_bus_start(serverBus) < 0 || sd_bus_new(&client) < 0
            || sd_bus_set_fd(client, fds[1], fds[1]) < 0 || sd_bus_start(client) < 0)
            return false;
        server = SdBusConnection::adopt(serverBus);
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // registered. The address of this struct is registered with it as user data, so the struct
        // must not be moved or copied afterwards.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Count", "", "iay", &DirectPeers::count, 0),
            SD_BUS_VTABLE_END,
        };
        return sd_bus_add_object_vtable(serverBus, &object, "/Counter", "org.zelvora.Test", vtable, this) >= 0;
    }
    // The object's slot goes before the connection it is registered on, and the client last. All
    // three may still be null when start() failed early; the calls accept that.
    ~DirectPeers()
    {
        sd_bus_slot_unref(object);
        server.reset();
        sd_bus_flush_close_unref(client);
    }
    static int count(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<DirectPeers*>(userdata);
        // The first call puts a timer of 0 ms into the event loop. It fires when the loop gets its
        // next turn and notes how many calls had been answered by then, which measures how long
        // the connection kept the loop to itself.
        if (++self->calls == 1)
            QTimer::singleShot(0, [self] { self->callsAtFirstTurn = self->calls; });
        // a reply of some size, as the item's frames are: the socket's buffer holds a few hundred
        static const QByteArray payload(16 * 1024, 'x');
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", int(self->calls));
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', payload.constData(), size_t(payload.size()));
        // With no bus given, sd-bus sends the reply on the connection the message belongs to. Each
        // step runs only if the ones before it succeeded, and a negative result is returned so
        // that sd-bus reports the call as failed.
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    bool queue(int n)
    {
        // with a callback, so that a reply is asked for (without one the call says it wants none)
        const auto ignore = [](sd_bus_message*, void*, sd_bus_error*) { return 0; };
        // No destination is given, since there is no daemon to route by name. The calls are put in
        // the client's queue; pump() or a flush has to write out what the socket did not take at
        // once.
        for (int i = 0; i < n; ++i) {
            if (sd_bus_call_method_async(
                    client, nullptr, nullptr, "/Counter", "org.zelvora.Test", "Count", ignore, nullptr, "")
                < 0)
                return false;
        }
        return true;
    }
    // the caller's side, driven by hand: it writes what it can and reads its replies
    bool pump()
    {
        // sd_bus_process returns a positive number as long as it found work, and 0 or an error
        // ends the loop. The function returns true so that it can stand in front of the real
        // condition in QTRY_VERIFY and run at each attempt.
        while (sd_bus_process(client, nullptr) > 0) { }
        return true;
    }
    uint64_t queuedReplies() const
    {
        // Counts messages and not bytes, the unit in which the limit is compared further down.
        uint64_t queued = 0;
        sd_bus_get_n_queued_write(server->bus(), &queued);
        return queued;
    }
};

void TestStatusNotifier::aFloodOfCallsTakesTurnsWithTheLoop()
{
    // the calls that were waiting were once all answered before the loop ran anything else (the
    // animation's timer, the sampling's result, the other connections)
    DirectPeers peers;
    QVERIFY(peers.start());
    QTRY_VERIFY(peers.pump() && sd_bus_is_ready(peers.client) > 0);
    const int sent = 400;
    // The calls are queued in one go so that many are waiting when the server first reads. The
    // bound checked below has a meaning as long as dispatchBudgetMessages is smaller than the
    // number sent here.
    QVERIFY(peers.queue(sent));
    QTRY_VERIFY(peers.pump() && peers.callsAtFirstTurn > 0);
    QVERIFY2(peers.callsAtFirstTurn <= SdBusConnection::dispatchBudgetMessages,
        qPrintable(QStringLiteral("%1 calls before the loop's next turn").arg(peers.callsAtFirstTurn)));
    // The budget spreads the calls over several turns but may not lose any, so all 400 have to be
    // answered in the end.
    QTRY_VERIFY(peers.pump() && peers.calls == sent);

    // a caller that writes calls and never reads the replies: the calls are read only as fast as
    // the replies go out, so what waits to be written stays bounded instead of growing with them
    const int flood = 5000;
    std::atomic<bool> writing = true;
    // Writes 50 batches of 100 calls. sd_bus_flush blocks when the socket is full, which is why
    // this needs a thread of its own. An sd-bus connection must not be used by two threads at
    // once, so the test does not pump the client from here on, and the replies remain unread.
    std::thread writer([&] {
        for (int i = 0; i < flood / 100 && peers.queue(100) && sd_bus_flush(peers.client) >= 0; ++i) { }
        writing = false;
    });
    // until the calls stop coming in (the caller is held up) or all of them came
    int before = -1;
    // Ends when 300 ms pass without a new call or when the writer has finished. qWait runs the
    // event loop, so the server goes on reading and answering in the meantime.
    while (writing && peers.calls != before) {
        before = peers.calls;
        QTest::qWait(300);
    }
    // Both figures are taken while the connection still stands; after the shutdown they would no
    // longer describe the held-up state.
    const uint64_t queued = peers.queuedReplies();
    const int read = peers.calls;
    // the writer is let go by the end of the connection
    ::shutdown(sd_bus_get_fd(peers.server->bus()), SHUT_RDWR);
    // The thread may be stuck in its flush until the shutdown makes it fail, so joining earlier
    // could wait for ever. The checks come after the join because a failed one returns from the
    // test, and destroying a thread that is still joinable ends the program.
    writer.join();
    QVERIFY2(queued < 2 * SdBusConnection::writeQueueLimit,
        qPrintable(QStringLiteral("%1 replies waited to be written, %2 calls read").arg(queued).arg(read)));
    // 400 calls came from the first part and up to 5000 from the flood. Fewer than 5400 read means
    // that the caller was really held back, and not that everything was taken in and the queue
    // happened to be short.
    QVERIFY2(read < sent + flood, qPrintable(QStringLiteral("%1 calls read, %2 queued").arg(read).arg(queued)));
}

QTEST_MAIN(TestStatusNotifier)
#include "TestStatusNotifier.moc"
