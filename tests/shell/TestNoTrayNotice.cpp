/*
 * Runs the real agent delegate against two D-Bus services faked inside the test process, and
 * checks when it tells the user that no tray shows its icon. Each fake claims a well-known name on
 * a connection of its own, so the agent's calls cross the bus and the results arrive only while
 * the event loop runs, hence the QTRY macros and waits. One test launches the agent with no
 * watcher and starts one later; the other has the watcher in place before the launch. What the
 * fakes recorded is then compared with the agent's own state.
 */
#include "AppDelegate.h"
#include "NoTrayNotice.h"
#include "ShellFakes.h"
#include "StatusItem.h"
#include "StatusNotifierItem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A notification server of our own on a second connection to the private bus: records what it
// is asked to show and to withdraw.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The connection name must be new within the process: connectToBus hands back the existing
    // connection when the name is already in use.
    explicit FakeNotifications(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }
    ~FakeNotifications() override
    {
        // The name is given up explicitly, because m_bus still holds a reference here and
        // disconnectFromBus closes the connection only once the last reference is gone.
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    bool start()
    {
        // The object is exported before the name is claimed, so whoever sees the name appear can
        // call it at once. If the export fails, the name is not requested.
        return m_bus.registerObject(
                   QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    struct Shown
    {
        QString app;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Shown> shown;
    QList<uint> closed;

public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
        const QStringList&, const QVariantMap& hints, int)
    {
        shown.append({ app, icon, summary, body, hints });
        // The size is read after the append, so the first notification gets 42 and the next 43. An
        // id is thus never 0, the value the test reads as no notification yet.
        return uint(41 + shown.size());
    }
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return { QStringLiteral("body") }; }

private:
    QDBusConnection m_bus;
};

// A bare StatusNotifierWatcher that accepts every item.
class BareWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    explicit BareWatcher(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }
    ~BareWatcher() override
    {
        m_bus.unregisterService(StatusNotifierItem::watcherService);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    bool start()
    {
        return m_bus.registerObject(StatusNotifierItem::watcherPath, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(StatusNotifierItem::watcherService);
    }
    QStringList registered;

public slots:
    // Each call is kept, duplicates included, so the test can tell one registration from two.
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }

private:
    QDBusConnection m_bus;
};

// A session with no tray at all (GNOME without its AppIndicator extension): the agent says so
// in a desktop notification, and its item still registers once a tray comes.
class TestNoTrayNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noTrayIsToldThenTheLateTrayGetsTheItem();
    void aTrayFromTheStartMeansNoNotice();

private:
    std::unique_ptr<AppDelegate> makeDelegate(int delayMs);
    QTemporaryDir m_dir;
    // Shared by bus connections and settings files and never reset, so no name repeats across the
    // tests: the first uses notifications-1, s2.ini and watcher-3.
    int m_connections = 0;
};

void TestNoTrayNotice::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "needs the private session bus of the test");
}

std::unique_ptr<AppDelegate> TestNoTrayNotice::makeDelegate(int delayMs)
{
    ShellServices services = testServices(std::make_shared<platform::FakeWorkspace>(),
        std::make_shared<RecordedViews>(), m_dir.filePath(QStringLiteral("s%1.ini").arg(++m_connections)));
    // Must be set before the services are moved into the delegate, which is returned already
    // launched.
    services.noTrayNoticeDelayMs = delayMs;
    auto delegate = std::make_unique<AppDelegate>(std::move(services));
    delegate->applicationDidFinishLaunching();
    return delegate;
}

void TestNoTrayNotice::noTrayIsToldThenTheLateTrayGetsTheItem()
{
    FakeNotifications server(QStringLiteral("notifications-%1").arg(++m_connections));
    QVERIFY(server.start());
    auto delegate = makeDelegate(300);
    StatusItem* item = delegate->statusItem();
    QVERIFY(!item->isIconShown());

    // once, in Spanish, saying why and what to do
    QTRY_COMPARE(server.shown.size(), 1);
    const FakeNotifications::Shown& notice = server.shown.first();
    QCOMPARE(notice.app, QStringLiteral("Zel Vora"));
    QCOMPARE(notice.icon, QStringLiteral("zel-vora"));
    QCOMPARE(notice.summary, QStringLiteral("Zel Vora está en marcha, pero sin icono"));
    QVERIFY(notice.body.contains(QStringLiteral("no tiene bandeja del sistema")));
    QVERIFY(notice.body.contains(QStringLiteral("extensión AppIndicator")));
    QVERIFY(notice.body.contains(QStringLiteral("ZelVoraMenu --open-panel")));
    QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(),
        QStringLiteral("io.github.zelvora.zelvora_menu"));
    // The server records the call before its reply with the id has reached the agent, so the id
    // needs a wait of its own.
    QTRY_VERIFY(item->noTrayNotice()->notificationId() != 0);
    const uint id = item->noTrayNotice()->notificationId();
    // Arming again with no delay must not produce a second notification while the first stands.
    item->noTrayNotice()->arm(0);
    QTest::qWait(200);
    QCOMPARE(server.shown.size(), 1);

    // the extension is switched on: the item registers at once and the notice goes
    BareWatcher watcher(QStringLiteral("watcher-%1").arg(++m_connections));
    QVERIFY(watcher.start());
    QTRY_COMPARE(watcher.registered, QStringList { item->notifierItem()->serviceName() });
    QTRY_VERIFY(item->isIconShown());
    // Exactly one withdrawal, carrying the id the server handed out.
    QTRY_COMPARE(server.closed, QList<uint> { id });
}

void TestNoTrayNotice::aTrayFromTheStartMeansNoNotice()
{
    FakeNotifications server(QStringLiteral("notifications-%1").arg(++m_connections));
    QVERIFY(server.start());
    BareWatcher watcher(QStringLiteral("watcher-%1").arg(++m_connections));
    QVERIFY(watcher.start());
    auto delegate = makeDelegate(100);
    QTRY_VERIFY(delegate->statusItem()->isIconShown());
    // the notice looks when its time is up, and finds the icon shown
    QSignalSpy sent(delegate->statusItem()->noTrayNotice(), &NoTrayNotice::sent);
    // Four times the 100 ms delay, so the notice's moment has passed before the counts are read.
    QTest::qWait(400);
    QCOMPARE(sent.size(), 0);
    QVERIFY(server.shown.isEmpty());
}

QTEST_MAIN(TestNoTrayNotice)
#include "TestNoTrayNotice.moc"
