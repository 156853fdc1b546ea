// One real "Liberar RAM" under the X11 test session: two small applications named like browsers
// through their desktop entries, one of them frontmost. Only the other one may be asked to quit.
#include "StoreFixture.h"
#include "X11Fixture.h"

#include "agent/telemetry/TelemetryStore.h"
#include "platform/linux/LinuxCacheCleaner.h"
#include "platform/linux/X11Workspace.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

class TestLiberarRam : public QObject
{
    Q_OBJECT

    // A desktop of this test alone, so windows of tests running beside it cannot take the focus.
    // Its X server and window manager die with the test process, even when that is killed.
    struct PrivateDesktop
    {
        QProcess xvfb, wm;
        // A colon and the number the server printed, for example ":1"; empty until start() has
        // read it.
        QByteArray display;
        QTemporaryDir home;

        // Has to be called before the process is started. The modifier runs in the child between
        // fork and exec, so it keeps to plain system calls; the parent's pid is captured here, in
        // the parent, for the comparison.
        static void endWithThisProcess(QProcess& process)
        {
            process.setChildProcessModifier([parent = ::getpid()] {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                // the test may have gone between fork and prctl
                if (::getppid() != parent)
                    ::_exit(1);
            });
        }

        bool start()
        {
            endWithThisProcess(xvfb);
            endWithThisProcess(wm);
            // -displayfd: the server picks a free display and names it once it accepts clients
            QStringList args { "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp" };
            xvfb.start("Xvfb", args);
            if (!xvfb.waitForReadyRead(10000))
                return false;
            display = ":" + xvfb.readAllStandardOutput().trimmed();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", QString::fromLatin1(display));
            env.insert("HOME", home.path());
            wm.setProcessEnvironment(env);
            wm.start("openbox", {});
            return wm.waitForStarted(5000);
        }
        // openbox has the screen (_NET_SUPPORTING_WM_CHECK) some ms before it has taken over the
        // windows already there and publishes its client list; a window mapped in between stays
        // unmapped and unmanaged for good, so the applications start only once the list is there.
        bool waitUntilManaging()
        {
            xcb_connection_t* conn = xcb_connect(display.constData(), nullptr);
            const auto done = qScopeGuard([conn] { xcb_disconnect(conn); });
            if (xcb_connection_has_error(conn))
                return false;
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
            const char name[] = "_NET_CLIENT_LIST";
            xcb_intern_atom_reply_t* atom
                = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, sizeof(name) - 1, name), nullptr);
            if (!atom)
                return false;
            const xcb_atom_t clientList = atom->atom;
            std::free(atom);
            const auto published = [&] {
                xcb_get_property_reply_t* reply = xcb_get_property_reply(
                    conn, xcb_get_property(conn, 0, root, clientList, XCB_ATOM_WINDOW, 0, 0), nullptr);
                const bool there = reply && reply->type == XCB_ATOM_WINDOW;
                std::free(reply);
                return there;
            };
            QDeadlineTimer deadline(10000);
            while (!published()) {
                if (deadline.hasExpired() || wm.state() != QProcess::Running || xcb_connection_has_error(conn))
                    return false;
                QTest::qWait(20);
            }
            return true;
        }
        QProcessEnvironment environment() const
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("DISPLAY", QString::fromLatin1(display));
            return env;
        }
        void screenshot(const QString& name) const
        {
            const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS");
            if (!dir.isEmpty())
                QProcess::execute("import",
                    { "-display", QString::fromLatin1(display), "-window", "root", dir + QLatin1Char('/') + name });
        }
        ~PrivateDesktop()
        {
            wm.kill();
            wm.waitForFinished(3000);
            xvfb.terminate();
            xvfb.waitForFinished(3000);
        }
    };

    static QString frontOf(platform::X11Workspace& ws) { return ws.frontmostApplicationName(); }
    // Queries the workspace afresh on each call, which lets the polling macros see windows appear.
    static QStringList namesOf(platform::X11Workspace& ws)
    {
        QStringList names;
        for (const auto& app : ws.runningApplications())
            names << app.displayName;
        return names;
    }

