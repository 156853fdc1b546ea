/*
 * Drives an AppDelegate built on fake services through clicks, view callbacks and status item
 * signals, then checks which host is shown, where it lies and what was opened or started. init()
 * gives a test its own folder, workspace and view recorder; makeDelegate() builds and launches a
 * delegate from them, and the recorded callbacks stand for the buttons of the panel. Geometry,
 * platform choice, log path and port file are checked through static functions fed from tables of
 * rows. Two tests write small shell scripts and run them as real processes, so they wait on files
 * instead of on signals. Waits of reopenGuardMs plus a margin keep an earlier close from
 * swallowing the next click.
 */
#include "AppDelegate.h"
#include "FloatingPanel.h"
#include "Popover.h"
#include "ShellFakes.h"
#include "StatusItem.h"
#include "tests/support/PortFileCases.h"

#include "StatusNotifierItem.h"
#include "platform/linux/X11Workspace.h"

#include "agent/panel/PanelFocus.h"
#include "agent/panel/WidgetContentView.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

// The delegate's hosts and actions on the offscreen platform: the host state table, the popover's
// placement and reopen guard, the pinned panel's place, the trash, and finding the dashboard.
class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these two by name and runs them around every test function, and around every
    // row of one that has a _data() partner.
    void init();
    void cleanup();

    void refusesToStartWithoutAService_data();
    void refusesToStartWithoutAService();
    void launchShowsPreviewAndEllipsisThenStoreUpdates();
    void callbacksDoNothingOnceTheDelegateIsGone();
    void hostStateTable_data();
    void hostStateTable();
    void outsideClickClosesPopoverAndSwallowsTheSameClick();
    void reopenGuard_data();
    void reopenGuard();
    void keyboardOpensThePanelFocusedAndEscapeClosesIt();
    void popoverPlacement_data();
    void popoverPlacement();
    void pinnedPanelSitsAtTopRightOfAvailableArea();
    void extremeHostPoints_data();
    void extremeHostPoints();
    void clampToScreens_data();
    void clampToScreens();
    void panelCorner_data();
    void panelCorner();
    void anchorWithoutAPoint_data();
    void anchorWithoutAPoint();
    void dashboardStartsDetachedIntoItsOwnLog();
    void dashboardAppLogPath_data();
    void dashboardAppLogPath();
    void preferredPlatform_data();
    void preferredPlatform();
    void trashOpensTrashSchemeElseItsFilesFolder_data();
    void trashOpensTrashSchemeElseItsFilesFolder();
    void trashThroughXdgOpen_data();
    void trashThroughXdgOpen();
    void openZelVora_data();
    void openZelVora();
    void portFileTable_data();
    void portFileTable();
    void portFileNeverBlocks();

private:
    // Takes the services by value, so a test can go on using its own copy after the delegate has
    // taken this one.
    std::unique_ptr<AppDelegate> makeDelegate(ShellServices services);

    // Owned by hand: made in init(), deleted in cleanup(). The settings, scripts, logs and homes
    // that the tests write lie below it.
    QTemporaryDir* m_dir = nullptr;
    // Shared with the delegate's services, so what was opened can still be read after the delegate
    // is destroyed.
    std::shared_ptr<platform::FakeWorkspace> m_workspace;
    // Filled by the panelView service from testServices(): one entry in views and one in callbacks
    // for each view a host asks for, the newest last.
    std::shared_ptr<RecordedViews> m_views;
};

// Nothing carries over between rows: settings written by one row, or URLs it opened, are out of
// reach of the next.
void TestAppDelegate::init()
{
    m_dir = new QTemporaryDir;
    // A failed check here makes Qt Test skip the test function, so no test has to check the folder
    // again.
    QVERIFY(m_dir->isValid());
    m_workspace = std::make_shared<platform::FakeWorkspace>();
    m_views = std::make_shared<RecordedViews>();
}

// Runs after a failed test too. The delegates are locals of the test functions, so they are
// already gone when the folder with their settings file is removed.
void TestAppDelegate::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

// Replaces the session bus with a connection name that was never opened, which gives a
// disconnected QDBusConnection, so nothing is published on the real bus. The service itself still
// has to be present: an empty bus counts as missing, as refusesToStartWithoutAService() shows. The
// launch belongs here because the popover does not exist before it.
std::unique_ptr<AppDelegate> TestAppDelegate::makeDelegate(ShellServices services)
{
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    auto delegate = std::make_unique<AppDelegate>(std::move(services));
    delegate->applicationDidFinishLaunching();
    return delegate;
}

// Each row names one service exactly as missingServices() reports it, because the name is also the
// expected text of the error.
void TestAppDelegate::refusesToStartWithoutAService_data()
{
    QTest::addColumn<QString>("member");
    for (const char* member : { "store.workspace", "store.frameRenderer", "bus", "panelView", "launchImage",
             "startDetached", "homePath", "trashFilesPath" })
        QTest::newRow(member) << QString::fromLatin1(member);
}

// Takes one service away from an otherwise complete set and expects the constructor to throw,
// naming that service.
void TestAppDelegate::refusesToStartWithoutAService()
{
    QFETCH(QString, member);
    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    // The last branch takes whatever name is left, which is trashFilesPath. A name added to the
    // rows without a branch of its own would clear that path and then fail the comparison with
    // missingServices().
    if (member == QLatin1String("store.workspace"))
        services.store.workspace = nullptr;
    else if (member == QLatin1String("store.frameRenderer"))
        services.store.frameRenderer = nullptr;
    else if (member == QLatin1String("bus"))
        services.bus.reset();
    else if (member == QLatin1String("panelView"))
        services.panelView = nullptr;
    else if (member == QLatin1String("launchImage"))
        services.launchImage = nullptr;
    else if (member == QLatin1String("startDetached"))
        services.startDetached = nullptr;
    else if (member == QLatin1String("homePath"))
        services.homePath.clear();
    else
        services.trashFilesPath.clear();
    // The whole list is compared, so the row also fails when a service that is still set is
    // reported as missing.
    QCOMPARE(missingServices(services), QStringList { member });
    QString message;
    try {
        AppDelegate delegate(services);
        // Reached only if the constructor returned. The catch takes std::invalid_argument alone,
        // so another kind of exception is not taken for the refusal.
        QFAIL("the delegate started without one of its services");
    } catch (const std::invalid_argument& error) {
        message = QString::fromUtf8(error.what());
    }
    QCOMPARE(message, QStringLiteral("AppDelegate: missing services: ") + member);
    // The refusal has to come before the first view is built.
    QVERIFY(m_views->views.isEmpty());
}

void TestAppDelegate::launchShowsPreviewAndEllipsisThenStoreUpdates()
{
    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    QIcon preview(QPixmap(22, 18));
    QList<std::pair<WidgetTheme, bool>> asked;
    // Captures by reference. Both locals are declared before the delegate, so they outlive the
    // service that uses them.
    services.launchImage = [&](WidgetTheme theme, bool colored) {
        asked.append({ theme, colored });
        return preview;
    };
    {
        // The inner scope destroys this QSettings, which writes the values out, before the
        // delegate is made and the file is read.
        QSettings settings(m_dir->filePath("settings.ini"), QSettings::IniFormat);
        settings.setValue("ZelVoraWidgetTheme", "rocket");
        settings.setValue("ZelVoraWidgetColored", false);
    }
    auto delegate = makeDelegate(services);

    // One request with the stored theme and colour setting: the preview is neither asked for twice
    // nor drawn with defaults first.
    QCOMPARE(asked, (QList<std::pair<WidgetTheme, bool>> { { WidgetTheme::rocket, false } }));
    QCOMPARE(delegate->statusItem()->title(), QStringLiteral(" ..."));
    // Copies of a QIcon share their cache key, so equal keys mean the same icon was handed on,
    // without comparing pixels.
    QCOMPARE(delegate->statusItem()->image().cacheKey(), preview.cacheKey());
    QVERIFY(delegate->popover());
    QVERIFY(!delegate->popover()->isShown());
    QVERIFY(delegate->hasGlobalClickMonitor());
    QCOMPARE(m_views->views.size(), 1);

    // the store's callbacks reach the item
    QVERIFY(delegate->store()->onTitleUpdate && delegate->store()->onIconUpdate);
    // Calls the store's callback directly, so the path from store to item is tested without
    // waiting for a measurement.
    delegate->store()->onTitleUpdate(QStringLiteral(" 23% · 246G"));
    QCOMPARE(delegate->statusItem()->title(), QStringLiteral(" 23% · 246G"));
    QIcon frame(QPixmap(22, 18));
    delegate->store()->onIconUpdate(QVariant::fromValue(frame));
    QCOMPARE(delegate->statusItem()->image().cacheKey(), frame.cacheKey());
}

