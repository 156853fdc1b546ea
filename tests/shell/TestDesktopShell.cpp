#include "AppDelegate.h"
#include "FloatingPanel.h"
#include "Popover.h"
#include "ShellFakes.h"
#include "StatusItem.h"

#include "agent/icon/IconThemeRenderer.h"
#include "platform/linux/X11WindowHints.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// The shell on a real X11 desktop (Xvfb, openbox, trayer), with the real panel view: the XEmbed
// icon, the popover under it, outside clicks, and the pinned panel's window manager hints.
class TestDesktopShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trayIconPopoverAndPinnedPanel();

private:
    void click(const QPoint& point);
    void saveScreen(const QString& file, const QRect& area = {});
    QTemporaryDir m_dir;
};

void TestDesktopShell::initTestCase()
{
    QVERIFY2(platform::x11::isAvailable(), "needs the X11 test session");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
}

void TestDesktopShell::click(const QPoint& point)
{
    QProcess::execute("xdotool", { "mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1" });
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
    auto workspace = std::make_shared<RecordingWorkspace>();
    auto views = std::make_shared<RecordedViews>();
    ShellServices services = testServices(workspace, views, m_dir.filePath("s.ini"));
    services.panelView = nullptr; // the real panel view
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

    // an animation step hands the tray an icon made once per frame: a second cycle makes nothing
    const QList<QIcon> frames = IconThemeRenderer::renderFrames(WidgetTheme::rocket, true, 0);
    QCOMPARE(frames.size(), 16);
    QList<qint64> firstCycle;
    for (const QIcon& frame : frames) {
        item->setImage(frame);
        firstCycle << item->trayIcon()->icon().cacheKey();
    }
    QCOMPARE(QSet<qint64>(firstCycle.cbegin(), firstCycle.cend()).size(), 16);
    const qint64 rasterised = item->raster().rasterisedCount();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        item->setImage(QVariant::fromValue(frames[i]).value<QIcon>());
        QCOMPARE(item->trayIcon()->icon().cacheKey(), firstCycle[i]);
    }
    QCOMPARE(item->raster().rasterisedCount(), rasterised);
    // the tray's tool tip: the name, then the title without its leading space
    item->setTitle(QStringLiteral(" 23% · 246G"));
    item->setTitle(QStringLiteral(" 23% · 246G"));
    QCOMPARE(item->trayIcon()->toolTip(), QStringLiteral("Zel Vora\n23% · 246G"));

    // a click on the icon drops the popover below it
    click(icon.center());
    Popover* popover = delegate.popover();
    QTRY_VERIFY(popover->isShown());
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

    // a click on the icon closes an open popover without opening it again
    click(icon.center());
    QTRY_VERIFY(popover->isShown());
    QTest::qWait(200);
    click(icon.center());
    QTRY_VERIFY(!popover->isShown());
    QTest::qWait(Popover::reopenGuardMs + 100);
    QVERIFY2(!popover->isShown(), "the closing click on the icon opened the popover again");

    // pinning: above, on all desktops, no focus, at the top right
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
    QCOMPARE(platform::x11::acceptsInputHint(id), std::optional<bool>(false));
    QTest::qWait(300);
    QVERIFY(platform::x11::activeWindow() != id);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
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

// Runs inside a desktop of its own, so clicks and pointer grabs of tests running beside it on the
// shared test display cannot interfere.
int main(int argc, char** argv)
{
    const QByteArray source = qgetenv("ZV_SOURCE_DIR");
    if (!source.isEmpty() && qgetenv("ZV_SHELL_OWN_DESKTOP") != "1") {
        qputenv("ZV_SHELL_OWN_DESKTOP", "1");
        const QByteArray session = source + "/tests/session.sh";
        std::vector<char*> args { const_cast<char*>(session.constData()) };
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(session.constData(), args.data());
        return 127;
    }
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestDesktopShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDesktopShell.moc"
