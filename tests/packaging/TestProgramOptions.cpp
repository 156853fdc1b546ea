// The four programs asked about themselves, with no display, no session bus and an empty home:
// --help and --version answer on standard output in Spanish and exit 0 without starting anything;
// a graphical program with no display to run on says so in one line and exits 1, never aborts.

#include "platform/ProgramStart.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An X display no server of this machine has: far above the numbers the test sessions and the
// servers they start take (a fixed low number such as :199 is one of them now and then).
QString unservedDisplay()
{
    // A number counts as free when it has neither a socket nor a lock file; a lock alone is enough
    // to pass over it. The first free one from 29000 to 29099 is taken.
    for (int n = 29000; n < 29100; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return QStringLiteral(":29999");
}

// Maps a program's name to its place in the build tree; server.py is the one that does not lie in
// bin.
QString programPath(const QString& name)
{
    const QString build = qEnvironmentVariable("ZV_BUILD_DIR");
    if (name == QLatin1String("server.py"))
        return build + QStringLiteral("/share/zel-vora/app/backend/server.py");
    return build + QStringLiteral("/bin/") + name;
}

// What one run of a program left behind. The defaults describe a failure, so a run cut short by
// the timeout fails the tests' first check, the one on status.
struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    // Paths relative to the temporary home, with a leading slash, such as /.config. An empty list
    // means that the program wrote nothing there.
    QStringList homeFiles;
};

// Starts the program in an empty home with the display, session bus and XDG variables taken out,
// and applies extra last, so a test can give back just the variables it is about. The home lives
// only as long as the call, hence the listing of its files in the result.
Run run(const QString& name, const QStringList& arguments, const QMap<QString, QString>& extra = {})
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The XDG directories have to go too: they take precedence over HOME, and files written there
    // would escape the listing below.
    for (const char* variable : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
             "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" })
        env.remove(QString::fromLatin1(variable));
    env.insert(QStringLiteral("HOME"), home.path());
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(env);
    if (name == QLatin1String("server.py"))
        process.start(QStringLiteral("/usr/bin/python3"), QStringList { programPath(name) } + arguments);
    else
        process.start(programPath(name), arguments);
    Run result;
    // A program that starts up for real where it should answer would run on, so it is killed after
    // 20 s. The second wait collects the killed process before the QProcess goes away.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // Hidden is essential, since settings and state usually live under names that begin with a
    // dot. The scan comes after the program's end, when it can write no more.
    QDirIterator files(
        home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext())
        result.homeFiles.append(files.next().mid(home.path().size()));
    return result;
}

} // namespace

class TestProgramOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersWithoutStarting_data();
    void answersWithoutStarting();
    void noDisplayIsOneLine_data();
    void noDisplayIsOneLine();
    void platformsToTry_data();
    void platformsToTry();
    void waylandSocketThatAccepts();
};

void TestProgramOptions::initTestCase()
{
    // QSKIP inside initTestCase skips the whole class, so one program that is not built leaves all
    // the tests out, not just its own rows.
    for (const QString& name : { QStringLiteral("ZelVoraMenu"), QStringLiteral("ZelVora"),
             QStringLiteral("zelvora-snapshot"), QStringLiteral("server.py") }) {
        if (!QFileInfo::exists(programPath(name)))
            QSKIP(qPrintable(name + QStringLiteral(" is not built")));
    }
}

