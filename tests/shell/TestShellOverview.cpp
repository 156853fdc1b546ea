#include "AppDelegate.h"
#include "Popover.h"
#include "ShellFakes.h"
#include "ShellOverview.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Stands in for GNOME Shell's org.gnome.Shell on the test's own bus, as GNOME Shell 43 answers:
// Get/Set of OverviewActive on org.freedesktop.DBus.Properties, the change signal emitted once
// the overview has gone (after its animation). It can also refuse, stay silent or never report.
class FakeGnomeShell : public QDBusVirtualObject
{
    Q_OBJECT

public:
    enum class OnSet
    {
        hideAfterAnimation, // accepted; the change signal after hideDelayMs
        refuse, // AccessDenied, as a shell that keeps the property to itself would answer
        noAnswer, // never replies (a hung shell)
        neverReports, // accepted, the overview stays
        goneWithoutSignal, // accepted, gone at once, no change signal (it was hidden already)
    };

    explicit FakeGnomeShell(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
    }
    ~FakeGnomeShell() override { leave(); }

    bool start(bool active)
    {
        this->active = active;
        return m_bus.registerVirtualObject(ShellOverview::path, this) && m_bus.registerService(ShellOverview::service);
    }
    void leave()
    {
        if (!m_bus.isConnected())
            return;
        m_bus.unregisterService(ShellOverview::service);
        m_bus.unregisterObject(ShellOverview::path);
        const QString name = m_bus.name();
        m_bus = QDBusConnection(QStringLiteral("gone"));
        QDBusConnection::disconnectFromBus(name);
    }
    QString uniqueName() const { return m_bus.baseService(); }

    // emits the change signal as the shell does (also from a shell that is not the owner)
    void emitActive(bool value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(ShellOverview::path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.gnome.Shell") << QVariantMap { { ShellOverview::property, value } }
               << QStringList();
        m_bus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties"))
            return false;
        calls.append(message.member());
        if (message.member() == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(active))));
            return true;
        }
        if (message.member() != QLatin1String("Set") || message.arguments().size() != 3)
            return false;
        setValues.append(message.arguments().at(2).value<QDBusVariant>().variant().toBool());
        switch (onSet) {
        case OnSet::refuse:
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("not for you")));
            return true;
        case OnSet::noAnswer:
            message.setDelayedReply(true);
            return true;
        case OnSet::goneWithoutSignal:
            active = false;
            break;
        case OnSet::neverReports:
            break;
        case OnSet::hideAfterAnimation:
            QTimer::singleShot(hideDelayMs, this, [this] {
                active = false;
                hidden = true;
                emitActive(false);
            });
            break;
        }
        connection.send(message.createReply());
        return true;
    }

    bool active = false;
    bool hidden = false;
    OnSet onSet = OnSet::hideAfterAnimation;
    int hideDelayMs = 250;
    QStringList calls;
    QList<bool> setValues;

private:
    QDBusConnection m_bus;
};

Q_DECLARE_METATYPE(FakeGnomeShell::OnSet)

// Leaving GNOME Shell's overview before the popover opens, against a fake shell on a private bus:
// nothing asked where there is no shell or no overview, the popover held back until the shell
// reports the overview gone, and opened anyway when the shell refuses, hangs or never reports;
// the shell followed across a replacement, other senders ignored.
class TestShellOverview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void opensAtOnceWithoutShellOrOverview_data();
    void opensAtOnceWithoutShellOrOverview();
    void leavingTheOverview_data();
    void leavingTheOverview();
    void followsTheShellAcrossReplaceAndIgnoresOthers();
    void delegateOpensThePopoverOnceTheOverviewIsGone();

private:
    QDBusConnection bus() const { return QDBusConnection::sessionBus(); }
};

void TestShellOverview::initTestCase()
{
    if (!bus().isConnected())
        QSKIP("needs the test's private session bus");
}

void TestShellOverview::opensAtOnceWithoutShellOrOverview_data()
{
    QTest::addColumn<bool>("shellPresent");
    QTest::newRow("no shell on the bus") << false;
    QTest::newRow("shell without its overview") << true;
}

void TestShellOverview::opensAtOnceWithoutShellOrOverview()
{
    QFETCH(bool, shellPresent);
    FakeGnomeShell shell(QStringLiteral("fake-shell"));
    if (shellPresent)
        QVERIFY(shell.start(false));
    ShellOverview overview(bus());
    if (shellPresent) {
        QTRY_COMPARE(overview.shellOwner(), shell.uniqueName());
        QTRY_COMPARE(shell.calls, QStringList { "Get" });
    } else {
        // the bus's own answer about the name, then nothing
        QTest::qWait(100);
        QVERIFY(overview.shellOwner().isEmpty());
    }
    bool ran = false;
    overview.leaveThen([&] { ran = true; });
    QVERIFY2(ran, "the popover waited although no overview was shown");
    QVERIFY(!overview.isLeaving());
    QVERIFY(shell.setValues.isEmpty());
    QCOMPARE(shell.calls, shellPresent ? QStringList { "Get" } : QStringList());
}

void TestShellOverview::leavingTheOverview_data()
{
    QTest::addColumn<FakeGnomeShell::OnSet>("onSet");
    QTest::addColumn<bool>("waitsForHiding");
    QTest::newRow("hidden after its animation") << FakeGnomeShell::OnSet::hideAfterAnimation << true;
    QTest::newRow("gone without a change signal") << FakeGnomeShell::OnSet::goneWithoutSignal << false;
    QTest::newRow("shell refuses") << FakeGnomeShell::OnSet::refuse << false;
    QTest::newRow("shell never answers") << FakeGnomeShell::OnSet::noAnswer << false;
    QTest::newRow("shell never reports") << FakeGnomeShell::OnSet::neverReports << false;
}