// Calls the store's and the view's callbacks after the delegate has been destroyed. They may be
// held longer than the delegate lives, so they must notice its absence instead of reaching into
// freed memory.
void TestAppDelegate::callbacksDoNothingOnceTheDelegateIsGone()
{
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    // Copies are taken while the delegate lives, since the store that holds the title and icon
    // callbacks is reached through it.
    const WidgetCallbacks callbacks = m_views->callbacks.first();
    const auto onTitle = delegate->store()->onTitleUpdate;
    const auto onIcon = delegate->store()->onIconUpdate;
    delegate.reset();
    onTitle(QStringLiteral(" 1% · 2G"));
    onIcon(QVariant::fromValue(QIcon()));
    callbacks.onTogglePin();
    callbacks.onClosePopover();
    callbacks.onOpenMainApp();
    QVERIFY(m_workspace->opened.isEmpty());
}

// A row is a list of events played in order, followed by the state expected after the last one:
// popover shown, panel visible, and the store's pinned flag.
void TestAppDelegate::hostStateTable_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("popoverShown");
    QTest::addColumn<bool>("panelVisible");
    QTest::addColumn<bool>("isPinned");

    QTest::newRow("idle, item click: popover open") << QStringList { "click" } << true << false << false;
    QTest::newRow("popover open, item click: idle") << QStringList { "click", "click" } << false << false << false;
    QTest::newRow("popover open, outside click: idle") << QStringList { "click", "outside" } << false << false << false;
    QTest::newRow("popover open, close action: idle") << QStringList { "click", "close" } << false << false << false;
    QTest::newRow("popover open, pin: pinned, popover closed first")
        << QStringList { "click", "pin" } << false << true << true;
    QTest::newRow("pinned, pin: idle") << QStringList { "click", "pin", "pin" } << false << false << false;
    QTest::newRow("pinned, close action: idle") << QStringList { "click", "pin", "close" } << false << false << false;
    QTest::newRow("pinned, item click: panel forward, no popover")
        << QStringList { "click", "pin", "click" } << false << true << true;
    QTest::newRow("pinned, unpinned, item click: popover again")
        << QStringList { "click", "pin", "pin", "click" } << true << false << false;
    QTest::newRow("pinned, title-bar close: idle, as the close action")
        << QStringList { "click", "pin", "titlebar" } << false << false << false;
    QTest::newRow("title-bar closed, item click: popover opens")
        << QStringList { "click", "pin", "titlebar", "click" } << true << false << false;
    QTest::newRow("title-bar closed, pin: the same window, pinned")
        << QStringList { "click", "pin", "titlebar", "pin" } << false << true << true;
    QTest::newRow("title-bar closed, close action: still idle")
        << QStringList { "click", "pin", "titlebar", "close" } << false << false << false;
    // No panel has been made yet, so this pin goes through the callbacks of the popover's view
    // while the popover is still closed.
    QTest::newRow("idle, pin from the item's menu: pinned") << QStringList { "pin" } << false << true << true;
}

// Plays the events of a row against a launched delegate and compares the three state values at the
// end. States in between are covered by the shorter rows that end there.
void TestAppDelegate::hostStateTable()
{
    QFETCH(QStringList, events);
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    // Lies inside the 26 pixel high test panel along the top of the screen, where points are
    // believed.
    const QPoint itemPoint(60, 4);
    // A QPointer turns null if the window is deleted, so the comparison after pinning again cannot
    // match a new window that happens to reuse the old address.
    QPointer<FloatingPanel> titleBarClosed;

    for (const QString& event : events) {
        if (event == "click") {
            delegate->togglePopover(itemPoint);
        } else if (event == "outside") {
            Popover* popover = delegate->popover();
            QVERIFY(popover->isShown());
            // The event is sent to the popover itself with a position beyond its own right edge,
            // the way a widget holding the pointer grab receives a click made elsewhere.
            QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(popover->width() + 40, 300));
        } else if (event == "pin") {
            m_views->callbacks.last().onTogglePin();
        } else if (event == "close") {
            m_views->callbacks.last().onClosePopover();
        } else if (event == "titlebar") {
            titleBarClosed = delegate->floatingPanel();
            QVERIFY(titleBarClosed);
            titleBarClosed->close();
        }
        // Lets queued work finish, so the next event meets a settled state.
        QCoreApplication::processEvents();
    }

    QFETCH(bool, popoverShown);
    QFETCH(bool, panelVisible);
    QFETCH(bool, isPinned);
    QCOMPARE(delegate->popover()->isShown(), popoverShown);
    // Without a pin there is no panel, so the pointer is tested before its visibility is read.
    QCOMPARE(delegate->floatingPanel() && delegate->floatingPanel()->isVisible(), panelVisible);
    QCOMPARE(delegate->store()->isPinned(), isPinned);
    // a panel closed from its title bar is forgotten, as after the close action; pinning again
    // shows the same window (one for the agent's life)
    if (titleBarClosed && events.last() == "titlebar")
        QVERIFY(!delegate->floatingPanel());
    // Closing from the title bar must hide the window and not delete it, or the pointer would be
    // null here.
    if (titleBarClosed && events.last() == "pin")
        QCOMPARE(delegate->floatingPanel(), titleBarClosed.data());
    if (panelVisible) {
        FloatingPanel* panel = delegate->floatingPanel();
        QCOMPARE(panel->windowTitle(), QStringLiteral("Zel Vora"));
        QCOMPARE(panel->view()->objectName(), QStringLiteral("recordedView"));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // shown without the focus, but it takes the keyboard when clicked
        QVERIFY(!panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(panel->size(), panel->view()->size());
    }
    // both hosts are exactly as large as their view
    if (popoverShown)
        QCOMPARE(delegate->popover()->size(), delegate->popover()->view()->size());
}

