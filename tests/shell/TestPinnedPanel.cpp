#include "AppDelegate.h"
#include "DesktopServices.h"
#include "FloatingPanel.h"
#include "OwnDesktop.h"
#include "ShellFakes.h"
#include "StatusItem.h"
#include "TelemetryStoreTestAccess.h"

#include "DBusMenuExporter.h"
#include "StatusNotifierItem.h"

#include "agent/panel/PanelStyle.h"
#include "platform/linux/X11WindowHints.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <unistd.h>

// The pinned panel on a real X11 desktop (Xvfb, openbox, trayer), read back through X11 the way
// window managers and taskbars read it: a floating utility panel, off the taskbar, without
// minimise or maximise, that a status item click brings back from a minimise, and whose title-bar
// close unpins.
class TestPinnedPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void floatingUtilityPanel();

private:
    static QString xprop(WId window, const QString& property);
    static void click(const QPoint& point);
    static void saveScreen(const QString& file, const QRect& area);
    static void askWindowManagerToClose(WId window);
    QTemporaryDir m_dir;
};

void TestPinnedPanel::initTestCase()
{
    QVERIFY2(platform::x11::isAvailable(), "needs the X11 test session");
    for (const char* tool : { "xdotool", "xprop" })
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
}

QString TestPinnedPanel::xprop(WId window, const QString& property)
{
    QProcess process;
    // window 0: the root window
    const QStringList target = window ? QStringList { QStringLiteral("-id"), QString::number(window) }
                                      : QStringList { QStringLiteral("-root") };
    process.start(QStringLiteral("xprop"), target + QStringList { property });
    process.waitForFinished(5000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

void TestPinnedPanel::click(const QPoint& point)
{
    QProcess::execute("xdotool", { "mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1" });
}

void TestPinnedPanel::saveScreen(const QString& file, const QRect& area)
{
    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    if (!dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).copy(area).save(dir + QLatin1Char('/') + file);
}

// what the title bar's close button does: the window manager sends the client WM_DELETE_WINDOW
void TestPinnedPanel::askWindowManagerToClose(WId window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const char name[] = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // source: a pager, as a user's click
    free(reply);
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

void TestPinnedPanel::floatingUtilityPanel()
{
    auto workspace = std::make_shared<platform::FakeWorkspace>();
    auto views = std::make_shared<RecordedViews>();
    ShellServices services = testServices(workspace, views, m_dir.filePath("s.ini"));
    services.panelView = widgetPanelView(); // the real panel view
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    TelemetryStore* store = delegate.store();
    // the figures stay as the test sets them
    TelemetryStoreTestAccess access(*store);
    access.stopSamplingTimer();
    access.drain();

    StatusItem* item = delegate.statusItem();
    QTRY_VERIFY(item->isTrayIconVisible());
    QTRY_VERIFY_WITH_TIMEOUT(item->iconGeometry().x() > 1800 && item->iconGeometry().y() < 40, 10000);
    const QRect icon = item->iconGeometry();

    // a big machine, and the banner of a "Liberar RAM"
    SystemSnapshot snap;
    snap.cpuPercent = 97.3;
    snap.loadAvg = QStringLiteral("96.12 · 88.40 · 80.98");
    snap.ramUsedGB = 1014.7;
    snap.ramTotalGB = 1024;
    snap.swapUsedGB = 3.2;
    snap.diskFreeGB = 1234.5;
    snap.diskUsedPct = 38;
    snap.batteryPct = 100;
    snap.batteryState = QStringLiteral("AC / Completa");
    snap.trashText = QStringLiteral("1.2G");
    snap.localIP = QStringLiteral("10.1.2.3");
    snap.uptime = QStringLiteral("41d 3h");
    const double gb = 1024;
    snap.topCPU = {
        ProcRow { 11, QStringLiteral("blender"), 1432.5, 1024 * gb, true, std::nullopt },
        ProcRow { 12, QStringLiteral("ffmpeg"), 1024.0, 86.4 * gb, true, std::nullopt },
        ProcRow { 13, QStringLiteral("Visual Studio Code"), 2048.3, 1023.9 * gb, true, std::nullopt },
        ProcRow { 14, QStringLiteral("Xorg"), 1001.7, 2.5 * gb, false, std::nullopt },
        ProcRow { 15, QStringLiteral("rustc"), 9999.9, 4095.5 * gb, true, std::nullopt },
    };
    snap.topRAM = snap.topCPU;
    store->setSnap(snap);
    QList<double> history;
    for (int i = 0; i < 22; ++i)
        history << 60 + 35 * std::sin(i / 2.5);
    store->setCpuHistory(history);

    // pinning maps a utility panel that the window manager keeps off the taskbar and pager, on
    // every desktop and above, with a close button only
    delegate.toggleFloatingPanel();
    FloatingPanel* panel = delegate.floatingPanel();
    QVERIFY(panel);
    // the banner of a "Liberar RAM" arrives while the window manager is still placing the panel
    store->showBanner(QStringLiteral("⚡ -1432 MB RAM · Cerrados: 3 helper(s)"));
    const WId id = panel->winId();
    QTRY_VERIFY(platform::x11::isMapped(id));
    QTRY_VERIFY(xprop(id, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"));
    const QString type = xprop(id, "_NET_WM_WINDOW_TYPE");
    QVERIFY2(type.endsWith("= _NET_WM_WINDOW_TYPE_UTILITY"), qPrintable(type));
    // the window manager keeps the states it supports (openbox has no sticky state: it says "on
    // every desktop" with the desktop property alone)
    const QString supported = xprop(0, "_NET_SUPPORTED");
    QVERIFY(supported.contains("_NET_WM_STATE_SKIP_TASKBAR"));
    const QString states = xprop(id, "_NET_WM_STATE");
    for (const char* state :
        { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE" }) {
        if (supported.contains(QLatin1String(state)))
            QVERIFY2(states.contains(QLatin1String(state)), qPrintable(states));
    }
    QVERIFY2(!states.contains("_NET_WM_STATE_HIDDEN"), qPrintable(states));
    // what the window manager lets the user do with it: move and close, never maximise (openbox
    // keeps minimising in its window menu for every window, but shows no button for it)
    const QString allowed = xprop(id, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(allowed.contains("_NET_WM_ACTION_CLOSE") && allowed.contains("_NET_WM_ACTION_MOVE"), qPrintable(allowed));
    for (const char* action : { "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT" })
        QVERIFY2(!allowed.contains(QLatin1String(action)), qPrintable(allowed));
    // and what it asked for: Motif functions move (4) and close (32) only, no minimise (32) or
    // maximise (64) decoration
    const QString motif = xprop(id, "_MOTIF_WM_HINTS");
    const QRegularExpressionMatch fields
        = QRegularExpression(QStringLiteral("= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)")).match(motif);
    QVERIFY2(fields.hasMatch(), qPrintable(motif));
    QCOMPARE(fields.captured(2).toUInt(nullptr, 16), 4u | 32u);
    QCOMPARE(fields.captured(3).toUInt(nullptr, 16) & (32u | 64u), 0u);
    QCOMPARE(xprop(id, "_GTK_THEME_VARIANT"), QStringLiteral("_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\""));
    QVERIFY2(xprop(id, "_NET_WM_ICON").contains("Icon ("), "no window icon");
    QCOMPARE(xprop(id, "_NET_WM_DESKTOP"), QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
    QVERIFY(platform::x11::activeWindow() != id);

    // the whole panel in its frame, as the user sees it: grown to the banner, the frame's corner
    // where it was put, 20 in from the top right of the available area
    QTRY_VERIFY(store->statusBanner());
    QTRY_COMPARE(panel->size(), panel->view()->sizeHint());
    QTest::qWait(200);
    const QRect frame = panel->frameGeometry();
    // the work area the delegate saw: the screen less its panels
    const PopoverPlacement::Desktop desktopNow = withTestPanels();
    const QRect available = PopoverPlacement::availableOf(desktopNow, *PopoverPlacement::primaryMonitor(desktopNow));
    QCOMPARE(frame.topLeft(), FloatingPanel::originFor(available));
    QVERIFY(frame.height() > panel->height());
    QVERIFY(available.contains(frame));
    saveScreen("pinned-panel-openbox.png", frame.adjusted(-10, -10, 10, 10));
    // fewer rows shrink it and keep that corner
    SystemSnapshot fewer = snap;
    fewer.topCPU = fewer.topCPU.mid(0, 2);
    store->setSnap(fewer);
    QTRY_COMPARE(panel->size(), panel->view()->sizeHint());
    QTest::qWait(100);
    QCOMPARE(panel->frameGeometry().topLeft(), FloatingPanel::originFor(available));

    // minimised by the window manager, it comes back with one click on the status item, without
    // taking the focus
    QProcess::execute("xdotool", { "windowminimize", QString::number(id) });
    QTRY_VERIFY(!platform::x11::isMapped(id));
    QTRY_VERIFY(xprop(id, "WM_STATE").contains("Iconic"));
    click(icon.center());
    QTRY_VERIFY(platform::x11::isMapped(id));
    QTRY_VERIFY(xprop(id, "WM_STATE").contains("Normal"));
    QVERIFY(!xprop(id, "_NET_WM_STATE").contains("_NET_WM_STATE_HIDDEN"));
    QTest::qWait(200);
    // a window manager that activates the restored window anyway gets the focus handed back: it
    // does not stay on the panel (on a busy machine that can take longer than the wait above)
    QTRY_VERIFY(platform::x11::activeWindow() != id);
    QVERIFY(!delegate.popover()->isShown());
    QVERIFY(store->isPinned());

    // closed from its title bar, the panel unpins like its own close action: the pin button and
    // the status item's menu offer pinning again
    askWindowManagerToClose(id);
    QTRY_VERIFY(!delegate.floatingPanel());
    QVERIFY(!store->isPinned());
    const auto* popoverPin = delegate.popover()->view()->findChild<QWidget*>(QStringLiteral("pinButton"));
    QCOMPARE(popoverPin->toolTip(), QStringLiteral("Fijar en escritorio"));
    QVERIFY(!item->notifierItem()->menu()->isPinned());
    const auto* trayPin = item->trayMenu()->findChild<QAction*>(QStringLiteral("pinAction"));
    QVERIFY(trayPin);
    QCOMPARE(trayPin->text(), QStringLiteral("Fijar en escritorio"));
    // the status item's next action opens the popover, the next pin the panel again: the same
    // windows for the agent's life, hidden and shown, never made anew (window managers log the
    // windows that go while they still handle them)
    const WId popoverWindow = delegate.popover()->winId();
    QVERIFY(!platform::x11::isMapped(id));
    delegate.togglePopover();
    QTRY_VERIFY(delegate.popover()->isShown());
    delegate.toggleFloatingPanel();
    QVERIFY(delegate.floatingPanel());
    QCOMPARE(delegate.floatingPanel()->winId(), id);
    QTRY_VERIFY(platform::x11::isMapped(id));
    QTRY_COMPARE(platform::x11::windowDesktop(id), std::optional<quint32>(platform::x11::allDesktops));
    QTRY_VERIFY(platform::x11::windowStates(id).contains("_NET_WM_STATE_ABOVE"));
    QTRY_COMPARE(delegate.floatingPanel()->frameGeometry().topLeft(), FloatingPanel::originFor(available));
    QVERIFY(store->isPinned());
    delegate.closeAction();
    QVERIFY(!store->isPinned());
    QTRY_VERIFY(!platform::x11::isMapped(id));
    for (int round = 0; round < 3; ++round) {
        delegate.togglePopover();
        QTRY_VERIFY(delegate.popover()->isShown());
        delegate.closePopover();
        QTRY_VERIFY(!delegate.popover()->isShown());
        QTest::qWait(Popover::reopenGuardMs);
    }
    QCOMPARE(delegate.popover()->winId(), popoverWindow);
}

// Runs inside a desktop of its own, so clicks and pointer grabs of tests running beside it on the
// shared test display cannot interfere.
int main(int argc, char** argv)
{
    if (const int failed = reexecInOwnDesktop(argc, argv, "ZV_SHELL_OWN_DESKTOP"))
        return failed;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    PanelStyle::applyDarkAppearance(app);
    TestPinnedPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestPinnedPanel.moc"