void TestProgramOptions::answersWithoutStarting_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    const QString version = QStringLiteral(" (Zel Vora) 0.1.0");
    for (const QString& name : { QStringLiteral("ZelVoraMenu"), QStringLiteral("ZelVora"),
             QStringLiteral("zelvora-snapshot"), QStringLiteral("server.py") }) {
        // server.py writes its usage line with a small u and the others with a capital one, and
        // startsWith respects case. For ZelVora the line begins "Uso: ZelVora", and its version
        // answer "ZelVora (Zel Vora) 0.1.0".
        const QString usage
            = (name == QLatin1String("server.py") ? QStringLiteral("uso: ") : QStringLiteral("Uso: ")) + name;
        QTest::addRow("%s --help", qPrintable(name)) << name << QStringList { "--help" } << usage;
        QTest::addRow("%s -h", qPrintable(name)) << name << QStringList { "-h" } << usage;
        QTest::addRow("%s --version", qPrintable(name)) << name << QStringList { "--version" } << name + version;
    }
    // --help wins, wherever it stands
    QTest::newRow("ZelVoraMenu --open-panel --help")
        << "ZelVoraMenu" << QStringList { "--open-panel", "--help" } << "Uso: ZelVoraMenu";
    // --version must win in the same way over an option that stands before it.
    QTest::newRow("zelvora-snapshot --stream --version")
        << "zelvora-snapshot" << QStringList { "--stream", "--version" } << "zelvora-snapshot" + version;
}

void TestProgramOptions::answersWithoutStarting()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    const Run result = run(program, arguments);
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    // Even a warning from the toolkit would fail here, as the answer belongs on standard output
    // alone.
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    const QString text = QString::fromUtf8(result.out);
    QVERIFY2(text.startsWith(firstLine), qPrintable(text));
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        // Spanish, and it names the two questions
        QVERIFY2(text.contains(QStringLiteral("muestra esta ayuda y termina")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("muestra la versión y termina")), qPrintable(text));
    } else {
        // Together with the newline required at the end, a count of one means that the version is
        // the only line.
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
    }
    // nothing was started: no settings, no log, no history, no port file
    QVERIFY2(result.homeFiles.isEmpty(), qPrintable(result.homeFiles.join(QLatin1Char(' '))));
}

// An empty display or waylandDisplay means that the variable is left unset, not that it is set to
// an empty string.
void TestProgramOptions::noDisplayIsOneLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    for (const QString& name : { QStringLiteral("ZelVoraMenu"), QStringLiteral("ZelVora") }) {
        QTest::addRow("%s, no display at all", qPrintable(name)) << name << QString() << QString();
        QTest::addRow("%s, an X display nobody serves", qPrintable(name)) << name << unservedDisplay() << QString();
        QTest::addRow("%s, a Wayland socket nobody serves", qPrintable(name)) << name << QString() << "wayland-199";
    }
}

void TestProgramOptions::noDisplayIsOneLine()
{
    QFETCH(QString, program);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    // A fresh, empty runtime directory, so wayland-199 names a socket that is certain not to
    // exist.
    QTemporaryDir runtime;
    QMap<QString, QString> extra { { "XDG_RUNTIME_DIR", runtime.path() } };
    if (!display.isEmpty())
        extra.insert("DISPLAY", display);
    if (!waylandDisplay.isEmpty())
        extra.insert("WAYLAND_DISPLAY", waylandDisplay);
    const Run result = run(program, {}, extra);
    // An abort ends a process by a signal and would show up as CrashExit, so this check tells it
    // from an orderly exit with 1.
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.out.isEmpty(), result.out.constData());
    const QString line = QString::fromUtf8(result.err);
    QCOMPARE(line.count(QLatin1Char('\n')), 1);
    QVERIFY2(line.startsWith(program + QStringLiteral(": ")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("pantalla")), qPrintable(line));
    // With an X display given, the message has to name the one that was tried.
    if (!display.isEmpty())
        QVERIFY2(line.contains(display), qPrintable(line));
    QVERIFY2(result.homeFiles.isEmpty(), qPrintable(result.homeFiles.join(QLatin1Char(' '))));
}

