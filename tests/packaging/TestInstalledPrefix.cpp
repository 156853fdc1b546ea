// `cmake --install` into a temporary prefix, then the installed programs on their own: every file
// lands under the prefix, and the installed agent's "Abrir Zel Vora" starts the installed
// dashboard app, which starts the installed server and shows its page. Runs in a private network
// namespace (tests/netns.sh), so the server's fixed port is this test's own.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

namespace {

// Installs the build into a temporary prefix and then examines the result from outside: as files,
// as images and as running programs. initTestCase does the install once and keeps cmake's output,
// and the other tests depend on the prefix it filled. The tests that start programs find them by
// scanning /proc and ask the server over HTTP whether it answers. Those tests share port 8765, so
// each begins by making sure that nothing answers there. main ends early with 77 when the
// surroundings lack something the tests need.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a program to its end and returns true only for a normal exit with code 0. Standard output
// and error arrive merged, and output receives them on failure too, so a caller can show them. A
// timeout counts as failure; the QProcess destructor then kills what is still running.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    const QByteArray all = process.readAll();
    if (output)
        *output = all;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << "failed:\n" << all;
        return false;
    }
    return true;
}

// The processes for which matches(pid) holds (a started program is detached: no child of ours).
QList<qint64> processesWhere(const std::function<bool(const QString& pid)>& matches)
{
    QList<qint64> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        // /proc also holds directories such as sys and net; ok stays false for them and they are
        // passed over.
        bool ok = false;
        const qint64 value = pid.toLongLong(&ok);
        if (ok && matches(pid))
            found << value;
    }
    return found;
}

// Matches on the target of the exe link, which the kernel gives as a resolved absolute path. The
// comparison is exact, so executable must be written the same way, without symbolic links in it.
QList<qint64> processesRunning(const QString& executable)
{
    return processesWhere(
        [&](const QString& pid) { return QFileInfo("/proc/" + pid + "/exe").symLinkTarget() == executable; });
}

// Meant for scripts, whose exe link names the interpreter and not the script. The arguments in
// cmdline are separated by NUL bytes, and one of them must equal argument entirely; a longer
// argument that merely contains it does not count.
QList<qint64> processesWithArgument(const QString& argument)
{
    return processesWhere([&](const QString& pid) {
        return readFile("/proc/" + pid + "/cmdline").split('\0').contains(argument.toUtf8());
    });
}

// True only for a status 200 whose body contains zel-vora. The wait runs the event loop, which the
// reply needs to make progress. The transfer timeout of 1 s lies below the 2 s wait, so a silent
// server normally ends as a finished reply without a status, which reads as 0 and gives false.
bool healthy(int port)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/health").arg(port)));
    request.setTransferTimeout(1000);
    QNetworkReply* reply = network.get(request);
    static_cast<void>(QTest::qWaitFor([&] { return reply->isFinished(); }, 2000));
    const bool ok = reply->isFinished() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
        && reply->readAll().contains("zel-vora");
    reply->deleteLater();
    return ok;
}

// Looks at every second pixel of every second row, about a quarter of the image, so the result is
// a sample and not a full count. A pixel of (255, 200, 40) counts; white does not, since its blue
// is 255. The cast needs a format with 32 bits per pixel, which the caller ensures by converting
// first.
int yellowPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            if (qRed(line[x]) > 200 && qGreen(line[x]) > 160 && qBlue(line[x]) < 90)
                ++count;
        }
    }
    return count;
}

} // namespace

// The tray host's side of the status item: a StatusNotifierWatcher that notes who registered.
class Watcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    // Filled by incoming D-Bus calls while the event loop runs; the agent test polls it and then
    // sends its menu calls to the first entry.
    QStringList items;

public slots:
    // Called over D-Bus by the item. A string such as /StatusNotifierItem cannot be used as a
    // destination, so the sender's bus name is stored in its place; message() has it only while
    // such a call is being handled.
    void RegisterStatusNotifierItem(const QString& service)
    {
        // the item may name itself by its bus name or by its object path
        items << (service.startsWith(QLatin1Char('/')) ? message().service() : service);
    }
};

class TestInstalledPrefix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everythingLandsUnderThePrefix();
    void installedFiles_data();
    void installedFiles();
    void iconsAreDrawnAtEachSize();
    void scalableIconIsTheSameDrawing();
    void agentOpensTheInstalledDashboard();
    void installedServerEndsWithItsApp_data();
    void installedServerEndsWithItsApp();

