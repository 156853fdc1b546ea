#include "AppDelegate.h"
#include "FloatingPanel.h"
#include "Popover.h"
#include "ShellFakes.h"
#include "StatusItem.h"
#include "tests/support/PortFileCases.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The delegate's hosts and actions on the offscreen platform: the host state table, the popover's
// placement and reopen guard, the pinned panel's place, the trash, and finding the dashboard.
class TestAppDelegate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void launchShowsPreviewAndEllipsisThenStoreUpdates();
    void callbacksDoNothingOnceTheDelegateIsGone();
    void hostStateTable_data();
    void hostStateTable();
    void outsideClickClosesPopoverAndSwallowsTheSameClick();
    void popoverPlacement_data();
    void popoverPlacement();
    void pinnedPanelSitsAtTopRightOfAvailableArea();
    void trashOpensTrashSchemeElseItsFilesFolder_data();
    void trashOpensTrashSchemeElseItsFilesFolder();
    void openZelVora_data();
    void openZelVora();
    void portFileTable_data();
    void portFileTable();
    void portFileNeverBlocks();

private:
    std::unique_ptr<AppDelegate> makeDelegate(ShellServices services);

    QTemporaryDir* m_dir = nullptr;
    std::shared_ptr<RecordingWorkspace> m_workspace;
    std::shared_ptr<RecordedViews> m_views;
};

void TestAppDelegate::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_workspace = std::make_shared<RecordingWorkspace>();
    m_views = std::make_shared<RecordedViews>();
}

void TestAppDelegate::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

std::unique_ptr<AppDelegate> TestAppDelegate::makeDelegate(ShellServices services)
{
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    auto delegate = std::make_unique<AppDelegate>(std::move(services));
    delegate->applicationDidFinishLaunching();
    return delegate;
}

void TestAppDelegate::launchShowsPreviewAndEllipsisThenStoreUpdates()
{
    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    QIcon preview(QPixmap(22, 18));
    QList<std::pair<WidgetTheme, bool>> asked;
    services.launchImage = [&](WidgetTheme theme, bool colored) {
        asked.append({ theme, colored });
        return preview;
    };
    {
        QSettings settings(m_dir->filePath("settings.ini"), QSettings::IniFormat);
        settings.setValue("ZelVoraWidgetTheme", "rocket");
        settings.setValue("ZelVoraWidgetColored", false);
    }
    auto delegate = makeDelegate(services);

    QCOMPARE(asked, (QList<std::pair<WidgetTheme, bool>> { { WidgetTheme::rocket, false } }));
    QCOMPARE(delegate->statusItem()->title(), QStringLiteral(" ..."));
    QCOMPARE(delegate->statusItem()->image().cacheKey(), preview.cacheKey());
    QVERIFY(delegate->popover());
    QVERIFY(!delegate->popover()->isShown());
    QVERIFY(delegate->hasGlobalClickMonitor());
    QCOMPARE(m_views->views.size(), 1);

    // the store's callbacks reach the item
    QVERIFY(delegate->store()->onTitleUpdate && delegate->store()->onIconUpdate);
    delegate->store()->onTitleUpdate(QStringLiteral(" 23% · 246G"));
    QCOMPARE(delegate->statusItem()->title(), QStringLiteral(" 23% · 246G"));
    QIcon frame(QPixmap(22, 18));
    delegate->store()->onIconUpdate(QVariant::fromValue(frame));
    QCOMPARE(delegate->statusItem()->image().cacheKey(), frame.cacheKey());
}

void TestAppDelegate::callbacksDoNothingOnceTheDelegateIsGone()
{
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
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
    QTest::newRow("pinned, title-bar close: hidden but still pinned")
        << QStringList { "click", "pin", "titlebar" } << false << false << true;
    QTest::newRow("title-bar closed, item click: popover opens")
        << QStringList { "click", "pin", "titlebar", "click" } << true << false << true;
    QTest::newRow("title-bar closed, pin: a new panel, still pinned")
        << QStringList { "click", "pin", "titlebar", "pin" } << false << true << true;
    QTest::newRow("title-bar closed, close action: pinned flag stays")
        << QStringList { "click", "pin", "titlebar", "close" } << false << false << true;
    QTest::newRow("idle, pin from the item's menu: pinned") << QStringList { "pin" } << false << true << true;
}

