// The X11 workspace against a real X server with a window manager: what it lists for a window
// of this process, its names from desktop entries, and closing through _NET_CLOSE_WINDOW.
#include "X11Fixture.h"

#include "platform/linux/DesktopEntries.h"
#include "platform/linux/X11Workspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <unistd.h>

namespace {

class ClosingWindow : public QWidget
{
public:
    int closeEvents = 0;

protected:
    // Accepting hides the window but does not destroy it, so the tests can still read the counter
    // of their stack objects afterwards.
    void closeEvent(QCloseEvent* event) override
    {
        ++closeEvents;
        event->accept();
    }
};

// Gives the window its WM_CLASS: two strings in a row, each ended by a NUL, so zvplain and ZvPlain
// make 16 bytes. Call it before show(), so that the window manager finds the class when the window
// is mapped.
void setWmClass(QWidget& w, const QByteArray& instance, const QByteArray& cls)
{
    // Forces the native window into being, as the property needs a window to be set on.
    w.winId();
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(x11);
    const QByteArray value = instance + '\0' + cls + '\0';
    xcb_icccm_set_wm_class(x11->connection(), xcb_window_t(w.winId()), uint32_t(value.size()), value.constData());
}

// Finds this test process in the workspace's list by its pid. The result is empty while none of
// our windows is listed, so tests poll it both for a window to appear and for it to go.
std::optional<platform::RunningApplication> ownApplication(platform::X11Workspace& ws)
{
    for (const auto& app : ws.runningApplications()) {
        if (app.pid == ::getpid())
            return app;
    }
    return std::nullopt;
}

} // namespace

class TestX11Workspace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here skips the whole class, not just this slot.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the X11 test session");
        // One entry for each way to find a name: by StartupWMClass, by file id, and by the program
        // in Exec. The last one names this test's own executable behind env FOO=1.
        writeDesktopEntry("zv-viewer",
            "Name=Visor de prueba\nName[de]=Testbetrachter\nStartupWMClass=ZvViewer\n"
            "Exec=zv-viewer %U\n");
        writeDesktopEntry("zv-notes", "Name=Notas de prueba\nExec=zv-notes-bin\n");
        writeDesktopEntry("zv-exec",
            QByteArray("Name=Prueba por Exec\nExec=env FOO=1 ") + QCoreApplication::applicationFilePath().toUtf8()
                + " --flag\n");
    }

    void namesAndActiveFlag_data()
    {
        QTest::addColumn<QByteArray>("instance");
        QTest::addColumn<QByteArray>("cls");
        QTest::addColumn<QString>("name");
        QTest::newRow("StartupWMClass") << QByteArray("zvviewer") << QByteArray("ZvViewer") << "Visor de prueba";
        QTest::newRow("desktop file id") << QByteArray("zv-notes") << QByteArray("Zv-notes") << "Notas de prueba";
        QTest::newRow("command line against Exec")
            << QByteArray("nothing") << QByteArray("Nothing") << "Prueba por Exec";
    }
    void namesAndActiveFlag()
    {
        QFETCH(QByteArray, instance);
        QFETCH(QByteArray, cls);
        QFETCH(QString, name);
        platform::X11Workspace ws;
        QVERIFY(ws.isConnected());

        ClosingWindow w;
        w.resize(200, 100);
        setWmClass(w, instance, cls);
        w.show();
        w.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(ownApplication(ws).has_value(), 5000);
        // Being listed and being active come about at different moments, so each is polled for on
        // its own.
        QTRY_VERIFY_WITH_TIMEOUT(ownApplication(ws)->active, 5000);
        const auto app = *ownApplication(ws);
        QCOMPARE(app.displayName, name);
        QCOMPARE(app.handle.toList().size(), 1);
        QCOMPARE(ws.frontmostApplicationName(), name);
        saveScreen(
            QStringLiteral("x11-workspace-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
        // Waits until the window is off the list, or the next row could find this one under its
        // old name.
        w.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!ownApplication(ws).has_value(), 5000);
    }

    // Relies on slots running in declaration order: it replaces the zv-exec entry that
    // namesAndActiveFlag needs, so it has to come later.
    void unnamedFallsBackToWmClass()
    {
        // a second process window of ours: nothing matches, so the class names it
        writeDesktopEntry("zv-exec", "Name=Prueba por Exec\nExec=something-else\n");
        platform::X11Workspace ws;
        ClosingWindow w;
        setWmClass(w, "zvplain", "ZvPlain");
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(ownApplication(ws).has_value(), 5000);
        QCOMPARE(ownApplication(ws)->displayName, QStringLiteral("ZvPlain"));
    }

    void closeThroughTheWindowManager_data()
    {
        QTest::addColumn<bool>("byProcess");
        QTest::newRow("requestQuit") << false;
        QTest::newRow("quitApplicationOfProcess") << true;
    }
    void closeThroughTheWindowManager()
    {
        QFETCH(bool, byProcess);
        platform::X11Workspace ws;
        ClosingWindow a;
        ClosingWindow b;
        setWmClass(a, "zvviewer", "ZvViewer");
        setWmClass(b, "zvviewer", "ZvViewer");
        a.show();
        b.show();
        // Two windows of one process make one application with two handles. Asking it to quit
        // before both are listed could leave one window open.
        QTRY_VERIFY_WITH_TIMEOUT(ownApplication(ws) && ownApplication(ws)->handle.toList().size() == 2, 5000);
        const bool sent = byProcess ? ws.quitApplicationOfProcess(::getpid()) : ws.requestQuit(*ownApplication(ws));
        QVERIFY(sent);
        // True from the call only says that the requests went out; the counters show that both
        // windows got theirs.
        QTRY_COMPARE_WITH_TIMEOUT(a.closeEvents, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(b.closeEvents, 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!a.isVisible() && !b.isVisible(), 5000);
        // nothing left to ask
        QTRY_VERIFY_WITH_TIMEOUT(!ownApplication(ws).has_value(), 5000);
        QVERIFY(!ws.quitApplicationOfProcess(::getpid()));
    }

    void otherProcessesAreUntouched()
    {
        platform::X11Workspace ws;
        ClosingWindow w;
        setWmClass(w, "zvviewer", "ZvViewer");
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(ownApplication(ws).has_value(), 5000);
        QVERIFY(!ws.quitApplicationOfProcess(::getpid() + 100000));
        QVERIFY(!ws.quitApplicationOfProcess(0));
        // An event that must not come cannot be polled for, so the event loop runs for 300 ms to
        // give a stray one time to arrive.
        QTest::qWait(300);
        QCOMPARE(w.closeEvents, 0);
    }
};

QTEST_MAIN(TestX11Workspace)
#include "TestX11Workspace.moc"
