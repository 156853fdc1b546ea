// One real "Liberar RAM" under the X11 test session: two small applications named like browsers
// through their desktop entries, one of them frontmost. Only the other one may be asked to quit.
#include "X11Fixture.h"

#include "agent/telemetry/TelemetryStore.h"
#include "platform/linux/X11Workspace.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestLiberarRam : public QObject
{
    Q_OBJECT

    static QString frontOf(platform::X11Workspace& ws) { return ws.frontmostApplicationName(); }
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
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the X11 test session");
        writeDesktopEntry("zv-brave-browser", "Name=Brave Browser\nStartupWMClass=ZvBrave\nExec=zv-brave\n");
        writeDesktopEntry("zv-google-chrome", "Name=Google Chrome\nStartupWMClass=ZvChrome\nExec=zv-chrome\n");
        // a preview the optimiser is expected to drop
        const QString thumbs = qEnvironmentVariable("XDG_CACHE_HOME") + "/thumbnails/normal";
        QDir().mkpath(thumbs);
        QFile(thumbs + "/preview.png").open(QIODevice::WriteOnly);

        const QString app = QCoreApplication::applicationDirPath() + "/zv_test_window";
        QProcess brave, chrome;
        brave.start(app, { "ZvBrave", "Brave Browser (prueba)" });
        QVERIFY(brave.waitForReadyRead(10000));
        chrome.start(app, { "ZvChrome", "Google Chrome (prueba)", "--activate" });
        QVERIFY(chrome.waitForReadyRead(10000));

        auto workspace = std::make_shared<platform::X11Workspace>();
        QVERIFY(workspace->isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(*workspace).contains("Brave Browser")
                                     && namesOf(*workspace).contains("Google Chrome"),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(frontOf(*workspace), QStringLiteral("Google Chrome"), 10000);
        saveScreen("liberar-ram-before.png");

        QTemporaryDir settingsDir;
        StoreServices services;
        services.workspace = workspace;
        const QString file = settingsDir.filePath("settings.ini");
        services.settings = [file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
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
        saveScreen("liberar-ram-after.png");
        QCOMPARE(chrome.state(), QProcess::Running);
        QVERIFY(!chrome.readAllStandardOutput().contains("closeEvent"));
        QVERIFY(namesOf(*workspace).contains("Google Chrome"));
        chrome.kill();
        chrome.waitForFinished(5000);
    }
};

QTEST_MAIN(TestLiberarRam)
#include "TestLiberarRam.moc"
