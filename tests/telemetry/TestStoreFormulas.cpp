/*
 * Checks the functions that turn raw readings into the texts, percentages and process rows of a
 * snapshot. In the table-driven tests a _data slot adds named rows, and the slot of the same name
 * runs once per row, calls a formula and compares the result. Process samples are built by
 * process() or parsed from ps text; groupProcessRows merges them into rows, and topRows picks the
 * leaders from such rows. The locale test changes process-wide state and puts it back before
 * comparing.
 */
#include "TestStoreFormulas.h"

#include "StoreFormulas.h"
#include "TelemetryStore.h"

#include <QLocale>
#include <QTest>

#include <clocale>
#include <limits>

using platform::CpuTicks;
using platform::ProcessSample;

namespace {

// Members not set here keep their defaults. A sample without appName and appPath has only its
// command to be named and grouped by.
ProcessSample process(qint32 pid, double cpu, double rssKiB, const QString& command,
    std::optional<QString> appName = std::nullopt, std::optional<QString> appPath = std::nullopt)
{
    ProcessSample s;
    s.pid = pid;
    s.cpu = cpu;
    s.rssKiB = rssKiB;
    s.command = command;
    s.appName = std::move(appName);
    s.appPath = std::move(appPath);
    return s;
}

const QString fooMain = QStringLiteral("/Applications/Foo.app/Contents/MacOS/Foo");
const QString fooHelper
    = QStringLiteral("/Applications/Foo.app/Contents/Frameworks/Foo Helper.app/Contents/MacOS/Foo Helper");

} // namespace

void TestStoreFormulas::loadAverageIgnoresLocale()
{
    // A default-constructed QLocale copies the current default, which makes it the value to
    // restore later.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale returns null when this locale is not installed. The C library's setting is then
    // unchanged, and only the Qt half of the check has an effect.
    const char* cLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const double values[3] = { 1.5, 2.25, 3 };
    const QString text = loadAverageText(values);
    const QString title = statusTitle(23.4, 245.6);
    // Both locales go back before the comparisons, because a failing QCOMPARE returns at once and
    // would leave German number formats to later tests.
    QLocale::setDefault(previous);
    if (cLocale)
        std::setlocale(LC_NUMERIC, "C");
    QCOMPARE(text, QStringLiteral("1.50 · 2.25 · 3.00"));
    QCOMPARE(text.toUtf8(), QByteArray("1.50 \xC2\xB7 2.25 \xC2\xB7 3.00"));
    QCOMPARE(title, QStringLiteral(" 23% · 246G"));
}

void TestStoreFormulas::uptime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("59 s") << 59.0 << "0m";
    // 2579.9 seconds hold 42 whole minutes; the remaining 59.9 seconds are dropped, not rounded
    // up.
    QTest::newRow("42 min") << 42 * 60 + 59.9 << "42m";
    QTest::newRow("one hour") << 3600.0 << "1h 0m";
    QTest::newRow("a second short of a day") << 86399.0 << "23h 59m";
    QTest::newRow("a day") << 86400.0 << "1d 0h";
    // This is 86400 + 3600 + 60 + 1 seconds. From one day on, only days and hours are shown, so
    // the minute disappears.
    QTest::newRow("a day, an hour, a minute, a second") << 90061.0 << "1d 1h";
    QTest::newRow("fraction truncated") << 3599.99 << "59m";
    QTest::newRow("400 days") << 400 * 86400.0 + 5 * 3600 << "400d 5h";
    QTest::newRow("negative") << -5.0 << "0m";
    // Converting a NaN to an integer type is undefined in C++, so this row pins a defined result
    // for it, the same as for a negative time.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0m";
}

void TestStoreFormulas::uptime()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(uptimeText(seconds), expected);
}

void TestStoreFormulas::title_data()
{
    QTest::addColumn<double>("cpu");
    QTest::addColumn<double>("disk");
    QTest::addColumn<QString>("expected");
    // 23.4 rounds down and 245.6 rounds up. The leading blank belongs to the title.
    QTest::newRow("rounded both") << 23.4 << 245.6 << " 23% · 246G";
    QTest::newRow("idle, full disk") << 0.0 << 0.0 << " 0% · 0G";
    QTest::newRow("all busy") << 100.0 << 1.49 << " 100% · 1G";
}

