#include "AppDelegate.h"
#include "OwnDesktop.h"
#include "Popover.h"
#include "PopoverPlacement.h"
#include "ShellFakes.h"
#include "StatusItem.h"

#include "platform/linux/X11PanelGeometry.h"
#include "platform/linux/X11WindowHints.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* x11()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char* name)
{
    auto* reply = xcb_intern_atom_reply(x11(), xcb_intern_atom(x11(), 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// A panel as desktop panels make theirs: a dock window, mapped, that reserves a strip of the
// screen (_NET_WM_STRUT_PARTIAL), painted in a flat colour.
class DockWindow
{
public:
    DockWindow(const QRect& frame, const QList<quint32>& strutPartial, quint32 colour)
    {
        xcb_connection_t* c = x11();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_window = xcb_generate_id(c);
        const uint32_t values[] = { colour };
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(frame.x()), int16_t(frame.y()),
            uint16_t(frame.width()), uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
            XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(
            c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
            uint32_t(strutPartial.size()), strutPartial.constData());
        // where it asked to be, also under a window manager that would place it
        xcb_size_hints_t hints {};
        hints.flags = 1 | 2 | 4 | 8; // USPosition, USSize, PPosition, PSize
        hints.x = frame.x();
        hints.y = frame.y();
        hints.width = frame.width();
        hints.height = frame.height();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
            sizeof(hints) / 4, &hints);
        xcb_map_window(c, m_window);
        xcb_flush(c);
    }
    ~DockWindow()
    {
        xcb_destroy_window(x11(), m_window);
        xcb_flush(x11());
    }

private:
    xcb_window_t m_window = 0;
};

} // namespace

// The popover beside real dock windows that reserve their strips, on two monitors side by side
// (the display's 1920 × 1080 screen seen as two of 960), with the panel on either and at the top
// and the bottom: never over a panel, never on the other monitor, wherever the host's point says.
class TestPanelPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void popoverBesideThePanelOnEitherMonitor_data();
    void popoverBesideThePanelOnEitherMonitor();

private:
    QTemporaryDir m_dir;
};

void TestPanelPlacement::initTestCase()
{
    QVERIFY2(platform::x11::isAvailable(), "needs the X11 test session");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
    // 1920 × 1080 display pixels, or 3840 × 2160 for the 2× run (QT_SCALE_FACTOR)
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int width = qRound(screen->geometry().width() * screen->devicePixelRatio());
    QVERIFY(width == 1920 || width == 3840);
}

void TestPanelPlacement::popoverBesideThePanelOnEitherMonitor_data()
{
    QTest::addColumn<QRect>("panel");
    QTest::addColumn<QList<quint32>>("strut");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("hostPoint");
    QTest::addColumn<QRect>("monitor");

    const QRect left(0, 0, 960, 1080);
    const QRect right(960, 0, 960, 1080);
    const QList<quint32> topRight { 0, 0, 30, 0, 0, 0, 0, 0, 960, 1919, 0, 0 };
    const QList<quint32> bottomLeft { 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 959 };
    const QList<quint32> topLeft { 0, 0, 30, 0, 0, 0, 0, 0, 0, 959, 0, 0 };
    const QList<quint32> bottomRight { 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 960, 1919 };
    QTest::newRow("top panel on the right monitor, the icon at its end")
        << QRect(960, 0, 960, 30) << topRight << QPoint(1900, 15) << QPoint(1900, 15) << right;
    QTest::newRow("bottom panel on the left monitor")
        << QRect(0, 1050, 960, 30) << bottomLeft << QPoint(900, 1065) << QPoint(900, 1065) << left;
    QTest::newRow("top panel on the left monitor, the icon by the other monitor")
        << QRect(0, 0, 960, 30) << topLeft << QPoint(950, 15) << QPoint(950, 15) << left;
    QTest::newRow("bottom panel on the right monitor, at its left end")
        << QRect(960, 1050, 960, 30) << bottomRight << QPoint(970, 1065) << QPoint(970, 1065) << right;
    // the hosts whose points are not where the icon is
    QTest::newRow("MATE's Activate(0, 25) under the right monitor's top panel")
        << QRect(960, 0, 960, 30) << topRight << QPoint(1800, 15) << QPoint(0, 25) << right;
    QTest::newRow("a scaled panel's half-size point")
        << QRect(960, 0, 960, 30) << topRight << QPoint(1800, 15) << QPoint(900, 7) << right;
    QTest::newRow("waybar's icon-relative Activate(10, 15) on the bottom panel")
        << QRect(0, 1050, 960, 30) << bottomLeft << QPoint(500, 1065) << QPoint(10, 15) << left;
}