void TestAppDelegate::hostStateTable()
{
    QFETCH(QStringList, events);
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    const QPoint itemPoint(60, 4);
    QPointer<FloatingPanel> titleBarClosed;

    for (const QString& event : events) {
        if (event == "click") {
            delegate->togglePopover(itemPoint);
        } else if (event == "outside") {
            Popover* popover = delegate->popover();
            QVERIFY(popover->isShown());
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
        QCoreApplication::processEvents();
    }

    QFETCH(bool, popoverShown);
    QFETCH(bool, panelVisible);
    QFETCH(bool, isPinned);
    QCOMPARE(delegate->popover()->isShown(), popoverShown);
    QCOMPARE(delegate->floatingPanel() && delegate->floatingPanel()->isVisible(), panelVisible);
    QCOMPARE(delegate->store()->isPinned(), isPinned);
    if (titleBarClosed && events.last() == "titlebar")
        QCOMPARE(delegate->floatingPanel(), titleBarClosed.data());
    if (titleBarClosed && events.last() == "pin")
        QVERIFY(delegate->floatingPanel() != titleBarClosed.data());
    if (panelVisible) {
        FloatingPanel* panel = delegate->floatingPanel();
        QCOMPARE(panel->windowTitle(), QStringLiteral("Zel Vora"));
        QCOMPARE(panel->view()->objectName(), QStringLiteral("recordedView"));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QCOMPARE(panel->size(), QSize(356, 595));
    }
    if (popoverShown)
        QCOMPARE(delegate->popover()->size(), QSize(356, 590));
}

void TestAppDelegate::outsideClickClosesPopoverAndSwallowsTheSameClick()
{
    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    Popover* popover = delegate->popover();
    const QPoint itemPoint(50, 3);
    delegate->togglePopover(itemPoint);
    QVERIFY(popover->isShown());
    QVERIFY(!popover->geometry().contains(itemPoint));

    // the press on the item closes the popover; the item then reports the same click
    QTest::mousePress(popover, Qt::LeftButton, {}, popover->mapFromGlobal(itemPoint));
    QVERIFY(!popover->isShown());
    delegate->togglePopover(itemPoint);
    QVERIFY2(!popover->isShown(), "the click that closed the popover opened it again");

    // a later click on the item opens it as usual
    QTest::qWait(Popover::reopenGuardMs + 50);
    delegate->togglePopover(itemPoint);
    QVERIFY(popover->isShown());

    // a click elsewhere closes it too
    QTest::mousePress(popover, Qt::LeftButton, {}, popover->mapFromGlobal(QPoint(780, 590)));
    QVERIFY(!popover->isShown());

    // clicks inside do not close it
    QTest::qWait(Popover::reopenGuardMs + 50);
    delegate->togglePopover(itemPoint);
    QVERIFY(popover->isShown());
    QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(popover->isShown());
    // and the pinned panel is never closed by outside clicks
    m_views->callbacks.last().onTogglePin();
    QVERIFY(delegate->floatingPanel()->isVisible());
    QTest::qWait(Popover::reopenGuardMs + 50);
    delegate->floatingPanel()->hide();
    delegate->togglePopover(itemPoint);
    delegate->floatingPanel()->show();
    QVERIFY(popover->isShown());
    QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(-30, -30));
    QVERIFY(!popover->isShown());
    QVERIFY(delegate->floatingPanel()->isVisible());
    QVERIFY(delegate->store()->isPinned());
}

void TestAppDelegate::popoverPlacement_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");

    const QRect screen(0, 0, 1920, 1080);
    QTest::newRow("item in a top panel: hangs below, centred")
        << QRect(1000, 0, 24, 24) << screen << QPoint(1012 - 178, 28);
    QTest::newRow("item at the right edge: kept inside") << QRect(1896, 0, 24, 24) << screen << QPoint(1920 - 356, 28);
    QTest::newRow("item at the left edge: kept inside") << QRect(0, 0, 24, 24) << screen << QPoint(0, 28);
    QTest::newRow("item in a bottom panel: opens upward")
        << QRect(1000, 1056, 24, 24) << QRect(0, 0, 1920, 1056) << QPoint(834, 1056 - 4 - 590);
    QTest::newRow("click point inside a top panel with a strut")
        << QRect(500, 10, 1, 1) << QRect(0, 32, 1920, 1048) << QPoint(500 - 178, 32);
    QTest::newRow("second screen to the right")
        << QRect(2500, 0, 24, 24) << QRect(1920, 0, 1280, 1024) << QPoint(2512 - 178, 28);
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
    QCOMPARE(placed.size(), QSize(356, 590));
}

void TestAppDelegate::pinnedPanelSitsAtTopRightOfAvailableArea()
{
    QCOMPARE(FloatingPanel::originFor(QRect(0, 0, 1920, 1080)), QPoint(1544, 20));
    QCOMPARE(FloatingPanel::originFor(QRect(0, 27, 1920, 1053)), QPoint(1544, 47));
    QCOMPARE(FloatingPanel::originFor(QRect(1920, 0, 1280, 1024)), QPoint(1920 + 1280 - 376, 20));

    auto delegate = makeDelegate(testServices(m_workspace, m_views, m_dir->filePath("settings.ini")));
    delegate->toggleFloatingPanel();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(delegate->floatingPanel()->pos(), FloatingPanel::originFor(available));
}