private:
    QString prefix() const { return m_dir.filePath(QStringLiteral("prefix")); }
    // Holds the prefix and the home directories of the started programs; all of it is removed when
    // the test object is destroyed.
    QTemporaryDir m_dir;
    // The merged output of the install, written by initTestCase and parsed by
    // everythingLandsUnderThePrefix.
    QByteArray m_manifest;
};

void TestInstalledPrefix::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString build = qEnvironmentVariable("ZV_BUILD_DIR");
    // A failure in initTestCase keeps QtTest from running the other tests, so a broken install is
    // reported once, here.
    QVERIFY(run(qEnvironmentVariable("ZV_CMAKE"), { "--install", build, "--prefix", prefix() }, &m_manifest));
}

void TestInstalledPrefix::everythingLandsUnderThePrefix()
{
    // cmake names every file it writes ("-- Installing: PATH" / "-- Up-to-date: PATH")
    const QRegularExpression written(QStringLiteral("^-- (?:Installing|Up-to-date): (.*)$"));
    int files = 0;
    for (const QByteArray& line : m_manifest.split('\n')) {
        const QRegularExpressionMatch match = written.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            continue;
        ++files;
        // The added slash keeps a neighbour whose name merely begins like the prefix, such as
        // prefix-old, from passing.
        QVERIFY2(match.captured(1).startsWith(prefix() + QLatin1Char('/')), qPrintable(match.captured(1)));
    }
    // If the pattern matched no line, the loop would have checked nothing and still passed; the
    // count rules that out.
    QVERIFY(files > 10);
}

void TestInstalledPrefix::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("agent") << "bin/ZelVoraMenu" << true;
    QTest::newRow("dashboard app") << "bin/ZelVora" << true;
    QTest::newRow("snapshot program") << "bin/zelvora-snapshot" << true;
    QTest::newRow("server") << "share/zel-vora/app/backend/server.py" << true;
    QTest::newRow("server page") << "share/zel-vora/app/backend/static/index.html" << false;
    QTest::newRow("dashboard entry") << "share/applications/io.github.zelvora.zelvora.desktop" << false;
    QTest::newRow("agent entry") << "share/applications/io.github.zelvora.zelvora_menu.desktop" << false;
    QTest::newRow("autostart entry") << "etc/xdg/autostart/zelvora-menu.desktop" << false;
    QTest::newRow("dashboard metainfo") << "share/metainfo/io.github.zelvora.zelvora.metainfo.xml" << false;
    QTest::newRow("agent metainfo") << "share/metainfo/io.github.zelvora.zelvora_menu.metainfo.xml" << false;
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/zel-vora.svg" << false;
}

void TestInstalledPrefix::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(prefix() + QLatin1Char('/') + path);
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    // An equality, so a data file with the execute bit set fails just as a program without it
    // does.
    QCOMPARE(info.isExecutable(), executable);
}

void TestInstalledPrefix::iconsAreDrawnAtEachSize()
{
    // A sheet of all sizes side by side, to be looked at. The sizes add up to 590, and with eight
    // gaps of 8 and the start at 4, x ends at 658, well within the 2112 pixels of width.
    QImage strip(8 * 264, 264, QImage::Format_ARGB32_Premultiplied);
    strip.fill(QColor(0xEE, 0xEE, 0xEE));
    int x = 4;
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        // The single arg(size) fills both %2 marks, giving 16x16 for 16.
        const QString file = QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/zel-vora.png").arg(prefix()).arg(size);
        const QImage icon(file);
        QVERIFY2(!icon.isNull(), qPrintable(file));
        QCOMPARE(icon.size(), QSize(size, size));
        // the corners stay clear (a rounded tile) and the gold figure is there
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        int gold = 0;
        for (int py = 0; py < size; ++py)
            for (int px = 0; px < size; ++px) {
                const QRgb pixel = icon.pixel(px, py);
                gold += qAlpha(pixel) > 200 && qRed(pixel) > 180 && qBlue(pixel) < 100;
            }
        // The demand grows with the side and not with the area: 8 gold pixels at size 16, 128 at
        // size 256.
        QVERIFY2(gold >= size / 2, qPrintable(file));
        QPainter(&strip).drawImage(x, 4, icon);
        x += size + 8;
    }
    strip.save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/installed-icons.png");
}