// Follows the keyboard path with the real panel view: a request before the launch, opening, Tab,
// Escape, the item's menu, and pinning. Each stage starts from the state the one before it left,
// so their order matters.
void TestAppDelegate::keyboardOpensThePanelFocusedAndEscapeClosesIt()
{
    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    // the real panel view
    services.panelView = [](TelemetryStore* store, const WidgetCallbacks& callbacks) -> QWidget* {
        return new WidgetContentView(store, callbacks.onOpenMainApp, callbacks.onTogglePin, callbacks.onClosePopover,
            callbacks.onOpenTrash, callbacks.onQuit);
    };
    // makeDelegate() cannot be used, because it launches at once and the first request has to come
    // before the launch. Its change of bus is therefore repeated here.
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    auto delegate = std::make_unique<AppDelegate>(std::move(services));
    // asked before the launch (a command line that starts the agent), it opens once launched
    delegate->openPanelWithKeyboard();
    // There is no popover yet, so the delegate has to remember the request until
    // applicationDidFinishLaunching().
    QVERIFY(!delegate->popover());
    delegate->applicationDidFinishLaunching();
    Popover* popover = delegate->popover();
    QTRY_VERIFY(popover->isShown());
    QTRY_VERIFY(QApplication::focusWidget());
    // Key events go to the focused control, as a user's would, so Escape has to find its way up to
    // the popover.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!popover->isShown());
    QTest::qWait(Popover::reopenGuardMs + 50);
    // Gives a readable name instead of dereferencing a null pointer while nothing has the focus,
    // which lets QTRY_COMPARE poll it.
    const auto focusName = [] {
        const QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QStringLiteral("<none>");
    };

    // opened by the keyboard: shown, its first control focused with the ring
    delegate->openPanelWithKeyboard();
    QTRY_VERIFY(popover->isShown());
    QTRY_COMPARE(focusName(), QStringLiteral("colorButton"));
    QVERIFY(popover->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(PanelFocus::ringShown(QApplication::focusWidget()));
    // a screen reader finds the popover among the application's windows
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* window = nullptr;
    // Looks the popover up by its object and not by position. Its position is then checked
    // separately: it must be the last child, and parent and index must agree with each other.
    for (int i = 0; i < application->childCount(); ++i) {
        if (application->child(i)->object() == popover)
            window = application->child(i);
    }
    // The lines below dereference the interface, so the test has to stop here if none was found.
    QVERIFY2(window, "the shown popover is not among the application's accessible children");
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Zel Vora"));
    QCOMPARE(window->parent(), application);
    QCOMPARE(application->indexOfChild(window), application->childCount() - 1);
    // Takes the focus off the first control, so that the next request has something to undo.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("pinButton"));
    // asked again while open, it stays open
    delegate->openPanelWithKeyboard();
    QVERIFY(popover->isShown());
    QCOMPARE(focusName(), QStringLiteral("colorButton"));
    // Escape closes it, and it leaves the application's windows
    const int withPopover = application->childCount();
    // The count taken while the popover was open must drop by exactly one, which shows that the
    // closed popover has left the accessible tree.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!popover->isShown());
    QCOMPARE(application->childCount(), withPopover - 1);

    // the item's menu "Abrir panel" does the same
    QTest::qWait(Popover::reopenGuardMs + 50);
    emit delegate->statusItem()->openPanelRequested();
    QTRY_VERIFY(popover->isShown());
    QTRY_COMPARE(focusName(), QStringLiteral("colorButton"));
    // The menu entry opens and never toggles, so a second request must leave the popover open.
    emit delegate->statusItem()->openPanelRequested();
    QVERIFY2(popover->isShown(), "a second \"Abrir panel\" closed the popover");

    // pinned by the keyboard (Enter on the pin button): the panel takes the keyboard on
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("pinButton"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The pointer is read once, so pinning has to have made the panel by the time keyClick()
    // returns. The wait that follows covers only its becoming visible.
    FloatingPanel* panel = delegate->floatingPanel();
    QTRY_VERIFY(panel && panel->isVisible());
    QVERIFY(!popover->isShown());
    // The focus widget belongs to the active window, so the panel has to become active before its
    // controls can be checked.
    QTRY_VERIFY(panel->isActiveWindow());
    QTRY_VERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(focusName(), QStringLiteral("colorButton"));
    QVERIFY(PanelFocus::ringShown(QApplication::focusWidget()));
    // "Abrir panel" while pinned: the panel again, its first control focused
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Confirms that the focus really moved on, so finding it on the first control afterwards is
    // the work of the request.
    QCOMPARE(focusName(), QStringLiteral("pinButton"));
    delegate->openPanelWithKeyboard();
    QTRY_VERIFY(panel->isActiveWindow());
    QTRY_VERIFY(panel->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(focusName(), QStringLiteral("colorButton"));
    QVERIFY(PanelFocus::ringShown(QApplication::focusWidget()));
    QVERIFY(!popover->isShown());
    delegate->closeAction();
}

// Sends presses straight to the popover and checks which of them close it, and which activations
// of the item are ignored afterwards. A left press on the item reaches the shell twice, once as an
// outside click and once as an activation, and the second must not reopen what the first closed.
void TestAppDelegate::outsideClickClosesPopoverAndSwallowsTheSameClick()
{
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    Popover* popover = delegate->popover();
    const QPoint itemPoint(50, 3);
    delegate->togglePopover(itemPoint);
    QVERIFY(popover->isShown());
    // The item has to lie outside the popover, or the press on it would count as one inside.
    QVERIFY(!popover->geometry().contains(itemPoint));

    // the press on the item closes the popover; the item then reports the same click
    QTest::mousePress(popover, Qt::LeftButton, {}, popover->mapFromGlobal(itemPoint));
    // mapFromGlobal() gives a point outside the popover's rectangle: with a popover whose top left
    // is (0, 26), the item point (50, 3) becomes (50, -23).
    QVERIFY(!popover->isShown());
    delegate->togglePopover(itemPoint);
    QVERIFY2(!popover->isShown(), "the click that closed the popover opened it again");

    // a later click on the item opens it as usual
    QTest::qWait(Popover::reopenGuardMs + 50);
    // Once the guard time has run out, the same point counts as a new click.
    delegate->togglePopover(itemPoint);
    QVERIFY(popover->isShown());

    // a right click on the item closes it and asks for the item's menu: a click on the item just
    // after opens the popover
    QTest::mousePress(popover, Qt::RightButton, {}, popover->mapFromGlobal(itemPoint));
    QVERIFY(!popover->isShown());
    // No wait here on purpose of the check: a right press is followed by a menu and not by an
    // activation, so it must not arm the guard.
    delegate->togglePopover(itemPoint);
    QVERIFY2(popover->isShown(), "a click after the right click that closed the popover was swallowed");

    // a click elsewhere closes it too
    QTest::mousePress(popover, Qt::LeftButton, {}, popover->mapFromGlobal(QPoint(780, 590)));
    QVERIFY(!popover->isShown());

    // clicks inside do not close it
    QTest::qWait(Popover::reopenGuardMs + 50);
    delegate->togglePopover(itemPoint);
    QVERIFY(popover->isShown());
    // Local coordinates, 20 pixels in from the popover's top-left corner.
    QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(popover->isShown());
    // and the pinned panel is never closed by outside clicks
    m_views->callbacks.last().onTogglePin();
    QVERIFY(delegate->floatingPanel()->isVisible());
    QTest::qWait(Popover::reopenGuardMs + 50);
    // A click on the item brings a visible pinned panel forward and opens no popover. Hiding the
    // panel for the length of that click is how the test gets both hosts on screen together.
    delegate->floatingPanel()->hide();
    delegate->togglePopover(itemPoint);
    delegate->floatingPanel()->show();
    QVERIFY(popover->isShown());
    QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(-30, -30));
    QVERIFY(!popover->isShown());
    QVERIFY(delegate->floatingPanel()->isVisible());
    // Neither the hiding nor the outside press may change the pinned flag.
    QVERIFY(delegate->store()->isPinned());
}

// In the swallowed rows the anchor is the one the popover was shown at, and the pointer is still
// on the icon or where it pressed. Changing either of these gives a new click: the pointer has
// travelled from the press to the icon, or the anchor belongs to another icon.
void TestAppDelegate::reopenGuard_data()
{
    QTest::addColumn<QPoint>("click"); // the press that closed the popover
    QTest::addColumn<QRect>("anchor"); // the next activation's
    QTest::addColumn<QPoint>("pointer"); // where the pointer is then
    QTest::addColumn<bool>("swallowed");
    const QRect icon(1000, 1056, 24, 24);
    QTest::newRow("the press on the icon, then its activation")
        << QPoint(1010, 1066) << icon << QPoint(1010, 1066) << true;
    QTest::newRow("the press on the icon, the pointer moved on a little")
        << QPoint(1010, 1066) << icon << QPoint(1020, 1070) << true;
    // The press at x 1200 is far from the anchor, which ends at x 1023, so containment alone would
    // miss it. The unmoved pointer is what ties the activation to the press.
    QTest::newRow("the same anchor, a guess away from the icon, the pointer still where it pressed")
        << QPoint(1200, 1066) << icon << QPoint(1200, 1066) << true;
    QTest::newRow("a press on the launcher, then a quick click on the icon")
        << QPoint(22, 1066) << icon << QPoint(1010, 1066) << false;
    QTest::newRow("a press into a window, then a quick click on the icon")
        << QPoint(300, 600) << icon << QPoint(1012, 1068) << false;
    // The pointer has not moved, yet the anchor starts at x 600 instead of 1000, so this is not
    // the icon the popover hung from.
    QTest::newRow("a press elsewhere, the next activation from another icon")
        << QPoint(300, 600) << QRect(600, 1056, 24, 24) << QPoint(300, 600) << false;
}

// Works on a bare Popover with no delegate, so the three points can be chosen freely and no real
// pointer is needed.
void TestAppDelegate::reopenGuard()
{
    QFETCH(QPoint, click);
    QFETCH(QRect, anchor);
    QFETCH(QPoint, pointer);
    QFETCH(bool, swallowed);
    Popover popover(new QWidget);
    const QRect icon(1000, 1056, 24, 24);
    popover.showRelativeTo(icon, QRect(0, 0, 1920, 1056));
    // Plays a press that closes the popover: the point is noted first, then the popover closes.
    popover.noteOutsideClick(click);
    popover.closePopover();
    QCOMPARE(popover.wasJustClosedAt(anchor, pointer), swallowed);
    // later, nothing is the closing click's
    QTest::qWait(Popover::reopenGuardMs + 20);
    // The guard is bound to time as well as place: after it runs out, even the swallowed rows must
    // answer false.
    QVERIFY(!popover.wasJustClosedAt(anchor, pointer));
}

// The popover is 356 by 590 pixels, is centred on the anchor, keeps a gap of 4 pixels from it, and
// is then moved to stay inside the available area.
void TestAppDelegate::popoverPlacement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");

    const QRect screen(0, 0, 1920, 1080);
    // The anchor's centre is 1000 + 12 = 1012, and half the width is 178, so x is 834. The anchor
    // ends at 24, and the gap makes y 28.
    QTest::newRow("item in a top panel: hangs below, centred")
        << QRect(1000, 0, 24, 24) << screen << QPoint(1012 - 178, 28);
    // Centred, x would be 1908 - 178 = 1730 and the right edge 2086, past the screen, so x moves
    // back to 1920 - 356 = 1564.
    QTest::newRow("item at the right edge: kept inside") << QRect(1896, 0, 24, 24) << screen << QPoint(1920 - 356, 28);
    QTest::newRow("item at the left edge: kept inside") << QRect(0, 0, 24, 24) << screen << QPoint(0, 28);
    // Below the anchor there is no room, so the popover ends 4 pixels above it: 1056 - 4 - 590 =
    // 462.
    QTest::newRow("item in a bottom panel: opens upward")
        << QRect(1000, 1056, 24, 24) << QRect(0, 0, 1920, 1056) << QPoint(834, 1056 - 4 - 590);
    // The point ends at 11, so the gap would put y at 15, still under the panel. The area's top
    // edge, 32, wins.
    QTest::newRow("click point inside a top panel with a strut")
        << QRect(500, 10, 1, 1) << QRect(0, 32, 1920, 1048) << QPoint(500 - 178, 32);
    QTest::newRow("second screen to the right")
        << QRect(2500, 0, 24, 24) << QRect(1920, 0, 1280, 1024) << QPoint(2512 - 178, 28);
    // An area 500 pixels high cannot hold 590. The top edge is kept and the popover runs over the
    // bottom, so its beginning stays reachable.
    QTest::newRow("screen lower than the popover: top of the area")
        << QRect(300, 2, 1, 1) << QRect(0, 0, 800, 500) << QPoint(300 - 178, 0);
}

void TestAppDelegate::popoverPlacement()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    const QRect placed = Popover::placement(anchor, Popover::contentSize, available);
    QCOMPARE(placed.topLeft(), topLeft);
    // Written as numbers, so a change of contentSize fails here and draws attention to the
    // coordinates in the rows, which depend on it.
    QCOMPARE(placed.size(), QSize(356, 590));
}

