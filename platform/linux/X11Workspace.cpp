/*
 * Lists the running applications of an X11 session from the window manager's list of managed
 * windows, and closes them by asking that window manager. The constructor sets up the connection
 * in m_x, which stays null after a failed step; from then on the queries return empty results.
 * runningApplications() and the two quit methods take m_mutex, then call private helpers that use
 * the connection without locking. Window ids gathered into an application's handle come back
 * through requestQuit(). Opening addresses is separate: it uses a child process and no X
 * connection.
 */
#include "X11Workspace.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

// Owned by a local pointer until the constructor succeeds, so an early return there releases
// whatever had been acquired by then.
struct X11Workspace::Connection
{
    xcb_connection_t* conn = nullptr;
    xcb_ewmh_connection_t ewmh {};
    int screen = 0;
    xcb_window_t root = 0;
    bool ewmhReady = false;

    ~Connection()
    {
        // ewmhReady keeps the wipe away from a struct whose atoms were never read. The wipe comes
        // before the disconnect because the EWMH data belongs to that connection.
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (conn)
            xcb_disconnect(conn);
    }
};

struct X11Workspace::WindowInfo
{
    quint32 window = 0;
    qint32 pid = 0;
    QString wmInstance;
    QString wmClass;
};

namespace {

// Matched by prefix, so variants such as "wayland-egl" count too.
bool waylandSession()
{
    const QString platform = QGuiApplication::platformName();
    return platform.startsWith(QLatin1String("wayland"));
}

} // namespace

X11Workspace::X11Workspace(QByteArray display, QStringList applicationDirs, QString procRoot)
    : m_applicationDirs(std::move(applicationDirs))
    , m_procRoot(std::move(procRoot))
{
    if (m_applicationDirs.isEmpty())
        m_applicationDirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    // A Wayland session often sets DISPLAY for XWayland, so a set variable does not prove an X11
    // session. A display passed in explicitly is refused there as well.
    if (display.isEmpty() || waylandSession()) {
        qCDebug(lcX11, "no X11 workspace: %s", display.isEmpty() ? "DISPLAY is not set" : "a Wayland session");
        return;
    }

    auto x = std::make_unique<Connection>();
    x->conn = xcb_connect(display.constData(), &x->screen);
    // xcb_connect() reports failure through the connection's error state, not through a null
    // pointer, and even a failed connection has to be disconnected; x does that on return.
    if (!x->conn || xcb_connection_has_error(x->conn)) {
        qCDebug(lcX11, "no X11 workspace: cannot connect to the display %s", display.constData());
        return;
    }
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(x->conn, &x->ewmh);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&x->ewmh, cookies, nullptr)) {
        qCDebug(lcX11, "no X11 workspace: the EWMH atoms of %s cannot be read", display.constData());
        return;
    }
    x->ewmhReady = true;
    // The screen number indexes ewmh.screens below. It comes from the display name: ":0.1" asks
    // for screen 1, which is out of range when nb_screens is 1.
    if (x->screen < 0 || x->screen >= x->ewmh.nb_screens)
        return;
    x->root = x->ewmh.screens[x->screen]->root;
    m_x = std::move(x);
}

X11Workspace::~X11Workspace() = default;

bool X11Workspace::isConnected() const
{
    return m_x != nullptr;
}