void TestAppDelegate::trashOpensTrashSchemeElseItsFilesFolder_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("file manager takes trash:///") << true;
    QTest::newRow("trash:/// refused: the files folder") << false;
}

void TestAppDelegate::trashOpensTrashSchemeElseItsFilesFolder()
{
    QFETCH(bool, accepted);
    m_workspace->acceptTrashScheme = accepted;
    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    services.trashFilesPath = m_dir->filePath("data/Trash/files");
    auto delegate = makeDelegate(services);
    delegate->togglePopover(QPoint(50, 3));
    m_views->callbacks.last().onOpenTrash();

    QList<QUrl> expected { QUrl("trash:///") };
    if (!accepted)
        expected.append(QUrl::fromLocalFile(m_dir->filePath("data/Trash/files")));
    QCOMPARE(m_workspace->opened, expected);
    QCOMPARE(QFileInfo(m_dir->filePath("data/Trash/files")).isDir(), !accepted);
    QVERIFY2(delegate->popover()->isShown(), "opening the trash leaves the popover open");
}

void TestAppDelegate::openZelVora_data()
{
    QTest::addColumn<QStringList>("executables"); // created with mode 0755
    QTest::addColumn<QStringList>("others"); // created with mode 0644
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QByteArray>("portFile"); // "<none>": no port file
    QTest::addColumn<QString>("started");
    QTest::addColumn<QString>("opened");

    const QStringList three { "installed/ZelVora", "beside/ZelVora", "build/ZelVora" };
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
    QTest::newRow("suffix test is case-sensitive") << QStringList { "other/zelvora" } << QStringList {}
                                                   << QStringList { "other/zelvora" } << QByteArray("8765\n") << ""
                                                   << "http://127.0.0.1:8765";
    QTest::newRow("the agent itself is no dashboard")
        << QStringList { "beside/ZelVoraMenu" } << QStringList {} << QStringList { "beside/ZelVoraMenu" }
        << QByteArray("<none>") << ""
        << "";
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
    QTest::newRow("white space around the port")
        << QStringList {} << QStringList {} << three << QByteArray(" \t9000\r\n\n") << ""
        << "http://127.0.0.1:9000";
    QTest::newRow("blanks only: nothing") << QStringList {} << QStringList {} << three << QByteArray("  \n ") << ""
                                          << "";
    QTest::newRow("no port file: nothing") << QStringList {} << QStringList {} << three << QByteArray("<none>") << ""
                                           << "";
    QTest::newRow("not UTF-8: nothing") << QStringList {} << QStringList {} << three << QByteArray("87\xff\xfe") << ""
                                        << "";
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

void TestAppDelegate::openZelVora()
{
    QFETCH(QStringList, executables);
    QFETCH(QStringList, others);
    QFETCH(QStringList, candidates);
    QFETCH(QByteArray, portFile);
    QFETCH(QString, started);
    QFETCH(QString, opened);

    const QDir root(m_dir->filePath("apps"));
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
    if (portFile != "<none>") {
        QFile file(home + "/.zel-vora.port");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(portFile);
    }

    ShellServices services = testServices(m_workspace, m_views, m_dir->filePath("settings.ini"));
    QStringList starts;
    services.startDetached = [&](const QString& program) {
        starts.append(program);
        return true;
    };
    for (const QString& candidate : candidates)
        services.dashboardCandidates.append(root.filePath(candidate));
    services.homePath = home;
    auto delegate = makeDelegate(services);
    m_views->callbacks.first().onOpenMainApp();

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
    QCOMPARE(url, port ? std::optional<QUrl>(QUrl(QString("http://127.0.0.1:%1").arg(*port))) : std::nullopt);
}

void TestAppDelegate::portFileNeverBlocks()
{
    const QString home = m_dir->filePath("fifo-home");
    QVERIFY(QDir().mkpath(home));
    std::optional<QUrl> url = QUrl("http://127.0.0.1:1");
    QVERIFY2(PortFileCases::readsFifoWithoutBlocking(
                 home + "/.zel-vora.port", [&] { return AppDelegate::dashboardPageUrl(home); }, &url),
        "reading a FIFO port file blocked");
    QCOMPARE(url, std::nullopt);
}

QTEST_MAIN(TestAppDelegate)
#include "TestAppDelegate.moc"