void TestAppDelegate::pinnedPanelSitsAtTopRightOfAvailableArea()
{
    // A margin of 20 pixels from the top and the right: 1920 - 356 - 20 = 1544. The margins are
    // taken from the area's own origin, which the rows with an offset check.
    QCOMPARE(FloatingPanel::originFor(QRect(0, 0, 1920, 1080)), QPoint(1544, 20));
    QCOMPARE(FloatingPanel::originFor(QRect(0, 27, 1920, 1053)), QPoint(1544, 47));
    QCOMPARE(FloatingPanel::originFor(QRect(1920, 0, 1280, 1024)), QPoint(1920 + 1280 - 376, 20));

    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    delegate->toggleFloatingPanel();
    // the work area between the panels at the top and the bottom
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The same rectangle that withTestPanels() leaves free: 26 pixels are taken from the top and
    // 26 from the bottom.
    const QRect available = screen.adjusted(0, testPanelHeight, 0, -testPanelHeight);
    QCOMPARE(delegate->floatingPanel()->pos(), FloatingPanel::originFor(available));
}

// Any program on the bus may call Activate, SecondaryActivate or ContextMenu with any point; these
// are the pairs that overflowed the placement before the point was moved onto the screens.
void TestAppDelegate::extremeHostPoints_data()
{
    QTest::addColumn<QPoint>("point");
    const int big = INT_MAX;
    const int small = INT_MIN;
    // Half the popover's width is 178, so centring on this value would go one below INT_MIN. The
    // row that adds one more lands exactly on INT_MIN and still fits.
    const int lowEdge = INT_MIN + 177;
    QTest::newRow("INT_MAX, INT_MAX") << QPoint(big, big);
    QTest::newRow("INT_MIN, INT_MIN") << QPoint(small, small);
    QTest::newRow("INT_MAX, INT_MIN") << QPoint(big, small);
    QTest::newRow("INT_MIN, INT_MAX") << QPoint(small, big);
    QTest::newRow("INT_MIN+177, 10") << QPoint(lowEdge, 10);
    QTest::newRow("10, INT_MIN+177") << QPoint(10, lowEdge);
    QTest::newRow("INT_MAX, 0") << QPoint(big, 0);
    QTest::newRow("0, INT_MAX") << QPoint(0, big);
    // Adding the 4 pixel gap to INT_MAX - 3 would pass INT_MAX by one.
    QTest::newRow("INT_MAX-3, INT_MAX-3") << QPoint(big - 3, big - 3);
    QTest::newRow("INT_MIN+178, INT_MIN+178") << QPoint(lowEdge + 1, lowEdge + 1);
    // Just off the top-left corner: an ordinary number, but still not a point on a screen.
    QTest::newRow("-1, -1") << QPoint(-1, -1);
}