// The caller holds m_mutex. Windows keep the order of the window manager's list; one that vanishes
// meanwhile only makes its own replies fail and drops out.
QList<X11Workspace::WindowInfo> X11Workspace::clientWindows()
{
    QList<WindowInfo> result;
    if (!m_x)
        return result;
    xcb_ewmh_get_windows_reply_t list {};
    if (!xcb_ewmh_get_client_list_reply(&m_x->ewmh, xcb_ewmh_get_client_list(&m_x->ewmh, m_x->screen), &list, nullptr))
        return result;

    // ask for everything first, then collect: one round trip instead of three per window
    const quint32 count = list.windows_len;
    // Index i in these vectors belongs to list.windows[i]. The second loop collects all three
    // replies even for a window it drops, as an uncollected reply would stay queued in the
    // connection.
    std::vector<xcb_get_property_cookie_t> pidCookies, classCookies, machineCookies;
    for (quint32 i = 0; i < count; ++i) {
        const xcb_window_t w = list.windows[i];
        pidCookies.push_back(xcb_ewmh_get_wm_pid(&m_x->ewmh, w));
        classCookies.push_back(xcb_icccm_get_wm_class(m_x->conn, w));
        machineCookies.push_back(xcb_icccm_get_wm_client_machine(m_x->conn, w));
    }
    const QString host = QSysInfo::machineHostName();
    for (quint32 i = 0; i < count; ++i) {
        WindowInfo info;
        info.window = list.windows[i];
        uint32_t pid = 0;
        const bool hasPid = xcb_ewmh_get_wm_pid_reply(&m_x->ewmh, pidCookies[i], &pid, nullptr);
        xcb_icccm_get_wm_class_reply_t cls {};
        if (xcb_icccm_get_wm_class_reply(m_x->conn, classCookies[i], &cls, nullptr)) {
            info.wmInstance = QString::fromLocal8Bit(cls.instance_name);
            info.wmClass = QString::fromLocal8Bit(cls.class_name);
            xcb_icccm_get_wm_class_reply_wipe(&cls);
        }
        xcb_icccm_get_text_property_reply_t machine {};
        // Stays false when the window names no machine. Short and full host names count as equal:
        // "box.lan" against "box" differs as a whole, but both first labels are "box", so the
        // window is local.
        bool remote = false;
        if (xcb_icccm_get_wm_client_machine_reply(m_x->conn, machineCookies[i], &machine, nullptr)) {
            const QString name = QString::fromLocal8Bit(machine.name, int(machine.name_len));
            // a window of another machine names a pid there, not here
            remote = !name.isEmpty() && !host.isEmpty() && name != host
                && name.section(QLatin1Char('.'), 0, 0) != host.section(QLatin1Char('.'), 0, 0);
            xcb_icccm_get_text_property_reply_wipe(&machine);
        }
        // Without a local pid a window cannot be assigned to a process, so it is left out.
        if (hasPid && pid > 0 && !remote) {
            info.pid = qint32(pid);
            result << info;
        }
    }
    xcb_ewmh_get_windows_reply_wipe(&list);
    return result;
}

// The caller holds m_mutex. Returns 0 for no active window, which matches no managed window.
quint32 X11Workspace::activeWindow()
{
    if (!m_x)
        return 0;
    xcb_window_t active = 0;
    if (!xcb_ewmh_get_active_window_reply(
            &m_x->ewmh, xcb_ewmh_get_active_window(&m_x->ewmh, m_x->screen), &active, nullptr))
        return 0;
    return active;
}

// Arguments in cmdline each end with a NUL, so "a\0-b\0" splits into "a", "-b" and an empty piece
// that is dropped. Reading stops at 64 KiB; a process that has ended gives an empty list.
QStringList X11Workspace::commandLine(qint32 pid) const
{
    QFile file(m_procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray& arg : file.read(64 * 1024).split('\0')) {
        if (!arg.isEmpty())
            args << QString::fromLocal8Bit(arg);
    }
    return args;
}

QList<RunningApplication> X11Workspace::runningApplications()
{
    std::lock_guard lock(m_mutex);
    QList<RunningApplication> apps;
    if (!m_x)
        return apps;
    const QList<WindowInfo> windows = clientWindows();
    const quint32 active = activeWindow();
    // Remains 0 when the active window is not in the list. No listed window has pid 0, so no
    // application is then marked active.
    qint32 activePid = 0;
    for (const WindowInfo& w : windows) {
        if (w.window == active)
            activePid = w.pid;
    }

    const DesktopEntries entries = DesktopEntries::load(m_applicationDirs, QLocale().name());
    // Positions rather than pointers, since appending to apps may move its elements.
    QHash<qint32, qsizetype> indexOfPid;
    for (const WindowInfo& w : windows) {
        auto it = indexOfPid.find(w.pid);
        if (it == indexOfPid.end()) {
            RunningApplication app;
            app.pid = w.pid;
            app.active = w.pid == activePid;
            // Used when no desktop entry matches; the first window seen of a process decides the
            // name.
            const QString fallback = !w.wmClass.isEmpty() ? w.wmClass : w.wmInstance;
            app.displayName = entries.nameFor(w.wmInstance, w.wmClass, commandLine(w.pid)).value_or(fallback);
            app.handle = QVariantList { QVariant::fromValue(w.window) };
            indexOfPid.insert(w.pid, apps.size());
            apps << app;
        } else {
            // toList() returns a copy, so the extended list has to be stored back. Two windows of
            // pid 42 end as one application whose handle holds both ids.
            QVariantList handle = apps[*it].handle.toList();
            handle << QVariant::fromValue(w.window);
            apps[*it].handle = handle;
        }
    }
    return apps;
}

