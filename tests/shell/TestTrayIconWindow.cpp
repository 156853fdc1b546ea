/*
 * Puts a real StatusItem into an X11 tray and judges it by what the screen shows, using grabbed
 * pixels, window attributes and synthetic pointer input. One item and one set of 16 frames are
 * made at the start and shared by the tests, which run in the order they are declared. The later
 * tests first wait for the icon to be docked, then change its image or title and poll until the
 * effect appears. The restart test comes last because it ends the tray the others use and starts a
 * replacement that cleanup stops.
 */
#include "OwnDesktop.h"
#include "StatusIconRaster.h"
#include "StatusItem.h"
#include "TrayIconWindow.h"

#include "agent/icon/IconThemeRenderer.h"
#include "platform/EmbeddedTrayIcon.h"
#include "platform/linux/tray/X11EmbeddedTrayIcon.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolTip>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// Counts the paints and update requests Qt delivers anywhere in the application.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Installed on the application object, the filter sees events for its objects before they do.
    // Returning false lets each event travel on, so counting does not change what is painted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
            ++paints;
        return false;
    }
};

// Null when Qt does not run on X11. The other helpers use the result unchecked; initTestCase tests
// it first, and a failure there keeps the test functions from running.
xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window's parent and whether it is mapped, read through Qt's connection.
struct WindowState
{
    quint32 parent = 0;
    bool mapped = false;
};

// Both queries wait for the server's answer. If the window no longer exists the replies are null
// and the defaults stay: parent 0, not mapped. The replies are malloc'ed by xcb, hence the free
// deleters.
WindowState windowState(quint32 window)
{
    xcb_connection_t* c = qtConnection();
    WindowState state;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr), &std::free);
    if (tree)
        state.parent = tree->parent;
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    // Viewable is stricter than mapped: every ancestor must be mapped too, so a window inside a
    // hidden tray counts as not mapped.
    state.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    return state;
}

quint32 rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(qtConnection())).data->root;
}

// The tray of this test's own desktop: the trayer that the desktop's script started beside us.
pid_t sessionTrayer()
{
    // The script that started this process is its parent, so the wanted trayer is a sibling: same
    // name, same parent pid. Zero is returned when none matches.
    const QString parent = QString::number(::getppid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The process name stands in parentheses and may itself contain spaces or a ')', so the
        // line is split only after the last one. From "123 (trayer) S 77 ..." the rest is "S 77
        // ...", which makes fields[1] the parent pid, 77.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) != "trayer")
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1] == parent.toLatin1())
            return static_cast<pid_t>(pid.toInt());
    }
    return 0;
}

// Window 0 stands for the whole screen, so the area is in screen coordinates and the result is
// what is really displayed, not what Qt believes it drew.
QImage grabArea(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

int litPixels(const QImage& image)
{
    int lit = 0;
    // Brighter than gray 80 counts as lit: a dark background such as 0x202020 gives 32 and is left
    // out.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 0x50 ? 1 : 0;
    return lit;
}

// Blocks until xdotool has exited, but the resulting events reach Qt later, so callers poll for
// the effect. Move and click go in one command, for example "mousemove 600 600 click 1".
void pointer(const QPoint& point, const QString& button = {})
{
    QStringList args { "mousemove", QString::number(point.x()), QString::number(point.y()) };
    if (!button.isEmpty())
        args << "click" << button;
    QProcess::execute("xdotool", args);
}

} // namespace

// The agent's own XEmbed icon in a real tray (trayer on Xvfb): docking, frames shown by the display
// alone, clicks, the tool tip, and docking again in a tray that restarted.
class TestTrayIconWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void framesAreSquareAndCentred_data();
    void framesAreSquareAndCentred();
    void docksAndAnimatesWithoutRepaint();
    void clicksReportTheirScreenPosition();
    void toolTipShowsNameAndFigures();
    void monochromeIconStandsOutFromTheTray();
    void docksAgainWhenTheTrayRestarts();

private:
    void saveScreen(const QString& file, const QRect& area);
    // Asked anew each time, because the place changes as the tray lays out or restarts.
    QRect iconArea() const { return m_item->iconGeometry(); }

    std::unique_ptr<StatusItem> m_item;
    QList<QIcon> m_frames;
    QProcess m_trayer;
};