// Sends each point along both ways a host can supply one, Activate and ContextMenu, and then
// straight into the placement and the reopen guard, where no earlier step has replaced it.
void TestAppDelegate::extremeHostPoints()
{
    QFETCH(QPoint, point);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect available = screen.adjusted(0, testPanelHeight, 0, -testPanelHeight);
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    Popover* popover = delegate->popover();
    StatusItem* item = delegate->statusItem();

    // Activate(x, y): a point off every screen is not believed, and the popover still opens inside
    // the work area
    emit item->activated(point);
    QVERIFY(popover->isShown());
    QVERIFY(available.contains(popover->geometry()));
    // The anchor actually used must be on the screen, so it was taken from somewhere other than
    // the given point.
    QVERIFY(screen.contains(popover->lastAnchor().topLeft()));
    // A rejected point must not be stored either, or the next opening from the menu would use it.
    QVERIFY(!delegate->lastHostPoint());
    delegate->closePopover();

    // ContextMenu / SecondaryActivate(x, y), then "Abrir panel" from the menu
    QTest::qWait(Popover::reopenGuardMs + 20);
    // Emits the notifier item's own signal, so no bus call is needed to play the host.
    emit item->notifierItem()->hostPointGiven(point);
    QVERIFY(!delegate->lastHostPoint());
    emit item->openPanelRequested();
    QVERIFY(popover->isShown());
    QVERIFY(available.contains(popover->geometry()));
    QVERIFY(screen.contains(popover->lastAnchor().topLeft()));

    // the pure steps on their own, with rectangles at the ends of the range
    const QRect placed = Popover::placement(QRect(point, point), Popover::contentSize, available);
    // With an extreme anchor the position means little, but the size has to come out whole. A
    // wrapped edge would show up here as a wrong width or height.
    QCOMPARE(placed.size(), Popover::contentSize);
    // The area begins at INT_MAX - 100 and is only 100 pixels wide, narrower than the popover, so
    // keeping it inside works at the very end of the integer range.
    const QRect farAway = Popover::placement(
        QRect(point, point), Popover::contentSize, QRect(QPoint(INT_MAX - 100, INT_MIN), QSize(100, 100)));
    QCOMPARE(farAway.size(), Popover::contentSize);
    // the reopen guard compares the point with the last click and anchor
    static_cast<void>(popover->wasJustClosedAt(QRect(point, point), point));
}

// A point on a screen must come back as it is, and any other is moved to the edge of one of the
// screens. QRect's right and bottom are inclusive, so the edges are one less than the sum of
// origin and size.
void TestAppDelegate::clampToScreens_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("clamped");

    const QList<QRect> two { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024) };
    QTest::newRow("on a screen: unchanged") << QPoint(100, 5) << two << QPoint(100, 5);
    QTest::newRow("on the second screen: unchanged") << QPoint(2500, 1000) << two << QPoint(2500, 1000);
    // The second screen covers x 1920 to 3199, since 1920 + 1280 - 1 = 3199. The y value is
    // already in range and is kept.
    QTest::newRow("far right: right edge of the second") << QPoint(INT_MAX, 10) << two << QPoint(3199, 10);
    QTest::newRow("far left and up: top-left corner") << QPoint(INT_MIN, INT_MIN) << two << QPoint(0, 0);
    // Column 3000 belongs to the second screen, so x is kept and y stops at 1024 - 1 = 1023. The
    // first screen's bottom edge is 56 rows lower, but going there would move x by 1081.
    QTest::newRow("below the shorter screen: its bottom edge") << QPoint(3000, INT_MAX) << two << QPoint(3000, 1023);
    QTest::newRow("below the taller screen: its bottom edge") << QPoint(500, 5000) << two << QPoint(500, 1079);
    QTest::newRow("screens left of the origin")
        << QPoint(INT_MIN + 177, 0) << QList<QRect> { QRect(-1280, 0, 1280, 1024), QRect(0, 0, 1920, 1080) }
        << QPoint(-1280, 0);
    // The far edge of the one usable screen is 799, 599. The two rectangles without an area must
    // not attract the point.
    QTest::newRow("empty screens are skipped")
        << QPoint(INT_MAX, INT_MAX) << QList<QRect> { QRect(), QRect(10, 10, 0, 0), QRect(0, 0, 800, 600) }
        << QPoint(799, 599);
    QTest::newRow("no screen: origin") << QPoint(INT_MAX, INT_MIN) << QList<QRect> {} << QPoint(0, 0);
}

void TestAppDelegate::clampToScreens()
{
    QFETCH(QPoint, point);
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, clamped);
    QCOMPARE(Popover::clampToScreens(point, screens), clamped);
}

// The corner is a pixel just inside the panel, on the border with the available area. Handed to
// placement() as an anchor, it makes the popover open away from the panel.
void TestAppDelegate::panelCorner_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("corner"); // (-1, -1): none
    QTest::addColumn<QPoint>("popoverTopLeft");

    const QRect screen(0, 0, 1920, 1080);
    // The panel covers rows 0 to 31, so the corner is row 31 in the last column, 1919. The popover
    // starts after the gap: 31 + 1 + 4 = 36.
    QTest::newRow("top panel (GNOME, Xfce): top right, hanging down")
        << screen << QRect(0, 32, 1920, 1048) << QPoint(1919, 31) << QPoint(1920 - 356, 36);
    // The area ends at row 1043, so row 1044 is the panel's first. The popover opens upward from
    // there, to y 450.
    QTest::newRow("bottom panel (KDE, LXQt): bottom right, opening up")
        << screen << QRect(0, 0, 1920, 1044) << QPoint(1919, 1044) << QPoint(1920 - 356, 1044 - 4 - 590);
    QTest::newRow("top and bottom panels: the top one")
        << screen << QRect(0, 26, 1920, 1006) << QPoint(1919, 25) << QPoint(1920 - 356, 30);
    // Column 1872 is the first one of the panel. Centring there would overlap it, so the popover
    // is moved left until it ends at the area's edge, at x 1516.
    QTest::newRow("right panel: beside it, at the bottom")
        << screen << QRect(0, 0, 1872, 1080) << QPoint(1872, 1079) << QPoint(1872 - 356, 1079 - 4 - 590);
    // The panel covers columns 0 to 47. The popover is held at x 48, the first free column.
    QTest::newRow("left panel: beside it, at the bottom")
        << screen << QRect(48, 0, 1872, 1080) << QPoint(47, 1079) << QPoint(48, 1079 - 4 - 590);
    QTest::newRow("second screen with a top panel")
        << QRect(1920, 0, 1280, 1024) << QRect(1920, 24, 1280, 1000) << QPoint(3199, 23) << QPoint(3200 - 356, 28);
    QTest::newRow("no panel takes room: none") << screen << screen << QPoint(-1, -1) << QPoint();
    QTest::newRow("available area outside the screen: none")
        << screen << QRect(2000, 0, 100, 100) << QPoint(-1, -1) << QPoint();
}

// Finds the corner and feeds it to placement(), so a row checks the two working together, as an
// opening without a host point needs them.
void TestAppDelegate::panelCorner()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QPoint, corner);
    QFETCH(QPoint, popoverTopLeft);
    const auto found = Popover::panelCorner(screen, available);
    if (corner == QPoint(-1, -1)) {
        // There is no corner to place from, so the remaining checks do not apply.
        QVERIFY(!found);
        return;
    }
    QVERIFY(found);
    QCOMPARE(*found, corner);
    const QRect placed = Popover::placement(QRect(*found, QSize(1, 1)), Popover::contentSize, available);
    QCOMPARE(placed.topLeft(), popoverTopLeft);
    // The popover must not cover the panel whose corner it hangs from.
    QVERIFY(available.contains(placed));
}