void TestInstalledPrefix::scalableIconIsTheSameDrawing()
{
    // the SVG is drawn by the same code as the PNGs: at 128 px it must look like the 128 px PNG
    const QString svg = prefix() + "/share/icons/hicolor/scalable/apps/zel-vora.svg";
    QSvgRenderer renderer(svg);
    QVERIFY2(renderer.isValid(), qPrintable(svg));
    const QImage png(prefix() + "/share/icons/hicolor/128x128/apps/zel-vora.png");
    QCOMPARE(png.size(), QSize(128, 128));
    QImage drawn(128, 128, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size has undefined content, so it must be cleared before anything is
    // drawn over it.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    renderer.render(&painter, QRectF(0, 0, 128, 128));
    painter.end();
    // Both images go through the same premultiplied format, so its rounding touches both sides
    // alike.
    const QImage expected = png.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    long long difference = 0;
    int far = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            // The sum over four channels runs from 0 to 1020; opaque black against opaque white
            // gives 765. Above 120 a pixel counts as far.
            const int d = qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b))
                + qAbs(qAlpha(a) - qAlpha(b));
            difference += d;
            far += d > 120;
        }
    drawn.save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/installed-icon-svg-128.png");
    // antialiasing differs along the edges, the drawing does not
    QVERIFY2(far < 128 * 128 / 50, qPrintable(QStringLiteral("%1 pixels differ widely").arg(far)));
    QVERIFY2(
        difference / (128 * 128) < 12, qPrintable(QStringLiteral("mean difference %1").arg(difference / (128 * 128))));
}

