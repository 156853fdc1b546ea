// The pure rules of the maintenance actions: the helper listing, the helper and browser rules,
// the freed-memory figure, the banner and the pressure test.
#include "agent/maintenance/MaintenanceRules.h"
#include "agent/telemetry/TelemetryStore.h"

#include <QTest>

#include <cmath>
#include <limits>

// Checks the maintenance rules as plain function calls, with no store, process or desktop behind
// them. Most tests are table-driven: a slot ending in _data fills named columns, and Qt Test then
// runs the slot of the same base name once for each row, reading the columns back with QFETCH. The
// column names and types in both slots must therefore agree. Rows sit on and just beside each
// limit, so a changed comparison or a changed case rule fails under a row name that says which one
// moved. No state passes from one test to another.
class TestMaintenanceRules : public QObject
{
    Q_OBJECT

private slots:
    void nameSets()
    {
        // the macOS helpers stay beside the Linux ones
        QCOMPARE(SAFE_HELPER_NAMES.size(), 6);
        // The size check above and this loop work together: six different names are found in a set
        // of six, so the set holds exactly these and an extra entry fails as surely as a missing
        // one.
        for (const char* name : { "QuickLookUIService", "QuickLookSatellite", "com.apple.quicklook.ThumbnailsAgent",
                 "ThumbnailExtension", "com.macpaw.CleanMyMac-setapp.HealthMonitor", "tumblerd" })
            QVERIFY2(SAFE_HELPER_NAMES.contains(QString::fromLatin1(name)), name);
        // Lists compare element by element, so the order of the browser names is pinned here too,
        // not just their presence.
        QCOMPARE(BROWSER_NAMES, QStringList({ "Microsoft Edge", "Google Chrome", "Chromium", "Firefox", "Brave" }));
    }