// Events are written as text: activate and context carry a point from the host, menu opens the
// panel without one, and toggle closes the popover. The anchor is the one used for the last
// opening.
void TestAppDelegate::anchorWithoutAPoint_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QPoint>("anchor"); // (-1, -1): the corner beside the top panel
    // the offscreen screen is 800 × 800, with test panels along its top and bottom

    QTest::newRow("no host point yet: the corner beside the panel") << QStringList { "menu" } << QPoint(-1, -1);
    // (0, 0) lies on the top test panel, yet it counts as no point given.
    QTest::newRow("Activate(0, 0) with no host point: the corner") << QStringList { "activate 0 0" } << QPoint(-1, -1);
    QTest::newRow("after an Activate: its point")
        << QStringList { "activate 700 12", "toggle", "menu" } << QPoint(700, 12);
    // The first activation's point is kept through the close, and the empty (0, 0) does not
    // replace it.
    QTest::newRow("Activate(0, 0) after an Activate: the earlier point")
        << QStringList { "activate 700 12", "toggle", "activate 0 0" } << QPoint(700, 12);
    QTest::newRow("after a ContextMenu: its point") << QStringList { "context 640 790", "menu" } << QPoint(640, 790);
    // Row 780 lies in the bottom test panel, which covers rows 774 to 799 on the 800 pixel high
    // screen, so this point replaces the earlier one.
    QTest::newRow("the latest point wins")
        << QStringList { "activate 700 12", "toggle", "context 40 780", "menu" } << QPoint(40, 780);
    QTest::newRow("ContextMenu(0, 0) keeps the earlier point")
        << QStringList { "context 640 790", "context 0 0", "menu" } << QPoint(640, 790);
    // an applet-relative point (MATE) lies off the panels: "Abrir panel" does not reuse it
    QTest::newRow("a point off the panels is not kept")
        << QStringList { "activate 700 12", "toggle", "context 10 300", "menu" } << QPoint(700, 12);
    // Row 300 lies between the two panels, so the point is dropped and later openings have nothing
    // to go back to.
    QTest::newRow("a point off the panels, nothing earlier: the corner")
        << QStringList { "activate 0 300", "toggle", "menu" } << QPoint(-1, -1);
}

void TestAppDelegate::anchorWithoutAPoint()
{
    QFETCH(QStringList, events);
    QFETCH(QPoint, anchor);
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    StatusItem* item = delegate->statusItem();
    Popover* popover = delegate->popover();
    // away from the panels, as after a keyboard's activation
    QCursor::setPos(QPoint(333, 222));

    // Closing through closePopover() notes no outside click, so an activation right after it is
    // not swallowed and the loop needs no waits.
    for (const QString& event : events) {
        const QStringList parts = event.split(' ');
        // value() yields an empty string for a missing part, so events without coordinates can
        // share this lambda without an index check.
        const auto point = [&] { return QPoint(parts.value(1).toInt(), parts.value(2).toInt()); };
        if (parts[0] == "activate")
            emit item->activated(point());
        else if (parts[0] == "context")
            emit item->notifierItem()->hostPointGiven(point());
        else if (parts[0] == "menu")
            emit item->openPanelRequested();
        else if (parts[0] == "toggle")
            popover->closePopover();
    }
    QVERIFY(popover->isShown());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // For the 800 by 800 screen the corner is (799, 25): the last column, in the top panel's last
    // row.
    const QPoint expected = anchor == QPoint(-1, -1) ? QPoint(screen.right(), testPanelHeight - 1) : anchor;
    QCOMPARE(popover->lastAnchor().topLeft(), expected);
    QVERIFY(screen.adjusted(0, testPanelHeight, 0, -testPanelHeight).contains(popover->geometry()));
}

// Starts a real shell script in place of the dashboard and lets it report, from inside, which
// session it runs in and where its three standard streams lead. The same log path is then used for
// a second start, for a log past its limit, and finally replaced by a path that cannot be created.
void TestAppDelegate::dashboardStartsDetachedIntoItsOwnLog()
{
    // a dashboard stand-in that reports its session, its input and what its output goes to
    const QString program = m_dir->filePath("bin/ZelVora");
    const QString report = m_dir->filePath("report");
    QVERIFY(QDir().mkpath(m_dir->filePath("bin")));
    {
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        const QByteArray reportName = QFile::encodeName(report);
        // The report is written under a temporary name and then renamed, so it appears with all
        // its lines at once. The reader waits only for the name to exist and would otherwise risk
        // reading half of it.
        script.write("#!/bin/sh\n"
                     "echo \"started $$\"\n"
                     "echo 'webengine chatter' >&2\n"
                     "sid=$(ps -o sid= -p $$); in=$(readlink /proc/$$/fd/0)\n"
                     "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                     "printf '%s\\n' \"$sid\" \"$in\" \"$out\" \"$err\" > \""
            + reportName + ".tmp\"\nmv \"" + reportName + ".tmp\" \"" + reportName + "\"\n");
        // Linux refuses to execute a file that is still open for writing, and closing also writes
        // out what is buffered.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The state folder is an absolute path, so the home given as the second argument is not used.
    // Neither folder on the way to the log exists yet, so the first start has to create them.
    const QString log = AppDelegate::dashboardAppLogPath(m_dir->filePath("state"), m_dir->path());
    QCOMPARE(QFileInfo(log).fileName(), QStringLiteral("zel-vora-app.log"));
    // Waits up to ten seconds for a report, returns its lines and deletes it, so the next call
    // cannot read the previous start's answer. A timeout gives an empty list, which fails the
    // check for four lines.
    auto readReport = [&]() -> QStringList {
        if (!QTest::qWaitFor([&] { return QFile::exists(report); }, 10000))
            return {};
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        file.close();
        QFile::remove(report);
        return lines;
    };

    QVERIFY(AppDelegate::startDetachedLogged(program, log));
    QStringList lines = readReport();
    QCOMPARE(lines.size(), 4);
    // getsid(0) is the session of this test process, which stands for the agent here. ps pads its
    // column, hence the trimming.
    QVERIFY2(lines[0].trimmed().toLongLong() != qint64(::getsid(0)), "the dashboard shares the agent's session");
    // Lines one to three are the targets of standard input, output and error, in the order the
    // script printed them.
    QCOMPARE(lines[1], QStringLiteral("/dev/null"));
    QCOMPARE(lines[2], QFileInfo(log).absoluteFilePath());
    QCOMPARE(lines[3], QFileInfo(log).absoluteFilePath());
    QTRY_VERIFY(QFile(log).size() > 0);

    // a second start appends, it does not clobber what the first one wrote
    QVERIFY(AppDelegate::startDetachedLogged(program, log));
    QCOMPARE(readReport().size(), 4);
    // Gives -1 for a log that cannot be opened, so that case is not mistaken for a log without the
    // line.
    auto chatterLines = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("webengine chatter") : -1;
    };
    QTRY_COMPARE(chatterLines(), qsizetype(2));

    // a log grown too large starts afresh, the old one kept once
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    // One byte over 1 MiB on top of what the two starts wrote, so the next start must move the log
    // aside.
    file.write(QByteArray(1024 * 1024 + 1, 'x'));
    file.close();
    QVERIFY(AppDelegate::startDetachedLogged(program, log));
    QCOMPARE(readReport().size(), 4);
    // The old file keeps its full size, while the new one holds just the output of the latest
    // start.
    QVERIFY(QFileInfo(log + ".old").size() > 1024 * 1024);
    QVERIFY(QFileInfo(log).size() < 1024);

    // a log folder that cannot be made: the dashboard still starts, its output goes nowhere
    QFile blocker(m_dir->filePath("blocked"));
    // An ordinary file stands where a folder is needed. Creating the path fails for every user,
    // root included, which removing write permission would not ensure.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(AppDelegate::startDetachedLogged(program, m_dir->filePath("blocked/zel-vora/zel-vora-app.log")));
    lines = readReport();
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[2], QStringLiteral("/dev/null"));
}

// Home is the fixed folder used in the test function. The paths are only computed and compared, so
// none of them has to exist.
void TestAppDelegate::dashboardAppLogPath_data()
{
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("path");
    QTest::newRow("XDG_STATE_HOME") << "/srv/state"
                                    << "/srv/state/zel-vora/zel-vora-app.log";
    QTest::newRow("unset: ~/.local/state") << ""
                                           << "/home/ana/.local/state/zel-vora/zel-vora-app.log";
    // A relative folder would make the log's place depend on the directory the agent was started
    // from.
    QTest::newRow("relative: ignored") << "state"
                                       << "/home/ana/.local/state/zel-vora/zel-vora-app.log";
}

void TestAppDelegate::dashboardAppLogPath()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, path);
    QCOMPARE(AppDelegate::dashboardAppLogPath(stateHome, QStringLiteral("/home/ana")), path);
}