void TestPanelPlacement::popoverBesideThePanelOnEitherMonitor()
{
    QFETCH(QRect, panel);
    QFETCH(QList<quint32>, strut);
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, hostPoint);
    QFETCH(QRect, monitor);
    // the rows are for 1920 × 1080: a larger display has all of it larger
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    const int k = qRound(QGuiApplication::primaryScreen()->geometry().width() * scale) / 1920;
    const auto larger = [k](const QRect& rect) { return QRect(rect.topLeft() * k, rect.size() * k); };
    panel = larger(panel);
    monitor = larger(monitor);
    pointer *= k;
    hostPoint *= k;
    // the strut's widths and spans (an end is the last pixel)
    for (qsizetype i = 0; i < strut.size(); ++i)
        strut[i] = i >= 4 && (i % 2) == 1 && strut[i] != 0 ? (strut[i] + 1) * k - 1 : strut[i] * k;

    DockWindow dock(panel, strut, 0xD8DEE9);
    // the window manager has it mapped where it asked
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto found = platform::x11::readPanelGeometry();
            return found
                && std::any_of(found->docks.cbegin(), found->docks.cend(),
                    [&](const platform::x11::DockWindow& window) { return window.frame == panel; });
        }(),
        5000);

    ShellServices services = testServices(std::make_shared<platform::FakeWorkspace>(),
        std::make_shared<RecordedViews>(), m_dir.filePath(QStringLiteral("s.ini")));
    services.bus = QDBusConnection(QStringLiteral("no bus"));
    // the real panels and pointer, on two monitors of 960 (two halves of the one screen Qt
    // knows, scaled as it scales that screen)
    const auto logical = [scale](const QRect& native) {
        return QRect(QPoint(qRound(native.x() / scale), qRound(native.y() / scale)),
            QSize(qRound(native.width() / scale), qRound(native.height() / scale)));
    };
    services.desktop = [logical, k] {
        PopoverPlacement::Desktop desktop = AppDelegate::desktopNow();
        const QRect left(0, 0, 960 * k, 1080 * k);
        const QRect right(960 * k, 0, 960 * k, 1080 * k);
        desktop.monitors = { { left, logical(left), true }, { right, logical(right), false } };
        return desktop;
    };
    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();

    QProcess::execute("xdotool", { "mousemove", QString::number(pointer.x()), QString::number(pointer.y()) });
    QTRY_VERIFY((QCursor::pos() - logical(QRect(pointer, QSize(1, 1))).topLeft()).manhattanLength() <= 2);
    emit delegate.statusItem()->activated(hostPoint);
    Popover* popover = delegate.popover();
    QTRY_VERIFY(popover->isShown());
    QTest::qWait(200);
    // in display pixels
    const QRect shown = popover->geometry();
    const QRect placed(QPoint(qRound(shown.x() * scale), qRound(shown.y() * scale)),
        QSize(qRound(shown.width() * scale), qRound(shown.height() * scale)));
    QVERIFY2(monitor.contains(placed), "off its monitor");
    QVERIFY2(!placed.intersects(panel), "over the panel");
    // beside the icon: hanging from the panel's edge, the icon's end of the panel
    const int gap = panel.top() == 0 ? placed.top() - panel.bottom() : panel.top() - placed.bottom();
    QVERIFY2(gap >= 1 && gap <= (Popover::anchorGap + 2) * scale + 1,
        qPrintable(QStringLiteral("%1 px from the panel").arg(gap)));
    QVERIFY(std::abs(placed.center().x() - pointer.x()) <= placed.width() / 2 + 2
        || std::abs(placed.left() - monitor.left()) <= 2 || std::abs(placed.right() - monitor.right()) <= 2);
    if (const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS"); !dir.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag()).toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
        const QString scaled = scale == 1.0 ? QString() : QStringLiteral("-%1x").arg(scale);
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            dir + QStringLiteral("/placement") + scaled + QLatin1Char('-') + name + ".png");
    }
    delegate.closePopover();
}

// Runs inside a desktop of its own: its dock windows and pointer are nobody else's.
int main(int argc, char** argv)
{
    if (const int failed = reexecInOwnDesktop(argc, argv, "ZV_PANEL_PLACEMENT_OWN_DESKTOP"))
        return failed;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestPanelPlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestPanelPlacement.moc"