void TestStoreFormulas::title()
{
    QFETCH(double, cpu);
    QFETCH(double, disk);
    QFETCH(QString, expected);
    QCOMPARE(statusTitle(cpu, disk), expected);
}

// The expected share is busy time over all time between two readings, with user, system and nice
// counted as busy. The first row advances by 10, 5, 75 and 10, so 25 of 100 ticks are busy.
void TestStoreFormulas::cpuLoad_data()
{
    QTest::addColumn<CpuTicks>("previous");
    QTest::addColumn<CpuTicks>("current");
    QTest::addColumn<double>("expected");
    // user, system, idle, nice
    QTest::newRow("quarter busy") << CpuTicks { 100, 100, 100, 100 } << CpuTicks { 110, 105, 175, 110 } << 25.0;
    // The total difference is 0, which leaves nothing to divide by; the agreed answer is an idle
    // processor.
    QTest::newRow("no time passed") << CpuTicks { 5, 5, 5, 5 } << CpuTicks { 5, 5, 5, 5 } << 0.0;
    QTest::newRow("all busy") << CpuTicks { 0, 0, 0, 0 } << CpuTicks { 30, 20, 0, 50 } << 100.0;
    // a counter that went backwards (idle here) must not push the result out of 0..100
    QTest::newRow("idle went backwards") << CpuTicks { 0, 0, 1000, 0 } << CpuTicks { 10, 0, 10, 0 } << 100.0;
    // user falls by 990 while idle grows by 30. A signed quotient would be -990 / -960, about 103
    // %; counting the falling counter as no progress gives 0 of 30.
    QTest::newRow("busy went backwards") << CpuTicks { 1000, 0, 0, 0 } << CpuTicks { 10, 0, 30, 0 } << 0.0;
    // The differences are 50 and 150, so 50 of 200 ticks are busy, although the counters
    // themselves stand at 2^40 and 2^41.
    QTest::newRow("64-bit counters") << CpuTicks { quint64(1) << 40, 0, quint64(1) << 41, 0 }
                                     << CpuTicks { (quint64(1) << 40) + 50, 0, (quint64(1) << 41) + 150, 0 } << 25.0;
}

void TestStoreFormulas::cpuLoad()
{
    QFETCH(CpuTicks, previous);
    QFETCH(CpuTicks, current);
    QFETCH(double, expected);
    QCOMPARE(cpuLoadPercent(previous, current), expected);
}

void TestStoreFormulas::battery_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("percent");
    QTest::addColumn<QString>("state");
    // The word discharging contains charging, so this row and the next together pin that a
    // discharging battery is not reported as charging.
    QTest::newRow("discharging") << "87%; discharging" << qint64(87) << "Batería";
    QTest::newRow("charging") << "64%; charging" << qint64(64) << "Cargando";
    QTest::newRow("charged") << "100%; charged" << qint64(100) << "AC / Completa";
    QTest::newRow("not charging counts as charging") << "80%; AC attached; not charging" << qint64(80) << "Cargando";
    QTest::newRow("percentage only") << "55%" << qint64(55) << "AC / Completa";
    // Without text there is neither a percentage nor a state word, so both fallbacks show: 100 and
    // the mains text.
    QTest::newRow("no battery") << "" << qint64(100) << "AC / Completa";
    QTest::newRow("words without a percentage") << "discharging" << qint64(100) << "Batería";
    QTest::newRow("first percentage wins") << "5%; discharging; 90%" << qint64(5) << "Batería";
    QTest::newRow("upper case state") << "12%; DisCharging" << qint64(12) << "Batería";
    // Twenty digits do not fit a qint64. The percentage falls back to 100 while the state is still
    // read from the rest.
    QTest::newRow("digits overflow") << "99999999999999999999%; charging" << qint64(100) << "Cargando";
    QTest::newRow("percent sign alone") << "%; charging" << qint64(100) << "Cargando";
}

void TestStoreFormulas::battery()
{
    QFETCH(QString, text);
    QFETCH(qint64, percent);
    QFETCH(QString, state);
    const auto [p, s] = parseBatteryText(text);
    QCOMPARE(p, percent);
    QCOMPARE(s, state);
}

