#include "AppDelegate.h"
#include "DesktopServices.h"
#include "FloatingPanel.h"
#include "OwnDesktop.h"
#include "Popover.h"
#include "ShellFakes.h"
#include "StatusItem.h"
#include "TrayIconWindow.h"

#include "platform/linux/X11InputFocus.h"
#include "platform/linux/X11WindowHints.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

// The shell on a real X11 desktop (Xvfb, openbox, trayer), with the real panel view: the XEmbed
// icon, the popover under it, outside clicks, and the pinned panel's window manager hints.
class TestDesktopShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trayIconPopoverAndPinnedPanel();
    void popoverLeavesTheKeyboardAndClosesWhenAnotherWindowIsActive();
    void openPanelFromTheTrayMenuWhileTheKeyboardIsLate();

private:
    void click(const QPoint& point, int button = 1);
    void saveScreen(const QString& file, const QRect& area = {});
    QTemporaryDir m_dir;
};

void TestDesktopShell::initTestCase()
{
    QVERIFY2(platform::x11::isAvailable(), "needs the X11 test session");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
}

void TestDesktopShell::click(const QPoint& point, int button)
{
    QProcess::execute("xdotool",
        { "mousemove", QString::number(point.x()), QString::number(point.y()), "click", QString::number(button) });
}

void TestDesktopShell::saveScreen(const QString& file, const QRect& area)
{
    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    if (dir.isEmpty())
        return;
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (area.isValid())
        shot = shot.copy(area);
    shot.save(dir + QLatin1Char('/') + file);
}