// An empty platform in the last column means that nothing is to be set.
void TestAppDelegate::preferredPlatform_data()
{
    QTest::addColumn<QByteArray>("qpaPlatform");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("platform");

    // Qt tries the plugins in the order listed, so xcb is used where it loads and wayland remains
    // as the fallback. This needs both displays to be present.
    QTest::newRow("Wayland with XWayland: xcb first")
        << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << QStringList {} << QByteArray("xcb;wayland");
    QTest::newRow("the user's QT_QPA_PLATFORM stands")
        << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":1") << QStringList {} << QByteArray();
    QTest::newRow("the user's -platform stands") << QByteArray() << QByteArray("wayland-0") << QByteArray(":1")
                                                 << QStringList { "-platform", "wayland" } << QByteArray();
    QTest::newRow("the user's --platform=… stands") << QByteArray() << QByteArray("wayland-0") << QByteArray(":1")
                                                    << QStringList { "--platform=wayland" } << QByteArray();
    QTest::newRow("Wayland without XWayland: Qt's choice")
        << QByteArray() << QByteArray("wayland-0") << QByteArray() << QStringList {} << QByteArray();
    QTest::newRow("X11 session: Qt's choice")
        << QByteArray() << QByteArray() << QByteArray(":0") << QStringList {} << QByteArray();
}

// The environment and the arguments are passed in as values, so the rows need not change the
// test's own environment.
void TestAppDelegate::preferredPlatform()
{
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, display);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, platform);
    QCOMPARE(AppDelegate::preferredPlatform(qpaPlatform, waylandDisplay, display, arguments), platform);
}

void TestAppDelegate::trashOpensTrashSchemeElseItsFilesFolder_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("file manager takes trash:///") << true;
    QTest::newRow("trash:/// refused: the files folder") << false;
}

// Checks the order of the two attempts and that the files folder is made only when it is needed.
void TestAppDelegate::trashOpensTrashSchemeElseItsFilesFolder()
{
    QFETCH(bool, accepted);
    // Set before the delegate acts, since the workspace's answer decides whether there is a second
    // attempt.
    m_workspace->acceptTrashScheme = accepted;
    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    services.trashFilesPath = m_dir->filePath("data/Trash/files");
    auto delegate = makeDelegate(services);
    delegate->togglePopover(QPoint(50, 3));
    m_views->callbacks.last().onOpenTrash();

    QList<QUrl> expected { QUrl("trash:///") };
    if (!accepted)
        expected.append(QUrl::fromLocalFile(m_dir->filePath("data/Trash/files")));
    // Compared without any waiting, so this relies on the fake workspace answering within the
    // call. trashThroughXdgOpen() covers an answer that comes later.
    QCOMPARE(m_workspace->opened, expected);
    // The folder did not exist before. It must be created for the fallback, which could not be
    // opened otherwise, and must not appear when the scheme was accepted.
    QCOMPARE(QFileInfo(m_dir->filePath("data/Trash/files")).isDir(), !accepted);
    QVERIFY2(delegate->popover()->isShown(), "opening the trash leaves the popover open");
}

void TestAppDelegate::trashThroughXdgOpen_data()
{
    // what xdg-open answers for trash:/// (it has started long before it answers)
    QTest::addColumn<int>("trashExit");
    QTest::addColumn<bool>("folderOpened");
    QTest::newRow("a file manager takes it") << 0 << false;
    QTest::newRow("no handler knows trash: (exit 4)") << 4 << true;
    QTest::newRow("the handler failed (exit 1)") << 1 << true;
}

namespace {

// A log that does not exist yet reads as empty, so the tests can poll it from the start.
QByteArray readLog(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The desktop's own workspace, noting each answer the opener gave before passing it on.
class ObservedWorkspace : public platform::X11Workspace
{
public:
    using X11Workspace::X11Workspace;
    // Filled when a request is made, whereas answers is filled when its result arrives. While an
    // opener is still running, requests is the longer of the two.
    QList<QUrl> requests;
    QList<QPair<QUrl, bool>> answers;
    void openThen(const QUrl& url, std::function<void(bool opened)> done) override
    {
        requests.append(url);
        // The callback holds a plain pointer to this workspace, so the workspace has to be alive
        // when the answer comes. In the test a shared pointer keeps it until the function ends.
        X11Workspace::openThen(url, [this, url, done = std::move(done)](bool opened) {
            // Noted before the answer is passed on, because done may ask for the next URL from
            // inside this call. In this order the two lists stay in step.
            answers.append({ url, opened });
            done(opened);
        });
    }
};

} // namespace

void TestAppDelegate::trashThroughXdgOpen()
{
    // an xdg-open that records what it is asked and answers only once the test lets it, as the
    // real one answers only after it has looked for a handler (and run it)
    QFETCH(int, trashExit);
    QFETCH(bool, folderOpened);
    const QString bin = m_dir->filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    const QString log = m_dir->filePath("xdg-open.log");
    const QString gate = m_dir->filePath("xdg-open.gate");
    QFile::remove(log);
    QFile::remove(gate);
    QFile opener(bin + "/xdg-open");
    QVERIFY(opener.open(QIODevice::WriteOnly));
    // The script logs its argument, waits until the gate file exists, then leaves with the row's
    // exit code for a trash URL and with 0 for anything else. The gate stays in place once made,
    // so a second request for the folder is answered without delay.
    opener.write("#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(log) + "'\n" + "while [ ! -e '"
        + QFile::encodeName(gate) + "' ]; do sleep 0.05; done\n" + "case \"$1\" in trash:*) exit "
        + QByteArray::number(trashExit) + " ;; esac\nexit 0\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    // Runs on a failed check as well. It puts PATH back for the tests that follow and makes the
    // gate file, so a script still waiting can finish instead of looping on.
    auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        QFile(gate).open(QIODevice::WriteOnly);
    });

    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    auto workspace = std::make_shared<ObservedWorkspace>(QByteArray(":none"));
    services.store.workspace = workspace;
    services.trashFilesPath = m_dir->filePath("data/Trash/files");
    auto delegate = makeDelegate(services);
    delegate->togglePopover(QPoint(50, 3));
    // the button returns while the opener is still undecided (it waits for the gate)
    m_views->callbacks.last().onOpenTrash();
    // The callback has returned and there is no answer yet, which shows that it did not wait for
    // the opener.
    QVERIFY(workspace->answers.isEmpty());
    // Seeing the URL in the log proves that the script is running and has reached the gate.
    QTRY_VERIFY_WITH_TIMEOUT(readLog(log).split('\n').contains("trash:///"), 5000);
    // While the answer is open, the fallback must not have begun: the folder is made only after a
    // refusal.
    QVERIFY(!QFileInfo::exists(services.trashFilesPath));
    QVERIFY(QFile(gate).open(QIODevice::WriteOnly));

    QTRY_VERIFY_WITH_TIMEOUT(!workspace->answers.isEmpty(), 5000);
    const QUrl folder = QUrl::fromLocalFile(services.trashFilesPath);
    // Exit code 0 counts as opened, and the other codes in the rows as refused.
    QCOMPARE(workspace->answers.first(), qMakePair(QUrl("trash:///"), trashExit == 0));
    if (folderOpened) {
        // The second request is made from within the first answer's callback, so it is already
        // listed here. Its own answer comes from another process and is waited for below.
        QCOMPARE(workspace->requests, QList<QUrl>({ QUrl("trash:///"), folder }));
        QTRY_COMPARE_WITH_TIMEOUT(workspace->answers.size(), 2, 5000);
        QCOMPARE(workspace->answers.last(), qMakePair(folder, true));
        // The exact log shows one call for each URL, in order, with the folder passed as an
        // encoded file URL.
        QCOMPARE(readLog(log), QByteArray("trash:///\n") + folder.toEncoded() + '\n');
        QVERIFY(QFileInfo(services.trashFilesPath).isDir());
    } else {
        // the answer was taken: nothing else was asked for
        QCOMPARE(workspace->requests, QList<QUrl> { QUrl("trash:///") });
        QCOMPARE(workspace->answers.size(), 1);
    }
    QVERIFY(delegate->popover()->isShown());
}