void TestStoreFormulas::trashText_data()
{
    QTest::addColumn<QString>("du");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    // The size is the part before the tab. The number in brackets is the caller's count, which du
    // does not report.
    QTest::newRow("size and path") << "24K\t/home/u/.local/share/Trash/files" << 3 << "24K (3)";
    QTest::newRow("decimal size") << "1.2G\t/t" << 34 << "1.2G (34)";
    // With no size to show, the count takes its place and so appears twice.
    QTest::newRow("du printed nothing") << "" << 34 << "34 ítems (34)";
    QTest::newRow("only tabs") << "\t\t" << 2 << "2 ítems (2)";
    QTest::newRow("blanks around the size") << "  8.0K \t/t" << 1 << "8.0K (1)";
}

void TestStoreFormulas::trashText()
{
    QFETCH(QString, du);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(trashTextFrom(du, count), expected);
}

void TestStoreFormulas::psLineFields_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    // Splitting stops after three fields, so the blank in Foo Helper stays inside the fourth.
    QTest::newRow("spaces kept in the command")
        << "  501   3.5 20480 " + fooHelper << QStringList { "501", "3.5", "20480", fooHelper };
    QTest::newRow("tabs separate") << "7\t0.0\t12\t/usr/libexec/logd"
                                   << QStringList { "7", "0.0", "12", "/usr/libexec/logd" };
    QTest::newRow("three fields") << "501 3.5 20480" << QStringList { "501", "3.5", "20480" };
    // A blank after the third field does not open an empty fourth one, so the number of fields
    // tells whether a command was present.
    QTest::newRow("three fields, trailing blank") << "501 3.5 20480 " << QStringList { "501", "3.5", "20480" };
    QTest::newRow("empty") << "" << QStringList {};
}

void TestStoreFormulas::psLineFields()
{
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    QCOMPARE(splitPsLine(line), fields);
}

void TestStoreFormulas::psOutput()
{
    // The header and the blank line are mixed with lines that must be dropped: a pid or a share
    // that is no number, a missing command, and a nan, which would spoil sums and ordering. The
    // percent sign of %CPU survives arg() because a place marker needs a digit after it.
    const QString output = QStringLiteral("  PID  %CPU    RSS COMM\n"
                                          "  501   3.5  20480 %1\n"
                                          "\n"
                                          "  502   1.5  10240 %2\n"
                                          "  abc   1.0    100 /bin/bad\n"
                                          "  503   x.x    100 /bin/bad\n"
                                          "  504   1.0    100\n"
                                          "  505   nan    100 /bin/nan\n"
                                          "   42   0.2   4096 /usr/libexec/logd\n")
                               .arg(fooMain, fooHelper);
    const QList<ProcessSample> samples = parsePsOutput(output);
    QCOMPARE(samples.size(), 3);
    QCOMPARE(samples.at(0).pid, 501);
    QCOMPARE(samples.at(0).cpu, 3.5);
    QCOMPARE(samples.at(0).rssKiB, 20480.0);
    QCOMPARE(samples.at(1).command, fooHelper);
    // This line follows four rejected ones, so its presence shows that a bad line is skipped and
    // does not end the parse.
    QCOMPARE(samples.at(2).command, QStringLiteral("/usr/libexec/logd"));

    QVERIFY(parsePsOutput(QStringLiteral("  PID %CPU RSS COMM")).isEmpty());
    QVERIFY(parsePsOutput(QString()).isEmpty());
}

