// Desktop entries on their own, and the workspace without an X server.
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/X11Workspace.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

// Feeds entry texts straight to the parser and whole folders to the loader, then builds the
// workspace with no server to talk to. The locale is passed as an argument, so a row can name any
// language whatever the machine uses.
class TestWorkspaceOffline : public QObject
{
    Q_OBJECT

private slots:
    void parseEntry_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("programs");
        // %U is a placeholder for URLs, not part of the program: /usr/bin/brave-browser-stable %U
        // has to come out as brave-browser-stable, without folder or arguments.
        QTest::newRow("plain") << QByteArray(
            "[Desktop Entry]\nType=Application\nName=Brave Browser\nExec=/usr/bin/brave-browser-stable %U\n")
                               << "C"
                               << "Brave Browser" << QStringList { "brave-browser-stable" };
        // There is no Name[es_ES] here, so es_ES has to fall back to Name[es] and not to the bare
        // Name.
        QTest::newRow("localised by language")
            << QByteArray("[Desktop Entry]\nType=Application\nName=Files\nName[es]=Archivos\nExec=nautilus\n")
            << "es_ES"
            << "Archivos" << QStringList { "nautilus" };
        QTest::newRow("country beats language") << QByteArray(
            "[Desktop Entry]\nType=Application\nName=Color\nName[en]=Colour\nName[en_US]=Color US\nExec=c\n")
                                                << "en_US"
                                                << "Color US" << QStringList { "c" };
        // The program is not the first word of Exec: env and A=1 are skipped, the quotes keep the
        // space in /opt/my app/run, and only its last part, run, is kept. TryExec adds a second
        // program after the one from Exec.
        QTest::newRow("quoted program with spaces and env") << QByteArray(
            "[Desktop Entry]\nType=Application\nName=X\nExec=env A=1 \"/opt/my app/run\" --x\nTryExec=/opt/bin/tryme\n")
                                                            << "C"
                                                            << "X" << QStringList { "run", "tryme" };
        // The action group comes first with a Name of its own, so a parser that ignored group
        // headers could pick up New Window.
        QTest::newRow("keys of other groups are ignored") << QByteArray(
            "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nName=Real\nType=Application\nExec=real\n")
                                                          << "C"
                                                          << "Real" << QStringList { "real" };
    }
    void parseEntry()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QFETCH(QStringList, programs);
        const auto entry = platform::DesktopEntries::parse("id", text, locale);
        QVERIFY(entry);
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->programs, programs);
    }

    void notApplications()
    {
        QVERIFY(!platform::DesktopEntries::parse("l", "[Desktop Entry]\nType=Link\nName=L\nURL=x\n", "C"));
        QVERIFY(!platform::DesktopEntries::parse("h", "[Desktop Entry]\nType=Application\nName=H\nHidden=true\n", "C"));
        QVERIFY(!platform::DesktopEntries::parse("n", "[Desktop Entry]\nType=Application\nExec=x\n", "C"));
        // The explicit length is needed because the bytes begin with a NUL; built from the bare
        // literal, the array would be empty.
        QVERIFY(!platform::DesktopEntries::parse("b", QByteArray("\0\xff\xfe garbage", 10), "C"));
    }

    void earlierFolderWins()
    {
        QTemporaryDir a, b;
        QDir().mkpath(a.filePath("vendor"));
        const auto write = [](const QString& path, const QByteArray& text) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write(a.filePath("vendor/app.desktop"), "[Desktop Entry]\nType=Application\nName=User copy\nExec=app\n");
        QDir().mkpath(b.filePath("vendor"));
        write(b.filePath("vendor/app.desktop"), "[Desktop Entry]\nType=Application\nName=System copy\nExec=app\n");
        const auto entries = platform::DesktopEntries::load({ a.path(), b.path() }, "C");
        QCOMPARE(entries.entries().size(), 1);
        // The subfolder becomes part of the id: vendor/app.desktop gives vendor-app. Both folders
        // yield the same id, so just the entry of the first one remains.
        QCOMPARE(entries.entries().first().id, QStringLiteral("vendor-app"));
        // Found by the file name of the command's first word: neither x nor y is known, but
        // /usr/bin/app ends in app, the program in Exec.
        QCOMPARE(entries.nameFor("x", "y", { "/usr/bin/app", "--flag" }), std::optional<QString>("User copy"));
        QCOMPARE(entries.nameFor("vendor-app", "Q", {}), std::optional<QString>("User copy"));
        QCOMPARE(entries.nameFor("x", "y", { "/usr/bin/other" }), std::nullopt);
    }

    void withoutX11()
    {
        // Cleared before the workspace is constructed, so it has no display to pick up by default.
        qunsetenv("DISPLAY");
        platform::X11Workspace ws;
        QVERIFY(!ws.isConnected());
        QCOMPARE(ws.frontmostApplicationName(), QString());
        QVERIFY(ws.runningApplications().isEmpty());
        platform::RunningApplication app;
        app.pid = 1;
        // A made-up window id: without a connection requestQuit has to answer false even for an
        // application that is filled in.
        app.handle = QVariantList { 42u };
        QVERIFY(!ws.requestQuit(app));
        QVERIFY(!ws.quitApplicationOfProcess(1));

        // a display that does not exist is no desktop either
        platform::X11Workspace unreachable(":9999");
        QVERIFY(!unreachable.isConnected());
        QVERIFY(unreachable.runningApplications().isEmpty());
    }
};

QTEST_MAIN(TestWorkspaceOffline)
#include "TestWorkspaceOffline.moc"