// The rows fix an order of precedence: the command line beats qpaPlatform, that beats the
// program's preferred list, and only then do the displays decide, with Wayland ahead of X11 when
// both are there.
void TestProgramOptions::platformsToTry_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("qpaPlatform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("preferred");
    QTest::addColumn<QStringList>("platforms");
    QTest::newRow("X11 session") << QStringList() << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray()
                                 << QStringList { "xcb" };
    QTest::newRow("Wayland session with XWayland")
        << QStringList() << QByteArray() << QByteArray(":0") << QByteArray("wayland-0") << QByteArray()
        << QStringList { "wayland", "xcb" };
    QTest::newRow("the program's own choice")
        << QStringList() << QByteArray() << QByteArray(":0") << QByteArray("wayland-0") << QByteArray("xcb;wayland")
        << QStringList { "xcb", "wayland" };
    // What follows the colon is an option for the platform plugin and not part of its name, so
    // only offscreen remains.
    QTest::newRow("the variable, with an option")
        << QStringList() << QByteArray("offscreen:fontengine=freetype") << QByteArray() << QByteArray()
        << QByteArray("xcb;wayland") << QStringList { "offscreen" };
    QTest::newRow("the argument wins over the variable")
        << QStringList { "-platform", "wayland" } << QByteArray("xcb") << QByteArray(":0") << QByteArray("wayland-0")
        << QByteArray() << QStringList { "wayland" };
    // The option is accepted with one dash or two, and with its value as the next argument or
    // after an equals sign.
    QTest::newRow("--platform=") << QStringList { "--platform=minimal" } << QByteArray() << QByteArray() << QByteArray()
                                 << QByteArray() << QStringList { "minimal" };
    // Even with nothing to go by, the list is not empty.
    QTest::newRow("nothing at all: the toolkit's xcb")
        << QStringList() << QByteArray() << QByteArray() << QByteArray() << QByteArray() << QStringList { "xcb" };
}

void TestProgramOptions::platformsToTry()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, preferred);
    QFETCH(QStringList, platforms);
    QCOMPARE(ProgramStart::platformsToTry(arguments, qpaPlatform, display, waylandDisplay, preferred), platforms);
}

void TestProgramOptions::waylandSocketThatAccepts()
{
    // a compositor's socket that accepts: no problem; the same name without it: the line
    QTemporaryDir runtime;
    const QByteArray dir = QFile::encodeName(runtime.path());
    // The socket does not exist yet, so a problem must be reported. The same call returns nullopt
    // after listen(), and the socket is all that has changed in between.
    QCOMPARE(ProgramStart::displayProblem({ "wayland" }, {}, "wayland-7", dir).has_value(), true);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // Zeroed, so the path copied in below is followed by a terminating NUL.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = dir + "/wayland-7";
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // No accept() is needed: the kernel completes a connection to a listening Unix socket by
    // itself and queues it, so the test gets by without a second thread. The queue of 4 has to
    // hold whatever the checks below connect, since nothing takes entries out.
    QCOMPARE(::listen(fd, 4), 0);
    QCOMPARE(ProgramStart::displayProblem({ "wayland" }, {}, "wayland-7", dir), std::nullopt);
    // an X display nobody serves does not matter when Wayland comes first and answers
    const QByteArray unserved = unservedDisplay().toUtf8();
    // One platform that answers is enough, so the dead X display in second place is not held
    // against the list. With xcb alone, the same display is a problem even though the Wayland
    // socket still listens.
    QCOMPARE(ProgramStart::displayProblem({ "wayland", "xcb" }, unserved, "wayland-7", dir), std::nullopt);
    QVERIFY(ProgramStart::displayProblem({ "xcb" }, unserved, "wayland-7", dir).has_value());
    // a platform without a display server starts anywhere
    QCOMPARE(ProgramStart::displayProblem({ "offscreen" }, {}, {}, {}), std::nullopt);
    ::close(fd);
}

// The guiless main creates only a QCoreApplication, so the test itself runs without a display,
// just like the programs it starts.
QTEST_GUILESS_MAIN(TestProgramOptions)
#include "TestProgramOptions.moc"