void TestDesktopShell::trayIconPopoverAndPinnedPanel()
{
    auto workspace = std::make_shared<platform::FakeWorkspace>();
    auto views = std::make_shared<RecordedViews>();
    ShellServices services = testServices(workspace, views, m_dir.filePath("s.ini"));
    services.panelView = widgetPanelView(); // the real panel view
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    StatusItem* item = delegate.statusItem();

    // no watcher: the XEmbed icon, embedded by the tray
    QTRY_VERIFY(item->isTrayIconVisible());
    // the tray sits at the top right of the screen
    QTRY_VERIFY_WITH_TIMEOUT(item->iconGeometry().x() > 1800 && item->iconGeometry().y() < 40, 10000);
    const QRect icon = item->iconGeometry();
    auto drawnPixels = [&] {
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
                                .toImage();
        int drawn = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                drawn += qGray(shot.pixel(x, y)) > 0x50 ? 1 : 0;
        return drawn;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(drawnPixels() > 10,
        qPrintable(QStringLiteral("the tray shows no icon at %1,%2").arg(icon.x()).arg(icon.y())), 5000);
    saveScreen("shell-tray-xembed.png", QRect(icon.x() - 300, 0, 320 + icon.width(), 40));

    // the agent's own tray window, not Qt's tray icon; the title is its tool tip after the name
    QVERIFY(item->usesEmbeddedIcon());
    QVERIFY(!item->trayIcon());
    item->setTitle(QStringLiteral(" 23% · 246G"));
    QCOMPARE(item->embeddedIcon()->toolTipText(), QStringLiteral("Zel Vora\n23% · 246G"));

    // a click on the icon drops the popover below it
    click(icon.center());
    Popover* popover = delegate.popover();
    // (where the icon is by then, should the tray have moved it after it was measured)
    QTRY_VERIFY2(popover->isShown(),
        qPrintable(QStringLiteral("no popover after a click at %1,%2; the icon is now at %3,%4 %5x%6")
                       .arg(icon.center().x())
                       .arg(icon.center().y())
                       .arg(item->iconGeometry().x())
                       .arg(item->iconGeometry().y())
                       .arg(item->iconGeometry().width())
                       .arg(item->iconGeometry().height())));
    QTest::qWait(300);
    QVERIFY(popover->geometry().top() > icon.bottom());
    QVERIFY(popover->geometry().left() <= icon.right() && popover->geometry().right() >= icon.left() - 356);
    QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(popover->geometry()));
    saveScreen("shell-popover-open.png", QRect(1920 - 700, 0, 700, 660));

    // a click outside, on the desktop, closes it and does not reopen it
    click(QPoint(300, 900));
    QTRY_VERIFY(!popover->isShown());
    QTest::qWait(Popover::reopenGuardMs + 100);
    QVERIFY(!popover->isShown());

    // a click into another application closes it, and that application gets the click
    QVERIFY(popover->seesPressesWithoutGrab());
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral("xev"), { "-geometry", "300x200+100+600", "-event", "button" });
    QVERIFY(other.waitForStarted());
    const auto otherShown = [&] {
        QProcess search;
        search.start(QStringLiteral("xdotool"), { "search", "--onlyvisible", "--name", "^Event Tester$" });
        search.waitForFinished();
        return !search.readAllStandardOutput().trimmed().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(otherShown(), 5000);
    QTest::qWait(300);
    other.readAll();
    click(icon.center());
    QTRY_VERIFY(popover->isShown());
    QTest::qWait(300);
    const QRect target = QRect(100, 600, 300, 200);
    click(target.center());
    QTRY_VERIFY(!popover->isShown());
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += other.readAll()).contains("ButtonPress"), 5000);
    QVERIFY(seen.contains("ButtonRelease"));
    saveScreen("shell-popover-click-reached-target.png");
    other.kill();
    other.waitForFinished();
    QTest::qWait(Popover::reopenGuardMs + 100);

    // a click on the icon closes an open popover without opening it again
    click(icon.center());
    QTRY_VERIFY(popover->isShown());
    QTest::qWait(200);
    click(icon.center());
    QTRY_VERIFY(!popover->isShown());
    QTest::qWait(Popover::reopenGuardMs + 100);
    QVERIFY2(!popover->isShown(), "the closing click on the icon opened the popover again");

    // the same with a left-handed pointer, whose primary button is the physical third
    QCOMPARE(QProcess::execute("xmodmap", { "-e", "pointer = 3 2 1" }), 0);
    click(icon.center(), 3);
    QTRY_VERIFY(popover->isShown());
    QTest::qWait(200);
    click(icon.center(), 3);
    QTRY_VERIFY(!popover->isShown());
    QTest::qWait(Popover::reopenGuardMs + 100);
    const bool reopened = popover->isShown();
    QProcess::execute("xmodmap", { "-e", "pointer = default" });
    QVERIFY2(!reopened, "left-handed, the closing click on the icon opened the popover again");

    // pinning: above, on all desktops, shown without the focus (it takes it when clicked), at the
    // top right
    delegate.togglePopover();
    QTRY_VERIFY(popover->isShown());
    delegate.toggleFloatingPanel();
    FloatingPanel* panel = delegate.floatingPanel();
    QVERIFY(panel);
    QVERIFY(!popover->isShown());
    QTRY_VERIFY(panel->isVisible());
    const WId id = panel->winId();
    QTRY_COMPARE(platform::x11::windowDesktop(id), std::optional<quint32>(platform::x11::allDesktops));
    QTRY_VERIFY(platform::x11::windowStates(id).contains("_NET_WM_STATE_ABOVE"));
    QCOMPARE(platform::x11::acceptsInputHint(id), std::optional<bool>(true));
    QTest::qWait(300);
    QVERIFY(platform::x11::activeWindow() != id);
    // the work area leaves out the tray along the top
    // the work area the delegate saw: the screen less its panels
    const PopoverPlacement::Desktop desktopNow = withTestPanels();
    const QRect available = PopoverPlacement::availableOf(desktopNow, *PopoverPlacement::primaryMonitor(desktopNow));
    QVERIFY(available.top() >= 24);
    QTRY_COMPARE(panel->frameGeometry().topLeft(), FloatingPanel::originFor(available));
    QVERIFY(delegate.store()->isPinned());
    saveScreen("shell-pinned-panel.png");

    // an outside click leaves the pinned panel alone; its close action unpins
    click(QPoint(300, 900));
    QTest::qWait(200);
    QVERIFY(panel->isVisible());
    delegate.closeAction();
    QTRY_VERIFY(!delegate.floatingPanel());
    QVERIFY(!delegate.store()->isPinned());
}