void TestTrayIconWindow::initTestCase()
{
    QVERIFY2(qtConnection(), "needs the X11 test session");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
    m_frames = IconThemeRenderer::renderFrames(WidgetTheme::rocket, true, 2);
    // The thresholds of the animation test and the fixed frame indexes rely on this count.
    QCOMPARE(m_frames.size(), 16);
    // No connection is opened under this name here, so the item gets a disconnected bus, and the
    // docking test expects the embedded window to be used.
    m_item = std::make_unique<StatusItem>(QDBusConnection(QStringLiteral("no bus")));
    m_item->setImage(m_frames[0]);
    m_item->setTitle(QStringLiteral(" ..."));
}

void TestTrayIconWindow::cleanupTestCase()
{
    // The item goes while the application still exists and before the replacement tray is stopped.
    // That tray runs only if the restart test got as far as starting it.
    m_item.reset();
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.terminate();
        m_trayer.waitForFinished(3000);
    }
}

void TestTrayIconWindow::saveScreen(const QString& file, const QRect& area)
{
    // Screenshots are optional: without the variable nothing is grabbed or written.
    const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
    if (!dir.isEmpty())
        QGuiApplication::primaryScreen()->grabWindow(0).copy(area).save(dir + QLatin1Char('/') + file);
}

void TestTrayIconWindow::framesAreSquareAndCentred_data()
{
    QTest::addColumn<bool>("colored");
    QTest::addColumn<int>("side");
    QTest::newRow("coloured, 24") << true << 24;
    QTest::newRow("monochrome, 44") << false << 44;
    QTest::newRow("coloured, 16") << true << 16;
}

void TestTrayIconWindow::framesAreSquareAndCentred()
{
    QFETCH(bool, colored);
    QFETCH(int, side);
    const QIcon icon = IconThemeRenderer::renderFrames(WidgetTheme::pokeball, colored, 0)[3];
    // A dark tray color must select the light mask.
    const QColor mask = TrayIconWindow::maskColorOver(QColor(0x20, 0x20, 0x20));
    QCOMPARE(mask, StatusIconRaster::lightMaskColor());
    const QImage frame = TrayIconWindow::renderFrame(icon, side, mask);
    QCOMPARE(frame.size(), QSize(side, side));
    // the 22 × 18 figure fills the width; equal empty bands above and below it
    const int band = (side - side * 18 / 22) / 2;
    int drawn = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QColor pixel = frame.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            ++drawn;
            // For side 24 the figure is 24 * 18 / 22 = 19 rows high and the band (24 - 19) / 2 =
            // 2, so rows 1 to 22 may be drawn on. The extra row on each side allows for rounding
            // and smoothed edges.
            QVERIFY2(y >= band - 1 && y <= side - band, qPrintable(QStringLiteral("drawn at row %1").arg(y)));
            // Only fully opaque pixels are compared, since the color of a partly transparent one
            // can shift by rounding when alpha is premultiplied.
            if (!colored && pixel.alpha() == 255)
                QCOMPARE(pixel.rgb(), mask.rgb());
        }
    }
    // Guards against an empty frame, which would pass the loop untouched: at side 24 more than 72
    // pixels must be drawn.
    QVERIFY(drawn > side * side / 8);
}