private slots:
    void onlyTheBackgroundBrowserIsAskedToQuit()
    {
        writeDesktopEntry("zv-brave-browser", "Name=Brave Browser\nStartupWMClass=ZvBrave\nExec=zv-brave\n");
        writeDesktopEntry("zv-google-chrome", "Name=Google Chrome\nStartupWMClass=ZvChrome\nExec=zv-chrome\n");
        // a preview the optimiser is expected to drop
        const QString thumbs = qEnvironmentVariable("XDG_CACHE_HOME") + "/thumbnails/normal";
        QDir().mkpath(thumbs);
        QFile(thumbs + "/preview.png").open(QIODevice::WriteOnly);

        PrivateDesktop desktop;
        if (!desktop.start())
            QSKIP("Xvfb or openbox could not be started");
        QVERIFY2(desktop.waitUntilManaging(), "openbox did not take over the screen");
        const QString app = QCoreApplication::applicationDirPath() + "/zv_test_window";
        QProcess brave, chrome;
        brave.setProcessEnvironment(desktop.environment());
        chrome.setProcessEnvironment(desktop.environment());
        brave.start(app, { "ZvBrave", "Brave Browser (prueba)" });
        QVERIFY(brave.waitForReadyRead(10000));
        chrome.start(app, { "ZvChrome", "Google Chrome (prueba)", "--activate" });
        QVERIFY(chrome.waitForReadyRead(10000));

        auto workspace = std::make_shared<platform::X11Workspace>(desktop.display);
        QVERIFY(workspace->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(
            namesOf(*workspace).contains("Brave Browser") && namesOf(*workspace).contains("Google Chrome"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(frontOf(*workspace), QStringLiteral("Google Chrome"), 10000);
        desktop.screenshot("liberar-ram-before.png");

        // the real desktop of this test; the machine's processes and tools are fakes, so nothing
        // but the two applications started here is asked to end and no tool runs. The preview
        // cache is this test's own, and no resolver runs in its runtime folder.
        QTemporaryDir settingsDir;
        StoreServices services = fakeStoreServices(settingsDir.filePath("settings.ini"));
        services.workspace = workspace;
        services.cacheCleaner = std::make_shared<platform::LinuxCacheCleaner>(
            qEnvironmentVariable("XDG_CACHE_HOME"), settingsDir.filePath("no-resolved"));
        TelemetryStore store(services);

        store.optimizeMemoryNow(false);
        QTRY_VERIFY_WITH_TIMEOUT(store.statusBanner().has_value(), 15000);
        const QString banner = *store.statusBanner();
        qInfo().noquote() << "banner:" << banner;
        if (const QString dir = qEnvironmentVariable("ZV_TEST_ARTIFACTS"); !dir.isEmpty()) {
            QFile out(dir + "/liberar-ram-banner.txt");
            if (out.open(QIODevice::WriteOnly))
                out.write(banner.toUtf8() + '\n');
        }
        QVERIFY2(banner.startsWith(QStringLiteral("⚡ ")), qPrintable(banner));
        QVERIFY2(banner.endsWith(QStringLiteral("Brave Browser")), qPrintable(banner));
        QVERIFY2(!banner.contains(QStringLiteral("Google Chrome")), qPrintable(banner));

        // Brave's window got the close request and the application ended; Chrome carries on
        if (brave.state() != QProcess::NotRunning)
            brave.waitForFinished(10000);
        QCOMPARE(brave.state(), QProcess::NotRunning);
        QVERIFY(brave.readAllStandardOutput().contains("closeEvent"));
        QCOMPARE(brave.exitCode(), 0);
        QVERIFY(!QFile::exists(thumbs + "/preview.png"));
        QTest::qWait(500);
        desktop.screenshot("liberar-ram-after.png");
        QCOMPARE(chrome.state(), QProcess::Running);
        QVERIFY(!chrome.readAllStandardOutput().contains("closeEvent"));
        QVERIFY(namesOf(*workspace).contains("Google Chrome"));
        chrome.kill();
        chrome.waitForFinished(5000);
    }
};

// Creates a full QApplication, so the test process itself needs a display besides the private one
// it starts.
QTEST_MAIN(TestLiberarRam)
#include "TestLiberarRam.moc"