void TestShellOverview::leavingTheOverview()
{
    QFETCH(FakeGnomeShell::OnSet, onSet);
    QFETCH(bool, waitsForHiding);
    FakeGnomeShell shell(QStringLiteral("fake-shell"));
    shell.onSet = onSet;
    QVERIFY(shell.start(true));
    ShellOverview overview(bus());
    QTRY_VERIFY(overview.isActive());

    int runs = 0;
    bool hiddenWhenRun = false;
    overview.leaveThen([&] {
        ++runs;
        hiddenWhenRun = shell.hidden;
    });
    QCOMPARE(runs, 0);
    QVERIFY(overview.isLeaving());
    // at most the call's and the wait's time-outs, whatever the shell does
    QTRY_COMPARE_WITH_TIMEOUT(runs, 1, ShellOverview::callTimeoutMs + ShellOverview::leaveTimeoutMs + 1000);
    QCOMPARE(shell.setValues, QList<bool> { false });
    if (waitsForHiding) {
        QVERIFY2(hiddenWhenRun, "the popover opened while the overview still covered it");
        QVERIFY(!overview.isActive());
    }
    // once only, also when a late answer or signal comes
    QTest::qWait(300);
    QCOMPARE(runs, 1);
    QVERIFY(!overview.isLeaving());
}

void TestShellOverview::followsTheShellAcrossReplaceAndIgnoresOthers()
{
    auto first = std::make_unique<FakeGnomeShell>(QStringLiteral("first-shell"));
    QVERIFY(first->start(true));
    ShellOverview overview(bus());
    QSignalSpy changes(&overview, &ShellOverview::activeChanged);
    QTRY_VERIFY(overview.isActive());

    // another program claiming the overview changed is not the shell
    FakeGnomeShell stranger(QStringLiteral("stranger"));
    stranger.emitActive(false);
    QTest::qWait(150);
    QVERIFY(overview.isActive());

    // gnome-shell --replace: the first shell goes, the next one starts without its overview
    first->leave();
    QTRY_VERIFY(overview.shellOwner().isEmpty());
    QVERIFY(!overview.isActive());
    FakeGnomeShell next(QStringLiteral("next-shell"));
    QVERIFY(next.start(false));
    QTRY_COMPARE(overview.shellOwner(), next.uniqueName());
    QTRY_COMPARE(next.calls, QStringList { "Get" });
    QVERIFY(!overview.isActive());

    // the new shell's overview is followed
    next.active = true;
    next.emitActive(true);
    QTRY_VERIFY(overview.isActive());
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.at(2).at(0).toBool(), true);

    // a shell that goes while the popover waits for it lets the popover open
    bool ran = false;
    next.onSet = FakeGnomeShell::OnSet::noAnswer;
    overview.leaveThen([&] { ran = true; });
    QVERIFY(!ran);
    next.leave();
    QTRY_VERIFY(ran);
}

void TestShellOverview::delegateOpensThePopoverOnceTheOverviewIsGone()
{
    QTemporaryDir dir;
    auto workspace = std::make_shared<platform::FakeWorkspace>();
    auto views = std::make_shared<RecordedViews>();
    FakeGnomeShell shell(QStringLiteral("fake-shell"));
    shell.hideDelayMs = 200;
    QVERIFY(shell.start(true));

    ShellServices services = testServices(workspace, views, dir.filePath("settings.ini"));
    services.bus = bus();
    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    QVERIFY(delegate.shellOverview());
    QTRY_VERIFY(delegate.shellOverview()->isActive());

    // a double click on the item while the overview shows
    QSignalSpy shown(delegate.popover(), &Popover::shown);
    delegate.togglePopover(QPoint(1100, 12));
    QVERIFY2(!delegate.popover()->isShown(), "opened behind the overview");
    QVERIFY(shown.wait(ShellOverview::leaveTimeoutMs + 1000));
    QVERIFY(shell.hidden);
    QVERIFY(delegate.popover()->isShown());
    QCOMPARE(shell.setValues, QList<bool> { false });
    // hanging below the point the host gave
    QVERIFY(delegate.popover()->geometry().top() > 12);

    // without the overview the next click closes it and the one after opens it at once
    delegate.closePopover();
    QTest::qWait(Popover::reopenGuardMs + 50);
    delegate.togglePopover(QPoint(1100, 12));
    QVERIFY(delegate.popover()->isShown());
    QCOMPARE(shell.setValues.size(), 1);

    // pinned while the overview went: the popover stays closed
    delegate.closePopover();
    QTest::qWait(Popover::reopenGuardMs + 50);
    shell.active = true;
    shell.hidden = false;
    shell.emitActive(true);
    QTRY_VERIFY(delegate.shellOverview()->isActive());
    delegate.togglePopover(QPoint(1100, 12));
    views->callbacks.first().onTogglePin();
    QTRY_VERIFY(shell.hidden);
    QTest::qWait(100);
    QVERIFY(!delegate.popover()->isShown());
    QVERIFY(delegate.floatingPanel() && delegate.floatingPanel()->isVisible());
}

QTEST_MAIN(TestShellOverview)
#include "TestShellOverview.moc"