void TestTrayIconWindow::docksAndAnimatesWithoutRepaint()
{
    TrayIconWindow* window = m_item->embeddedIcon();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->isDocked(), 10000);
    QVERIFY(m_item->usesEmbeddedIcon());
    QVERIFY2(!m_item->trayIcon(), "Qt's tray icon stands in beside the window of our own");
    QVERIFY(m_item->isTrayIconVisible());
    auto* icon = static_cast<platform::x11::X11EmbeddedTrayIcon*>(window->platformIcon());
    // held by the tray, at the top right of the screen
    const WindowState state = windowState(icon->nativeWindow());
    QCOMPARE(state.parent, icon->embedderWindow());
    QVERIFY(state.parent != rootWindow());
    // The earlier reading may predate the mapping, so the state is queried again on each try.
    QTRY_VERIFY(state.mapped || windowState(icon->nativeWindow()).mapped);
    QTRY_VERIFY(iconArea().x() > 1800 && iconArea().y() < 40);
    QTRY_VERIFY(icon->iconSize() > 0);
    QCOMPARE(icon->iconSize(), std::min(iconArea().width(), iconArea().height()));

    // a first cycle uploads every frame once
    for (const QIcon& frame : std::as_const(m_frames))
        m_item->setImage(frame);
    QTRY_VERIFY(litPixels(grabArea(iconArea())) > 10);
    // Read only after the icon's pixels are on the screen. The exact number matters less than that
    // it stays the same through the second cycle.
    const qint64 uploaded = icon->uploadedCount();
    QVERIFY(uploaded >= 16);
    saveScreen("shell-tray-window.png", QRect(1920 - 320, 0, 320, 40));

    // the second shows them from the display: no upload, no Qt paint, and the window changes
    PaintCounter paints;
    qApp->installEventFilter(&paints);
    QSet<qint64> seen;
    QImage previous = grabArea(iconArea());
    int changes = 0;
    for (const QIcon& frame : std::as_const(m_frames)) {
        // The trip through QVariant hands over a copy of the icon, which must still count as a
        // frame already uploaded.
        m_item->setImage(QVariant::fromValue(frame).value<QIcon>());
        QImage shown;
        // the grab travels on Qt's connection, the frame on the icon's own: wait for it to land
        for (int i = 0; i < 20; ++i) {
            shown = grabArea(iconArea());
            if (shown != previous)
                break;
            QTest::qWait(10);
        }
        changes += shown != previous ? 1 : 0;
        seen.insert(qHashBits(shown.constBits(), shown.sizeInBytes()));
        previous = shown;
    }
    qApp->removeEventFilter(&paints);
    QCOMPARE(icon->uploadedCount(), uploaded);
    QCOMPARE(paints.paints, 0);
    QVERIFY2(changes >= 14, qPrintable(QStringLiteral("the window changed %1 times in 16 frames").arg(changes)));
    // Changes alone would not prove an animation: flipping between two images gives 16 changes but
    // only 2 different images.
    QVERIFY2(seen.size() >= 12, qPrintable(QStringLiteral("%1 different images in 16 frames").arg(seen.size())));
}

void TestTrayIconWindow::clicksReportTheirScreenPosition()
{
    TrayIconWindow* window = m_item->embeddedIcon();
    QTRY_VERIFY(window->isDocked());
    QSignalSpy pressed(window->platformIcon(), &platform::EmbeddedTrayIcon::pressed);
    int activations = 0;
    connect(m_item.get(), &StatusItem::activated, this, [&](std::optional<QPoint> point) {
        ++activations;
        QVERIFY(!point); // the popover hangs from the icon's place, below it
    });

    // a left click: its point on the screen, and the popover's toggle
    const QPoint left = iconArea().topLeft() + QPoint(3, 4);
    pointer(left, "1");
    QTRY_COMPARE(pressed.size(), 1);
    QCOMPARE(pressed[0][0].value<Qt::MouseButton>(), Qt::LeftButton);
    QCOMPARE(pressed[0][1].toPoint(), left);
    QTRY_COMPARE(activations, 1);

    // a right click opens the menu where it happened
    const QPoint right = iconArea().center();
    pointer(right, "3");
    // The spy keeps the left click, so the right one is its second entry.
    QTRY_COMPARE(pressed.size(), 2);
    QCOMPARE(pressed[1][0].value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(pressed[1][1].toPoint(), right);
    QMenu* menu = m_item->trayMenu();
    QTRY_VERIFY(menu->isVisible());
    // The menu may open to either side of the click. With a menu 200 wide the rectangle reaches
    // from 202 left of the point to 202 right of it, and from 2 above it to just past the menu's
    // height.
    QVERIFY(QRect(right - QPoint(menu->width() + 2, 2), QSize(2 * menu->width() + 4, menu->height() + 4))
                .intersects(menu->geometry()));
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Abrir panel"));
    // Still one: the right click must not toggle the popover as well.
    QCOMPARE(activations, 1);
    saveScreen("shell-tray-window-menu.png", QRect(1920 - 480, 0, 480, 260));
    // An open popup would hold the pointer input that the next test needs.
    menu->hide();
}

void TestTrayIconWindow::toolTipShowsNameAndFigures()
{
    QTRY_VERIFY(m_item->embeddedIcon()->isDocked());
    m_item->setTitle(QStringLiteral(" 23% · 246G"));
    // The pointer may still rest on the icon from an earlier click. Moving it away first makes the
    // next move a real entry, which starts the tool tip.
    pointer(QPoint(600, 600));
    QTest::qWait(100);
    pointer(iconArea().center());
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    // The title's leading space is gone in the tool tip, and the name stands on a line above it.
    QCOMPARE(QToolTip::text(), QStringLiteral("Zel Vora\n23% · 246G"));
    // the open tool tip follows a new title
    m_item->setTitle(QStringLiteral(" 71% · 245G"));
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Zel Vora\n71% · 245G"));
    saveScreen("shell-tray-window-tooltip.png", QRect(1920 - 480, 0, 480, 120));
    // Leaving the icon must close the tool tip, which also keeps it out of later grabs.
    pointer(QPoint(600, 600));
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestTrayIconWindow::monochromeIconStandsOutFromTheTray()
{
    TrayIconWindow* window = m_item->embeddedIcon();
    QTRY_VERIFY(window->isDocked());
    // trayer has no alpha visual: the icon is blended over the tray as the window shows it
    const QColor tray = window->platformIcon()->backgroundColor();
    QVERIFY(tray.isValid());
    m_item->setImage(IconThemeRenderer::renderFrames(WidgetTheme::k8s, false, 0)[2]);
    double farthest = 0;
    // The lambda runs again on each try and starts from zero, so one grab alone must meet the
    // limit. Lightness goes from 0 to 1: over a tray at 0.125 some pixel must be lighter than
    // 0.625.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage shot = grabArea(iconArea());
            farthest = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    farthest = std::max(
                        farthest, double(std::abs(QColor(shot.pixel(x, y)).lightnessF() - tray.lightnessF())));
            return farthest > 0.5;
        }(),
        5000);
    saveScreen("shell-tray-window-monochrome.png", QRect(1920 - 320, 0, 320, 40));
    // Puts a colored frame back for the tests that follow.
    m_item->setImage(m_frames[0]);
}