// No row expects both a start and an opened page: a usable program wins, the port file is the
// fallback, and without either nothing happens. Both result columns may be empty.
void TestAppDelegate::openZelVora_data()
{
    QTest::addColumn<QStringList>("executables"); // created with mode 0755
    QTest::addColumn<QStringList>("others"); // created with mode 0644
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QByteArray>("portFile"); // "<none>": no port file
    QTest::addColumn<QString>("started");
    QTest::addColumn<QString>("opened");

    const QStringList three { "installed/ZelVora", "beside/ZelVora", "build/ZelVora" };
    // Two candidates could run here. The first in the list wins, and the valid port is not used
    // because a program was found.
    QTest::newRow("installed app first, port file ignored")
        << QStringList { "installed/ZelVora", "beside/ZelVora" } << QStringList {} << three << QByteArray("8765\n")
        << "installed/ZelVora"
        << "";
    QTest::newRow("the one beside the agent") << QStringList { "beside/ZelVora", "build/ZelVora" } << QStringList {}
                                              << three << QByteArray("<none>") << "beside/ZelVora"
                                              << "";
    QTest::newRow("the build tree last") << QStringList { "build/ZelVora" } << QStringList {} << three
                                         << QByteArray("<none>") << "build/ZelVora"
                                         << "";
    // The file exists and can run, but its name differs in case, so the search passes over it and
    // falls back to the port.
    QTest::newRow("suffix test is case-sensitive") << QStringList { "other/zelvora" } << QStringList {}
                                                   << QStringList { "other/zelvora" } << QByteArray("8765\n") << ""
                                                   << "http://127.0.0.1:8765";
    QTest::newRow("the agent itself is no dashboard")
        << QStringList { "beside/ZelVoraMenu" } << QStringList {} << QStringList { "beside/ZelVoraMenu" }
        << QByteArray("<none>") << ""
        << "";
    // The first candidate exists with mode 0644. Being present is not enough, so the search goes
    // on to the next one that exists and can run.
    QTest::newRow("a file that cannot run is skipped")
        << QStringList { "build/ZelVora" } << QStringList { "installed/ZelVora" } << three << QByteArray("<none>")
        << "build/ZelVora"
        << "";
    QTest::newRow("a folder named ZelVora is skipped")
        << QStringList {} << QStringList {} << QStringList { "." } << QByteArray("8765") << ""
        << "http://127.0.0.1:8765";
    QTest::newRow("port 8765 and a line break")
        << QStringList {} << QStringList {} << three << QByteArray("8765\n") << ""
        << "http://127.0.0.1:8765";
    // White space on both sides is trimmed before the text is read as a port.
    QTest::newRow("white space around the port")
        << QStringList {} << QStringList {} << three << QByteArray(" \t9000\r\n\n") << ""
        << "http://127.0.0.1:9000";
    QTest::newRow("blanks only: nothing") << QStringList {} << QStringList {} << three << QByteArray("  \n ") << ""
                                          << "";
    QTest::newRow("no port file: nothing") << QStringList {} << QStringList {} << three << QByteArray("<none>") << ""
                                           << "";
    QTest::newRow("not UTF-8: nothing") << QStringList {} << QStringList {} << three << QByteArray("87\xff\xfe") << ""
                                        << "";
    // Placed after the loopback host in a URL, everything before the @ would be read as user
    // information and the name after it would become the host. The text must be a number as a
    // whole.
    QTest::newRow("text that leaves the loopback host: nothing")
        << QStringList {} << QStringList {} << three << QByteArray("8765@example.com") << ""
        << "";
    QTest::newRow("text that adds a path: nothing")
        << QStringList {} << QStringList {} << three << QByteArray("8765/admin") << ""
        << "";
    QTest::newRow("not a port at all: nothing")
        << QStringList {} << QStringList {} << three << QByteArray("port eight") << ""
        << "";
}

// Builds the files of a row, opens the dashboard through the view's callback, and compares what
// was started and what was opened with the two expected values.
void TestAppDelegate::openZelVora()
{
    QFETCH(QStringList, executables);
    QFETCH(QStringList, others);
    QFETCH(QStringList, candidates);
    QFETCH(QByteArray, portFile);
    QFETCH(QString, started);
    QFETCH(QString, opened);

    const QDir root(m_dir->filePath("apps"));
    // A failed QVERIFY in here leaves only the lambda. The test is marked as failed, but the lines
    // after the call still run.
    auto create = [&](const QString& relative, QFile::Permissions permissions) {
        QVERIFY(QDir().mkpath(QFileInfo(root.filePath(relative)).absolutePath()));
        QFile file(root.filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QVERIFY(file.setPermissions(permissions));
    };
    for (const QString& path : executables)
        create(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& path : others)
        create(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString home = m_dir->filePath("home");
    QVERIFY(QDir().mkpath(home));
    // The marker keeps a missing file apart from one that is there but holds nothing usable. The
    // inner scope closes the file, which writes it out before the delegate reads it.
    if (portFile != "<none>") {
        QFile file(home + "/.zel-vora.port");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(portFile);
    }

    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    QStringList starts;
    // Records the program instead of running it, so the files made above are never executed.
    services.startDetached = [&](const QString& program) {
        starts.append(program);
        return true;
    };
    for (const QString& candidate : candidates)
        services.dashboardCandidates.append(root.filePath(candidate));
    services.homePath = home;
    auto delegate = makeDelegate(services);
    m_views->callbacks.first().onOpenMainApp();

    // Both lists are compared whole, so a second start, or a page opened in addition to a started
    // program, fails the row.
    QCOMPARE(starts, started.isEmpty() ? QStringList {} : QStringList { root.filePath(started) });
    QStringList openedUrls;
    for (const QUrl& url : m_workspace->opened)
        openedUrls.append(url.toString());
    QCOMPARE(openedUrls, opened.isEmpty() ? QStringList {} : QStringList { opened });
}

void TestAppDelegate::portFileTable_data()
{
    PortFileCases::addRows();
}

// Calls dashboardPageUrl() directly with contents from the shared table, while openZelVora() goes
// the whole way through the delegate.
void TestAppDelegate::portFileTable()
{
    QFETCH(QByteArray, contents);
    QFETCH(std::optional<int>, port);
    const QString home = m_dir->filePath("home");
    QVERIFY(QDir().mkpath(home));
    QFile file(home + "/.zel-vora.port");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    const std::optional<QUrl> url = AppDelegate::dashboardPageUrl(home);
    // Without a valid port the result is an empty optional and not an empty URL.
    QCOMPARE(url, port ? std::optional<QUrl>(QUrl(QString("http://127.0.0.1:%1").arg(*port))) : std::nullopt);
}

// Opening a FIFO for reading normally waits until something opens it for writing, which would hang
// the agent on a click. The helper makes the call on such a file and reports whether it came back.
void TestAppDelegate::portFileNeverBlocks()
{
    const QString home = m_dir->filePath("fifo-home");
    QVERIFY(QDir().mkpath(home));
    // Starts with a value, so the empty result checked at the end must come from the call.
    std::optional<QUrl> url = QUrl("http://127.0.0.1:1");
    QVERIFY2(PortFileCases::readsFifoWithoutBlocking(
                 home + "/.zel-vora.port", [&] { return AppDelegate::dashboardPageUrl(home); }, &url),
        "reading a FIFO port file blocked");
    QCOMPARE(url, std::nullopt);
}

// Supplies a main() with a QApplication. The test class is declared in this source file, so its
// generated moc code has to be included here, after the declaration.
QTEST_MAIN(TestAppDelegate)
#include "TestAppDelegate.moc"