namespace {

// True when a client of its own can take the keyboard grab: nobody else holds it.
bool keyboardIsFree()
{
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(c.get()))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
        xcb_grab_keyboard_reply(c.get(),
            xcb_grab_keyboard(c.get(), 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr),
        &std::free);
    const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    xcb_ungrab_keyboard(c.get(), XCB_CURRENT_TIME);
    xcb_flush(c.get());
    return free;
}

// Another program's window, by the instance name it was started with (-name); 0 while it has none.
WId windowNamed(const QString& instance)
{
    QProcess search;
    search.start("xdotool", { "search", "--classname", QLatin1Char('^') + instance + QLatin1Char('$') });
    if (!search.waitForFinished(10000))
        return 0;
    return search.readAllStandardOutput().split('\n').constFirst().trimmed().toULongLong();
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The first synthetic key on a display moves the core keyboard over to the XTest device, whose
// map the server then announces; openbox, told of it, drops its key bindings and grabs them again,
// and a shortcut that comes meanwhile goes to the focused window instead. So: a harmless key, then
// a request the window manager answers (the frame extents of a window of ours). It handles its
// events in order, so once it has answered it holds its bindings again.
bool settleKeyboardMap()
{
    QProcess::execute("xdotool", { "key", "shift" });
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(c.get()))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    const xcb_window_t probe = xcb_generate_id(c.get());
    xcb_create_window(
        c.get(), 0, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = probe;
    event.type = internAtom(c.get(), "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c.get(), 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    const xcb_atom_t extents = internAtom(c.get(), "_NET_FRAME_EXTENTS");
    auto answered = [&] {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                c.get(), xcb_get_property(c.get(), 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr),
            &std::free);
        return reply && reply->value_len == 4;
    };
    return QTest::qWaitFor(answered, 10000);
}

} // namespace

void TestDesktopShell::popoverLeavesTheKeyboardAndClosesWhenAnotherWindowIsActive()
{
    QVERIFY2(!QStandardPaths::findExecutable("xmessage").isEmpty(), "needs xmessage");
    auto workspace = std::make_shared<platform::FakeWorkspace>();
    auto views = std::make_shared<RecordedViews>();
    ShellServices services = testServices(workspace, views, m_dir.filePath("k.ini"));
    services.panelView = widgetPanelView();
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    Popover* popover = delegate.popover();
    const QPoint hostPoint(900, 12);
    auto openPopover = [&] {
        QTest::qWait(Popover::reopenGuardMs + 50);
        delegate.togglePopover(hostPoint);
        QTRY_VERIFY(popover->isShown());
        // the window is mapped and the popup's grabs are taken (and the keyboard's let go) by now
        QTest::qWait(300);
        QVERIFY2(popover->isShown(), "the popover closed by itself after opening");
    };

    // while it is open, another client can take the keyboard; the pointer grab is still there
    // (an outside click closes it), so the popover stays transient
    openPopover();
    QVERIFY2(keyboardIsFree(), "the open popover holds the keyboard of every other window");
    click(QPoint(300, 900));
    QTRY_VERIFY(!popover->isShown());

    // another program's window becomes active (the dashboard, the file manager showing the trash)
    openPopover();
    QProcess first;
    first.start("xmessage", { "-name", "zv-first", "-geometry", "+100+500", "primera ventana" });
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(!popover->isShown(), "a new active window left the popover open", 5000);
    saveScreen("shell-popover-closed-by-new-window.png", QRect(0, 0, 1200, 700));

    // the user switches windows with the keyboard (the window manager's Alt+Tab)
    QProcess second;
    second.start("xmessage", { "-name", "zv-second", "-geometry", "+500+500", "segunda ventana" });
    QVERIFY(second.waitForStarted());
    // the second window is up and active before the popover opens, so that the switch has a
    // window to go back to (on a busy machine xmessage shows its window late)
    auto secondActive = [] {
        const WId window = windowNamed("zv-second");
        return window != 0 && platform::x11::activeWindow() == window;
    };
    QTRY_VERIFY_WITH_TIMEOUT(secondActive(), 10000);
    QVERIFY2(settleKeyboardMap(), "the window manager did not answer");
    openPopover();
    QProcess::execute("xdotool", { "key", "alt+Tab" });
    QTRY_VERIFY2_WITH_TIMEOUT(!popover->isShown(), "switching windows with the keyboard left the popover open", 5000);

    // the agent's own windows becoming active do not close it
    openPopover();
    delegate.toggleFloatingPanel();
    QVERIFY(delegate.floatingPanel()->isVisible());
    delegate.closeAction();

    first.kill();
    second.kill();
    first.waitForFinished();
    second.waitForFinished();
}