    // Two rules meet in these rows. A name from the safe set is ended at any size, even 0 KiB, but
    // must match exactly, so "quicklookuiservice" stays. Any other name must contain "QuickLook"
    // or "thumbnailer" in that very case and use strictly more than 30000 KiB: 30000.0 stays,
    // 30000.5 goes.
    void helperRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("rssKiB");
        QTest::addColumn<bool>("ended");
        QTest::newRow("safe helper, tiny") << "QuickLookUIService" << 1.0 << true;
        QTest::newRow("safe helper, zero") << "com.macpaw.CleanMyMac-setapp.HealthMonitor" << 0.0 << true;
        QTest::newRow("safe helper without QuickLook in its name") << "ThumbnailExtension" << 10.0 << true;
        QTest::newRow("QuickLook at exactly 30000 KiB") << "QuickLookPreview" << 30000.0 << false;
        QTest::newRow("QuickLook just over 30000 KiB") << "QuickLookPreview" << 30000.5 << true;
        QTest::newRow("QuickLook big") << "MyQuickLookThing" << 90000.0 << true;
        QTest::newRow("lower-case quicklook, huge") << "quicklookd" << 900000.0 << false;
        QTest::newRow("mixed-case Quicklook, huge") << "QuicklookX" << 900000.0 << false;
        QTest::newRow("safe name differing in case") << "quicklookuiservice" << 1.0 << false;
        QTest::newRow("unrelated big process") << "firefox" << 900000.0 << false;
        QTest::newRow("XFCE thumbnail service, tiny") << "tumblerd" << 1.0 << true;
        QTest::newRow("thumbnailer over the limit") << "totem-video-thumbnailer" << 30001.0 << true;
        QTest::newRow("thumbnailer at the limit") << "gdk-pixbuf-thumbnailer" << 30000.0 << false;
        QTest::newRow("thumbnailer without a dash, over") << "ffmpegthumbnailer" << 250000.0 << true;
        QTest::newRow("capitalised Thumbnailer, huge") << "MyThumbnailerApp" << 900000.0 << false;
        QTest::newRow("KDE's worker is no thumbnailer by name") << "kioslave5" << 900000.0 << false;
    }
    void helperRule()
    {
        QFETCH(QString, name);
        QFETCH(double, rssKiB);
        QFETCH(bool, ended);
        QCOMPARE(isHelperToEnd(name, rssKiB), ended);
    }

    // Of the nine lines below the header, three survive. The blank line, the pid "abc", the size
    // "lots", the two lines that end before a name and the pid too big for 32 bits are each
    // dropped without stopping the parse. The name is whatever follows the second number, cut to
    // its last path component, so the spaces in "My QuickLook Helper" must be kept while those in
    // "My App.app" vanish with the path.
    void helperListing()
    {
        const QString output
            = QStringLiteral("  PID   RSS COMM\n"
                             "  101  1200 /System/Library/Frameworks/QuickLookUI.framework/QuickLookUIService\n"
                             "\n"
                             "abc  100 /bin/bad-pid\n"
                             "  102  lots /bin/bad-rss\n"
                             "  103 45000.5 /Applications/My App.app/Contents/MacOS/My QuickLook Helper\n"
                             "  104\n"
                             "  105 12\n"
                             "99999999999 5 /bin/too-big-pid\n"
                             "-7 5 odd\n");
        const QList<HelperListingLine> lines = parseHelperListing(output);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].pid, 101);
        QCOMPARE(lines[0].rssKiB, 1200.0);
        QCOMPARE(lines[0].name, QStringLiteral("QuickLookUIService"));
        QCOMPARE(lines[1].pid, 103);
        QCOMPARE(lines[1].rssKiB, 45000.5);
        QCOMPARE(lines[1].name, QStringLiteral("My QuickLook Helper"));
        // The parser takes a negative pid as a valid number. Callers must refuse it before
        // signalling, because kill() reads negative pids as process groups.
        QCOMPARE(lines[2].pid, -7);
        QCOMPARE(lines[2].name, QStringLiteral("odd"));

        QVERIFY(parseHelperListing(QString()).isEmpty());
        QVERIFY(parseHelperListing(QStringLiteral("  PID   RSS COMM\n")).isEmpty());
        // without a header the only line is taken for one
        QVERIFY(parseHelperListing(QStringLiteral("1 2 QuickLookUIService")).isEmpty());
    }

    // An application counts as a browser when its display name contains one of the BROWSER_NAMES
    // in any letter case. The results keep the order of the input and the names as the
    // applications spell them, so "MICROSOFT EDGE Dev" comes back unchanged.
    void browsers_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("browsers");
        QTest::newRow("two of the list") << QStringList { "Google Chrome", "Finder", "Brave Browser" }
                                         << QStringList { "Google Chrome", "Brave Browser" };
        QTest::newRow("case-insensitive substring") << QStringList { "google chrome beta", "MICROSOFT EDGE Dev" }
                                                    << QStringList { "google chrome beta", "MICROSOFT EDGE Dev" };
        QTest::newRow("archivers, players, Dia and Parcellite are no browsers") << QStringList { "Archive Manager",
            "Gestor de archivadores", "VLC media player", "Reproductor multimedia VLC", "Dia", "Parcellite", "Ark" }
                                                                                << QStringList {};
        QTest::newRow("Linux browsers as their entries name them")
            << QStringList { "Brave Web Browser", "Firefox ESR", "Navegador web Chromium", "Chromium Web Browser",
                   "Microsoft Edge" }
            << QStringList { "Brave Web Browser", "Firefox ESR", "Navegador web Chromium", "Chromium Web Browser",
                   "Microsoft Edge" };
        QTest::newRow("nameless apps are skipped")
            << QStringList { "", "Brave Browser" } << QStringList { "Brave Browser" };
        QTest::newRow("one app matching two names counts once")
            << QStringList { "Firefox Brave Bridge" } << QStringList { "Firefox Brave Bridge" };
        QTest::newRow("none") << QStringList { "Files", "Terminal" } << QStringList {};
    }
    void browsers()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, browsers);
        QList<platform::RunningApplication> apps;
        for (const QString& n : names) {
            platform::RunningApplication a;
            a.displayName = n;
            apps << a;
        }
        // The names are gathered into a list rather than a set, so an application returned twice,
        // as "Firefox Brave Bridge" could be for its two matches, would show up as a failure.
        QStringList got;
        for (const auto& a : collectBrowsers(apps))
            got << a.displayName;
        QCOMPARE(got, browsers);
    }

    void banner_data()
    {
        QTest::addColumn<double>("freedMB");
        QTest::addColumn<QStringList>("closed");
        QTest::addColumn<QString>("banner");
        QTest::newRow("25.6 MB and two helpers")
            << 25.6 << QStringList { "2 helper(s)" } << QStringLiteral("⚡ -25 MB RAM · Cerrados: 2 helper(s)");
        QTest::newRow("19.9 MB, nothing closed")
            << 19.9 << QStringList {} << QStringLiteral("⚡ Optimizado · Cachés de QuickLook y DNS liberados");
        // The limit is inclusive. 20/1024 has an exact binary form, so the subtraction and the
        // scaling back lose nothing and the figure arrives as 20, not 19.
        QTest::newRow("exactly 20 MB") << 20.0 << QStringList {}
                                       << QStringLiteral("⚡ -20 MB RAM · Cachés de QuickLook y DNS liberados");
        QTest::newRow("memory grew") << -300.0 << QStringList { "Brave Browser" }
                                     << QStringLiteral("⚡ Optimizado · Cerrados: Brave Browser");
        QTest::newRow("helpers and browsers") << 412.7 << QStringList { "3 helper(s)", "Google Chrome" }
                                              << QStringLiteral("⚡ -412 MB RAM · Cerrados: 3 helper(s), Google Chrome");
    }
    void banner()
    {
        QFETCH(double, freedMB);
        QFETCH(QStringList, closed);
        QFETCH(QString, banner);
        // The starting value is arbitrary, since just the difference counts. For 25.6 MB the
        // second reading is 6 - 0.025 GB, the difference times 1024 is about 25.6, and truncation
        // leaves the 25 shown in the banner.
        const double before = 6.0;
        const double after = before - freedMB / 1024.0;
        QCOMPARE(optimizerBanner(freedMegabytes(before, after), closed), banner);
    }

    void freedFigure()
    {
        // truncation toward zero on both sides
        QCOMPARE(freedMegabytes(1.0, 1.0 - 25.9 / 1024), qint64(25));
        // Rounding down would give -26 here; the conversion has to drop the fraction instead.
        QCOMPARE(freedMegabytes(1.0, 1.0 + 25.9 / 1024), qint64(-25));
        QCOMPARE(freedMegabytes(1.0, 1.0), qint64(0));
        // unreadable figures never give undefined conversions
        QCOMPARE(freedMegabytes(std::nan(""), 1.0), qint64(0));
        QCOMPARE(freedMegabytes(std::numeric_limits<double>::infinity(), 1.0), std::numeric_limits<qint64>::max());
    }

    // Either condition is enough: used/total of at least 0.88, or at least 10 GB of swap. 14.08/16
    // gives exactly the double written as 0.88, because dividing by a power of two adds no
    // rounding, so that row really tests the inclusive limit. 14/16 is 0.875 and 9.99 is below 10,
    // so neither applies.
    void pressure_data()
    {
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("swap");
        QTest::addColumn<bool>("pressure");
        QTest::newRow("ratio exactly 0.88") << 14.08 << 16.0 << 0.0 << true;
        QTest::newRow("ratio 0.875, swap 9.99") << 14.0 << 16.0 << 9.99 << false;
        QTest::newRow("swap exactly 10, low ratio") << 1.0 << 16.0 << 10.0 << true;
        QTest::newRow("full memory") << 16.0 << 16.0 << 0.0 << true;
        // With a total of zero the ratio has no meaning and must not count as full memory,
        // although 5.0/0.0 would be infinite. Swap alone then decides.
        QTest::newRow("no total, 12 GB swap") << 5.0 << 0.0 << 12.0 << true;
        QTest::newRow("no total, 2 GB swap") << 5.0 << 0.0 << 2.0 << false;
        QTest::newRow("idle machine") << 2.0 << 16.0 << 0.0 << false;
    }
    void pressure()
    {
        QFETCH(double, used);
        QFETCH(double, total);
        QFETCH(double, swap);
        QFETCH(bool, pressure);
        SystemSnapshot s;
        s.ramUsedGB = used;
        s.ramTotalGB = total;
        s.swapUsedGB = swap;
        QCOMPARE(memoryUnderPressure(s), pressure);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMaintenanceRules)
#include "TestMaintenanceRules.moc"