// Takes no lock itself: runningApplications() locks m_mutex, which is not recursive.
QString X11Workspace::frontmostApplicationName()
{
    for (const RunningApplication& app : runningApplications()) {
        if (app.active)
            return app.displayName;
    }
    return {};
}

// The caller holds m_mutex and has checked m_x. True means the server accepted the event, not that
// the window closed: its application may still ask the user or refuse.
bool X11Workspace::sendClose(quint32 window)
{
    // the window manager turns this into the client's own close protocol (WM_DELETE_WINDOW)
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = m_x->ewmh._NET_CLOSE_WINDOW;
    event.data.data32[0] = XCB_CURRENT_TIME;
    // Marks the request as coming from a pager-like tool acting for the user, not from the
    // window's own application.
    event.data.data32[1] = XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(m_x->conn, 0, m_x->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict on the send; the error is malloc'ed by xcb and ours to free.
    xcb_generic_error_t* error = xcb_request_check(m_x->conn, cookie);
    if (error) {
        std::free(error);
        return false;
    }
    return true;
}

// Works on the ids stored in the handle, so windows opened since that list was made are not asked.
// One successful send is enough for true.
bool X11Workspace::requestQuit(const RunningApplication& application)
{
    std::lock_guard lock(m_mutex);
    if (!m_x)
        return false;
    bool sent = false;
    for (const QVariant& window : application.handle.toList()) {
        const quint32 id = window.value<quint32>();
        if (id != 0 && sendClose(id))
            sent = true;
    }
    return sent;
}

// Reads the window list anew, unlike requestQuit(), and so covers the windows the process has now.
bool X11Workspace::quitApplicationOfProcess(qint32 pid)
{
    std::lock_guard lock(m_mutex);
    if (!m_x || pid <= 0)
        return false;
    bool sent = false;
    for (const WindowInfo& w : clientWindows()) {
        if (w.pid == pid && sendClose(w.window))
            sent = true;
    }
    return sent;
}

bool X11Workspace::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

// done may run before this returns (no xdg-open, a failed spawn, no way to watch the child) or
// later from the event loop.
void X11Workspace::openThen(const QUrl& url, std::function<void(bool opened)> done)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || !url.isValid()) {
        done(open(url));
        return;
    }
    const QByteArray program = QFile::encodeName(opener);
    const QByteArray address = url.toEncoded();
    char* const argv[] = { const_cast<char*>(program.constData()), const_cast<char*>(address.constData()), nullptr };

    // its own session, its input from nowhere: the opener (and the handler it may wait for) is not
    // ours to stop, and it goes on when we end
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the signal mask of the calling thread; an empty one keeps signals blocked
    // here from staying blocked in the opener.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself instead of setting errno.
    if (spawned != 0) {
        done(false);
        return;
    }

    // its end is watched through a pidfd on the event loop; where there is none, the request
    // having left is all we can know
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    // Empty when the child has not ended yet (WNOHANG) or cannot be waited for. The pid is
    // captured by value because the lambda outlives this call.
    auto collect = [pid](int flags) {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, flags);
        } while (r < 0 && errno == EINTR);
        return r == pid ? std::optional<int>(status) : std::nullopt;
    };
    if (pidfd < 0 || !QCoreApplication::instance()) {
        if (pidfd >= 0)
            ::close(pidfd);
        // reaped by a thread of its own, so it leaves no zombie
        std::thread([collect] { collect(0); }).detach();
        done(true);
        return;
    }
    // A pidfd becomes readable when its process ends. The notifier has no parent and deletes
    // itself below.
    auto* watch = new QSocketNotifier(pidfd, QSocketNotifier::Read);
    QObject::connect(watch, &QSocketNotifier::activated, watch, [watch, pidfd, collect, done = std::move(done)] {
        const std::optional<int> status = collect(WNOHANG);
        if (!status)
            return;
        // Disabled before the descriptor is closed, so it never watches a number that may be
        // reused. Deletion is deferred because this runs inside its own signal.
        watch->setEnabled(false);
        watch->deleteLater();
        ::close(pidfd);
        // An opener killed by a signal counts as not opened.
        done(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    });
}

} // namespace platform