namespace {

// Holds back from the toolkit every focus-in the X server reports for one window, as a busy machine
// does when the server or the agent's event reader runs late: the keyboard is the window's, the
// toolkit has not heard of it yet.
class LateFocusIn : public QAbstractNativeEventFilter
{
public:
    explicit LateFocusIn(WId window)
        : m_window(window)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~LateFocusIn() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_FOCUS_IN)
            return false;
        const bool held = static_cast<const xcb_focus_in_event_t*>(message)->event == m_window;
        m_held += held ? 1 : 0;
        return held;
    }
    int held() const { return m_held; }

private:
    WId m_window;
    int m_held = 0;
};

} // namespace

// "Abrir panel" from the XEmbed icon's own menu: the menu lets go of the keyboard, the popover takes
// it. The X server reports the menu's loss at once and the popover's gain a moment later; however
// late that gain is heard of, the popover stays open until the user closes it (Escape here).
void TestDesktopShell::openPanelFromTheTrayMenuWhileTheKeyboardIsLate()
{
    auto workspace = std::make_shared<platform::FakeWorkspace>();
    auto views = std::make_shared<RecordedViews>();
    ShellServices services = testServices(workspace, views, m_dir.filePath("m.ini"));
    services.panelView = widgetPanelView();
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    StatusItem* item = delegate.statusItem();
    Popover* popover = delegate.popover();
    QTRY_VERIFY(item->isTrayIconVisible());
    QTRY_VERIFY_WITH_TIMEOUT(item->iconGeometry().x() > 1800 && item->iconGeometry().y() < 40, 10000);
    QVERIFY2(settleKeyboardMap(), "the window manager did not answer");

    LateFocusIn late(popover->winId());
    click(item->iconGeometry().center(), 3);
    QPointer<QMenu> menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())), 5000);
    // the menu holds the keyboard (the X server said so): the keys below are its
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == menu->windowHandle(), 5000);
    QProcess::execute("xdotool", { "key", "Down", "Return" });
    QTRY_VERIFY2(popover->isShown(), "\"Abrir panel\" opened no popover");
    // the popover has the X keyboard focus; the toolkit has not been told (for longer than it
    // waits for a focus-in after a focus-out)
    QTRY_COMPARE(platform::x11::inputFocus(), popover->winId());
    QTest::qWait(500);
    QVERIFY2(popover->isShown(), "the popover closed by itself while its keyboard was reported late");
    QVERIFY(late.held() > 0);

    // the keys are the popover's: Escape closes it
    QProcess::execute("xdotool", { "key", "Escape" });
    QTRY_VERIFY2(!popover->isShown(), "Escape left the popover open");
}

// Runs inside a desktop of its own, so clicks and pointer grabs of tests running beside it on the
// shared test display cannot interfere.
int main(int argc, char** argv)
{
    if (const int failed = reexecInOwnDesktop(argc, argv, "ZV_SHELL_OWN_DESKTOP"))
        return failed;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestDesktopShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDesktopShell.moc"