void TestTrayIconWindow::docksAgainWhenTheTrayRestarts()
{
    TrayIconWindow* window = m_item->embeddedIcon();
    auto* icon = static_cast<platform::x11::X11EmbeddedTrayIcon*>(window->platformIcon());
    QTRY_VERIFY(window->isDocked());
    const pid_t trayer = sessionTrayer();
    if (!trayer)
        QSKIP("the tray of this desktop is not a child of its session script");

    QVERIFY(::kill(trayer, SIGTERM) == 0);
    // The loss must be seen before a new tray starts; otherwise the later wait for docking could
    // be met by the old state.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isDocked(), 5000);
    QTRY_VERIFY(!window->isManagerPresent());
    // handed back to the root by the server, the window must not stay there as a stray window
    QTRY_VERIFY(!windowState(icon->nativeWindow()).mapped);

    // Started as a child of this process, so cleanup can stop it.
    m_trayer.start("trayer",
        { "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24", "--SetDockType", "true",
            "--transparent", "false", "--tint", "0x205020" });
    QVERIFY(m_trayer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(window->isDocked(), 10000);
    // (the new tray may get the old one's window id back: ids are handed out per client slot)
    const WindowState state = windowState(icon->nativeWindow());
    QCOMPARE(state.parent, icon->embedderWindow());
    QVERIFY(state.parent != rootWindow());
    QVERIFY(m_item->usesEmbeddedIcon());
    QTRY_VERIFY(iconArea().x() > 1800 && iconArea().y() < 40);
    // A frame set after docking again must reach the screen, which shows that the window still
    // takes images in the new tray.
    m_item->setImage(m_frames[5]);
    QTRY_VERIFY_WITH_TIMEOUT(litPixels(grabArea(iconArea())) > 10, 5000);
    saveScreen("shell-tray-window-redocked.png", QRect(1920 - 320, 0, 320, 40));
}

// Runs inside a desktop of its own: it clicks, hovers and restarts the tray.
int main(int argc, char** argv)
{
    // Done before QApplication exists, since the application binds to its display when it is
    // constructed. A nonzero result ends the process with that code.
    if (const int failed = reexecInOwnDesktop(argc, argv, "ZV_TRAY_OWN_DESKTOP"))
        return failed;
    QApplication app(argc, argv);
    // Closing a menu or another last window must not end the event loop in the middle of a test.
    app.setQuitOnLastWindowClosed(false);
    TestTrayIconWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestTrayIconWindow.moc"