void TestInstalledPrefix::agentOpensTheInstalledDashboard()
{
    // A server that was already there would make the later health check prove nothing.
    QVERIFY2(!healthy(8765), "something answers on 8765 inside this test's own network namespace");

    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    // The object goes first and the name second, because calls can arrive as soon as the name is
    // owned. Both precede the agent's start, so it finds a watcher when it looks for one.
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    // The installed agent in a home of its own, with a PATH that does not name the prefix: it
    // must find the dashboard app from its own location.
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // The XDG variables are replaced along with HOME, since an inherited one would take precedence
    // over it and lead the agent into another home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("PATH", "/usr/bin:/bin");
    QProcess agent;
    agent.setProcessEnvironment(env);
    agent.setProcessChannelMode(QProcess::ForwardedChannels);
    agent.start(prefix() + "/bin/ZelVoraMenu");
    QVERIFY(agent.waitForStarted());
    const QString dashboard = prefix() + "/bin/ZelVora";
    const QString server = prefix() + "/share/zel-vora/app/backend/server.py";
    // Runs on each way out from here, a failed check included. The dashboard is asked to end first
    // and gets 15 s, so that it can take its server with it; a server still found then gets
    // SIGTERM, and the agent ends last, killed if 10 s are not enough.
    auto stop = qScopeGuard([&] {
        for (qint64 pid : processesRunning(dashboard))
            ::kill(pid_t(pid), SIGTERM);
        static_cast<void>(QTest::qWaitFor([&] { return processesRunning(dashboard).isEmpty(); }, 15000));
        for (qint64 pid : processesWithArgument(server))
            ::kill(pid_t(pid), SIGTERM);
        agent.terminate();
        if (!agent.waitForFinished(10000))
            agent.kill();
    });

    QTRY_VERIFY_WITH_TIMEOUT(!watcher.items.isEmpty(), 20000);
    const QString item = watcher.items.first();

    // Press "Abrir Zel Vora" in the item's menu, as GNOME's host does.
    QByteArray layout;
    // Asks for the menu from its root, 0, down through all levels, -1. The "--" keeps gdbus from
    // reading -1 as an option.
    QVERIFY(run("gdbus",
        { "call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
            "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]" },
        &layout, 10000));
    // gdbus prints an entry like (5, {'label': <'Abrir Zel Vora'>}), and the capture is its id, 5.
    // Since [^}]* cannot leave the property map, the id belongs to this label and not to an
    // earlier entry.
    const QRegularExpressionMatch entry
        = QRegularExpression(QStringLiteral(R"(\((\d+), \{[^}]*'label': <'Abrir Zel Vora'>)"))
              .match(QString::fromUtf8(layout));
    QVERIFY2(entry.hasMatch(), layout.constData());
    QVERIFY(run("gdbus",
        { "call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event",
            entry.captured(1), "clicked", "<0>", "0" },
        nullptr, 10000));

    // The installed dashboard app runs, and the server it started is the installed one.
    QTRY_VERIFY_WITH_TIMEOUT(!processesRunning(dashboard).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!processesWithArgument(server).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(healthy(8765), 20000);

    // Its page reaches the screen: the live processor figure and chart are drawn in yellow.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage shot;
    bool drawn = false;
    // Takes a shot each second, for up to 60, and stops at the first one with enough yellow. The
    // server answering does not yet mean that the page has been painted.
    for (int second = 0; second < 60 && !drawn; ++second) {
        QTest::qWait(1000);
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(0, screen.x(), screen.y(), screen.width(), screen.height())
                   .toImage()
                   .convertToFormat(QImage::Format_RGB32);
        drawn = yellowPixels(shot) > 20;
    }
    // Saved before the check, so a failure leaves the last shot behind to look at.
    shot.save(qEnvironmentVariable("ZV_TEST_ARTIFACTS") + "/installed-dashboard.png");
    QVERIFY2(drawn, "the installed dashboard's page never reached the screen");
}

// SIGTERM lets the app clean up after itself. SIGKILL does not, so in that row the server and the
// stream have to end without any help from it.
void TestInstalledPrefix::installedServerEndsWithItsApp_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestInstalledPrefix::installedServerEndsWithItsApp()
{
    // the installed dashboard app starts the installed server, which runs the installed stream;
    // however the app ends, both end with it
    QFETCH(int, signal);
    // The server of the previous test or row may still be shutting down, so this waits for the
    // port where the agent test checks just once.
    QTRY_VERIFY2_WITH_TIMEOUT(!healthy(8765), "a server still answers on 8765", 15000);
    const QString home = m_dir.filePath(QStringLiteral("home-lifeline"));
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("PATH", "/usr/bin:/bin");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(prefix() + "/bin/ZelVora");
    QVERIFY(app.waitForStarted());
    const QString script = prefix() + "/share/zel-vora/app/backend/server.py";
    const QString snapshot = prefix() + "/bin/zelvora-snapshot";
    QList<qint64> servers;
    QList<qint64> streams;
    // The lists are captured by reference and are still empty here; the guard sees whatever the
    // waits below have put into them.
    auto stop = qScopeGuard([&] {
        for (qint64 pid : servers + streams)
            ::kill(pid_t(pid), SIGKILL);
        app.kill();
        app.waitForFinished();
    });
    // The assignment is evaluated anew at each try, so the list ends up with the pids of the try
    // that succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(!(servers = processesWithArgument(script)).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!(streams = processesRunning(snapshot)).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(healthy(8765), 20000);

    ::kill(pid_t(app.processId()), signal);
    QVERIFY(app.waitForFinished(20000));
    QElapsedTimer clock;
    clock.start();
    // the bound only keeps a fault from hanging the test; the time is reported
    const auto allGone
        = [&] { return processesWithArgument(script).isEmpty() && processesRunning(snapshot).isEmpty(); };
    QVERIFY2(QTest::qWaitFor(allGone, 10000), "the installed server or its stream outlived the app");
    qInfo("server and stream gone %lld ms after the app's end", qint64(clock.elapsed()));
    // Looks at the port as well as the processes, so a server running under another command line
    // would be noticed too.
    QVERIFY(!healthy(8765));
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Returning 77 before any test has run keeps missing surroundings apart from a failed check.
    // The application object comes first because the screen shots and the session bus both rely on
    // it.
    if (qEnvironmentVariable("ZV_CMAKE").isEmpty() || !QFileInfo(qEnvironmentVariable("ZV_BUILD_DIR")).isDir()) {
        qWarning("needs ZV_CMAKE and ZV_BUILD_DIR");
        return 77;
    }
    if (!QDBusConnection::sessionBus().isConnected() || QStandardPaths::findExecutable("gdbus").isEmpty()) {
        qWarning("needs a private session bus and gdbus");
        return 77;
    }
    TestInstalledPrefix test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestInstalledPrefix.moc"