void TestStoreFormulas::grouping_data()
{
    QTest::addColumn<QList<ProcessSample>>("samples");
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("cpu");
    QTest::addColumn<double>("memMB");
    QTest::addColumn<bool>("canClose");
    QTest::addColumn<QString>("bundle"); // "" for none

    // The outermost bundle is the group, and the row takes the pid of its first process. Shares
    // add up to 3.5 + 1.5 = 5, and memory to (20480 + 10240) / 1024 = 30 MB.
    QTest::newRow("helpers join the outer bundle")
        << QList { process(501, 3.5, 20480, fooMain), process(502, 1.5, 10240, fooHelper) } << 501 << "Foo" << 5.0
        << 30.0 << true << "/Applications/Foo.app";
    QTest::newRow("command with spaces") << QList { process(
        9, 1, 1024, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome") }
                                         << 9 << "Google Chrome" << 1.0 << 1.0 << true
                                         << "/Applications/Google Chrome.app";
    // Outside a bundle there is no application to close, so canClose is false without the name
    // being protected.
    QTest::newRow("daemon") << QList { process(42, 0.2, 4096, "/usr/libexec/logd") } << 42 << "logd" << 0.2 << 4.0
                            << false << "";
    QTest::newRow("system bundle and protected name")
        << QList { process(88, 0, 2048, "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder") } << 88
        << "Finder" << 0.0 << 2.0 << false << "/System/Library/CoreServices/Finder.app";
    // The path would allow closing here, so the row shows that a protected name is enough to
    // forbid it.
    QTest::newRow("protected name outside /System")
        << QList { process(3, 0, 1024, "/Applications/Terminal.app/Contents/MacOS/Terminal") } << 3 << "Terminal" << 0.0
        << 1.0 << false << "/Applications/Terminal.app";
    QTest::newRow("protected names are case-sensitive")
        << QList { process(4, 0, 1024, "/Applications/terminal.app/Contents/MacOS/terminal") } << 4 << "terminal" << 0.0
        << 1.0 << true << "/Applications/terminal.app";
    // Without a bundle the file name is the group key, so two different directories merge: 1 + 2 =
    // 3 %, and 1024 + 2048 KiB = 3 MB.
    QTest::newRow("same file name, one group")
        << QList { process(10, 1, 1024, "/usr/bin/python3"), process(11, 2, 2048, "/opt/py/bin/python3") } << 10
        << "python3" << 3.0 << 3.0 << false << "";
    // appName and appPath take the place of what the command path would give. The desktop file's
    // path is kept as the bundle, and it makes the row closable like an .app folder does.
    QTest::newRow("desktop application")
        << QList { process(20, 10, 10240, "/opt/example/editor", QStringLiteral("Example Editor"),
                       QStringLiteral("/usr/share/applications/org.example.Editor.desktop")),
               process(21, 5, 5120, "/opt/example/editor", QStringLiteral("Example Editor"),
                   QStringLiteral("/usr/share/applications/org.example.Editor.desktop")) }
        << 20 << "Example Editor" << 15.0 << 15.0 << true << "/usr/share/applications/org.example.Editor.desktop";
    // The program's file name is not in the list; the shown name is what gets compared.
    QTest::newRow("desktop application with a protected name")
        << QList { process(30, 1, 1024, "/usr/bin/example-term", QStringLiteral("Terminal"),
               QStringLiteral("/usr/share/applications/org.example.Term.desktop")) }
        << 30 << "Terminal" << 1.0 << 1.0 << false << "/usr/share/applications/org.example.Term.desktop";
    QTest::newRow("name without a path") << QList { process(50, 0, 0, "kworker") } << 50 << "kworker" << 0.0 << 0.0
                                         << false << "";
    // The name is the last path component that is not empty, so a trailing slash does not produce
    // a blank name.
    QTest::newRow("trailing slash") << QList { process(51, 0, 0, "/opt/x/tool/") } << 51 << "tool" << 0.0 << 0.0
                                    << false << "";
    // The group starts from a bare name and has no path yet. It keeps pid 40 from its first
    // process, then takes the bundle from the second and becomes closable.
    QTest::newRow("a later process brings the bundle")
        << QList { process(40, 1, 1024, "Foo"), process(41, 1, 1024, fooMain) } << 40 << "Foo" << 2.0 << 2.0 << true
        << "/Applications/Foo.app";
}

void TestStoreFormulas::grouping()
{
    QFETCH(QList<ProcessSample>, samples);
    QFETCH(qint32, id);
    QFETCH(QString, name);
    QFETCH(double, cpu);
    QFETCH(double, memMB);
    QFETCH(bool, canClose);
    QFETCH(QString, bundle);

    const QList<ProcRow> rows = groupProcessRows(samples, PROTECTED_APPS);
    // The samples of a table row must fold into one group. The check comes first because first()
    // needs a non-empty list.
    QCOMPARE(rows.size(), 1);
    const ProcRow& row = rows.first();
    QCOMPARE(row.id, id);
    QCOMPARE(row.name, name);
    QCOMPARE(row.cpu, cpu);
    QCOMPARE(row.memMB, memMB);
    QCOMPARE(row.canClose, canClose);
    // An absent bundle is compared as an empty string, matching the bundle column.
    QCOMPARE(row.bundlePath.value_or(QString()), bundle);
}

void TestStoreFormulas::topFive_data()
{
    QTest::addColumn<int>("groups");
    QTest::newRow("seven groups") << 7;
    QTest::newRow("three groups") << 3;
    QTest::newRow("none") << 0;
}

void TestStoreFormulas::topFive()
{
    QFETCH(int, groups);
    QList<ProcRow> rows;
    // processor use rises with i, memory falls with i
    for (int i = 0; i < groups; ++i)
        rows.append(ProcRow { i + 1, QStringLiteral("p%1").arg(i), double(i), double(100 - i), false, std::nullopt });
    // With seven groups the shares are 0 to 6 and the memory 100 to 94, so the lists must hold 6,
    // 5, 4, 3, 2 and 100, 99, 98, 97, 96. Opposite orders show that the two lists are sorted
    // independently. Fewer than five groups are returned whole.
    const auto [byCpu, byMemory] = topRows(rows);
    QCOMPARE(byCpu.size(), std::min(groups, 5));
    QCOMPARE(byMemory.size(), std::min(groups, 5));
    for (qsizetype i = 0; i < byCpu.size(); ++i) {
        QCOMPARE(byCpu.at(i).cpu, double(groups - 1 - i));
        QCOMPARE(byMemory.at(i).memMB, double(100 - i));
    }
}

void TestStoreFormulas::protectedRows_data()
{
    QTest::addColumn<QString>("name"); // the desktop entry's Name the row is shown under
    QTest::addColumn<bool>("canClose");
    QTest::newRow("GNOME Terminal") << "Terminal" << false;
    QTest::newRow("Konsole") << "Konsole" << false;
    QTest::newRow("Xfce Terminal") << "Xfce Terminal" << false;
    QTest::newRow("GNOME Files") << "Files" << false;
    QTest::newRow("Thunar") << "Thunar File Manager" << false;
    QTest::newRow("Dolphin") << "Dolphin" << false;
    QTest::newRow("PipeWire") << "pipewire" << false;
    QTest::newRow("WirePlumber") << "wireplumber" << false;
    QTest::newRow("PulseAudio") << "pulseaudio" << false;
    QTest::newRow("Plasma shell") << "Plasma Desktop Workspace" << false;
    QTest::newRow("this product's agent") << "Zel Vora Menu" << false;
    QTest::newRow("Finder keeps its macOS name") << "Finder" << false;
    QTest::newRow("an ordinary application") << "Firefox ESR" << true;
    QTest::newRow("an editor") << "Mousepad" << true;
    QTest::newRow("names compare case-sensitively") << "terminal" << true;
}

void TestStoreFormulas::protectedRows()
{
    QFETCH(QString, name);
    QFETCH(bool, canClose);
    // Command and desktop path are the same for the whole table and would allow closing, so
    // canClose depends on the name alone.
    ProcessSample sample = process(77, 1, 1024, "/usr/bin/program");
    sample.appName = name;
    sample.appPath = QStringLiteral("/usr/share/applications/program.desktop");
    const QList<ProcRow> rows = groupProcessRows({ sample }, PROTECTED_APPS);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().name, name);
    QCOMPARE(rows.first().canClose, canClose);

    // the macOS names stay beside the Linux ones
    for (const char* mac : { "WindowServer", "kernel_task", "launchd", "Finder", "Dock", "ControlCenter",
             "SystemUIServer", "loginwindow", "coreaudiod", "mds_stores", "mds", "sysmond", "Zel Vora", "Zel Vora Menu",
             "ZelVora", "ZelVoraMenu", "Antigravity", "Antigravity IDE", "Terminal", "Warp", "iTerm2", "Bartender" })
        QVERIFY2(PROTECTED_APPS.contains(QLatin1String(mac)), mac);
}
