/*
 * Talks to sway over its IPC socket: it asks for workspaces, the window tree and seats, sends
 * commands that place X11 windows, and follows focus changes. Each request opens its own
 * connection, sends one framed message, waits for the reply until a deadline and closes again;
 * separate functions then read the JSON, so they work on any reply text without a socket.
 * FocusWatcher instead keeps one subscribed connection open and cuts the incoming bytes into
 * events as they arrive. The framing and the waiting helpers are shared by both ways.
 */
#include "SwayIpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace platform::sway {

namespace {

constexpr char magic[] = "i3-ipc";
// Leaves out the array's terminating null, which is not sent.
constexpr int magicSize = 6;
// The magic is followed by a 4-byte length and a 4-byte type, 14 bytes in all.
constexpr int headerSize = magicSize + 8;
// replies and events larger than this are not sway's (a tree of thousands of windows is less)
constexpr quint32 maxPayload = 64 * 1024 * 1024;
// The top bit sets events apart from replies, so a reply's type can be compared directly with the
// request's type.
constexpr quint32 eventBit = 0x80000000u;
constexpr quint32 workspaceEvent = eventBit | 0;
constexpr quint32 windowEvent = eventBit | 3;

// The monotonic clock keeps deadlines right when the wall clock is set forward or back during a
// wait.
qint64 nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Returns a descriptor the caller must close, or -1. It is non-blocking so that no send or receive
// can outlast the deadline kept by waitFor, and so that FocusWatcher can read until nothing is
// left.
int connectTo(const QString& path)
{
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address {};
    if (name.isEmpty() || name.size() >= int(sizeof(address.sun_path)))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Length and type go out in the machine's own byte order, as the protocol asks. A payload of 22
// bytes makes a message of 36.
QByteArray message(quint32 type, const QByteArray& payload)
{
    QByteArray data(magic, magicSize);
    const quint32 length = quint32(payload.size());
    data.append(reinterpret_cast<const char*>(&length), 4);
    data.append(reinterpret_cast<const char*>(&type), 4);
    return data + payload;
}

// waits for the socket until the deadline; false when it passed
bool waitFor(int fd, short events, qint64 deadline)
{
    for (;;) {
        // The time left is worked out anew in each round, so an interrupted poll does not start
        // the full wait again.
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p { fd, events, 0 };
        const int ready = poll(&p, 1, int(left));
        // A hang-up or an error also counts as ready: the send or recv that follows then reports
        // the failure at once instead of waiting for the deadline.
        if (ready > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const QByteArray& data, qint64 deadline)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        // The socket may take only part of the data, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
        // program.
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Succeeds only with exactly size bytes, and never takes more, so whatever follows stays in the
// socket for the next read. A size of 0 succeeds at once, which lets a reply have an empty body.
bool receive(int fd, char* into, qsizetype size, qint64 deadline)
{
    qsizetype got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, into + got, size_t(size - got), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the other side closed before the data was complete.
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// the header's length and type, when it is one
std::optional<std::pair<quint32, quint32>> parseHeader(const char* header)
{
    if (std::memcmp(header, magic, magicSize) != 0)
        return std::nullopt;
    quint32 length = 0;
    quint32 type = 0;
    // Copied bytewise because the header may lie at any address in a buffer, where reading it as
    // an integer could be misaligned.
    std::memcpy(&length, header + magicSize, 4);
    std::memcpy(&type, header + magicSize + 4, 4);
    // Checked here, before callers allocate a body or wait for one of this length.
    if (length > maxPayload)
        return std::nullopt;
    return std::pair { length, type };
}

// Missing or non-numeric members become 0, so a node without a rectangle gives an empty one, which
// usableAreasFromWorkspaces leaves out.
QRect rectOf(const QJsonObject& object)
{
    const QJsonObject rect = object.value(QLatin1String("rect")).toObject();
    return QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
        rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt());
}

std::optional<Frame> frameIn(const QJsonObject& node, quint32 window)
{
    // The default of -1 keeps a node whose window is absent or null from matching, since an id is
    // never negative. A double holds every 32-bit id exactly.
    if (node.value(QLatin1String("window")).toDouble(-1) == double(window)) {
        // the node's rectangle leaves out its title bar
        const QRect rect = rectOf(node);
        const int title = node.value(QLatin1String("deco_rect")).toObject().value(QLatin1String("height")).toInt();
        const QJsonObject inside = node.value(QLatin1String("window_rect")).toObject();
        // Only the top edge moves, so the frame grows by the title bar: y 130 and height 570 with
        // a title of 30 become y 100 and height 600.
        return Frame { rect.adjusted(0, -title, 0, 0),
            QSize(inside.value(QLatin1String("width")).toInt(), inside.value(QLatin1String("height")).toInt()) };
    }
    // Floating windows are listed apart from tiled ones, so both lists are searched, depth first,
    // and the first match ends the search.
    for (const char* children : { "nodes", "floating_nodes" }) {
        const QJsonArray nodes = node.value(QLatin1String(children)).toArray();
        for (const QJsonValue& child : nodes) {
            if (const std::optional<Frame> found = frameIn(child.toObject(), window))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> socketPath()
{
    const QString path = qEnvironmentVariable("SWAYSOCK");
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// Blocks the calling thread, with one deadline shared by sending, header and body. A returned body
// only means that sway answered; whether it agreed is for the caller to read from the JSON.
std::optional<QByteArray> request(quint32 type, const QByteArray& payload, int timeoutMs)
{
    const std::optional<QString> path = socketPath();
    if (!path)
        return std::nullopt;
    const int fd = connectTo(*path);
    if (fd < 0)
        return std::nullopt;
    const qint64 deadline = nowMs() + timeoutMs;
    std::optional<QByteArray> reply;
    char header[headerSize];
    if (sendAll(fd, message(type, payload), deadline) && receive(fd, header, headerSize, deadline)) {
        // A reply carries the type of its request; with any other type the body is not read and
        // the result stays empty.
        if (const auto parsed = parseHeader(header); parsed && parsed->second == type) {
            QByteArray body(qsizetype(parsed->first), Qt::Uninitialized);
            if (receive(fd, body.data(), body.size(), deadline))
                reply = body;
        }
    }
    close(fd);
    return reply;
}

QList<QRect> usableAreasFromWorkspaces(const QByteArray& json)
{
    QList<QRect> areas;
    // Text that is not a JSON array reads as an empty one, so a bad reply gives an empty list.
    const QJsonArray workspaces = QJsonDocument::fromJson(json).array();
    for (const QJsonValue& value : workspaces) {
        const QJsonObject workspace = value.toObject();
        // one visible workspace per output; its rectangle is what the bars leave of the output
        if (!workspace.value(QLatin1String("visible")).toBool())
            continue;
        const QRect rect = rectOf(workspace);
        if (rect.isValid() && !rect.isEmpty())
            areas.append(rect);
    }
    return areas;
}

QList<QRect> usableAreas()
{
    const std::optional<QByteArray> reply = request(getWorkspacesType);
    return reply ? usableAreasFromWorkspaces(*reply) : QList<QRect>();
}

std::optional<Frame> frameFromTree(const QByteArray& json, WId window)
{
    // Id 0 stands for no window, so the tree is not searched for it.
    if (!window)
        return std::nullopt;
    return frameIn(QJsonDocument::fromJson(json).object(), quint32(window));
}

std::optional<QPoint> frameOriginFromTree(const QByteArray& json, WId window)
{
    const std::optional<Frame> frame = frameFromTree(json, window);
    return frame ? std::optional(frame->rect.topLeft()) : std::nullopt;
}

std::optional<QPoint> frameOrigin(WId window)
{
    const std::optional<QByteArray> reply = request(getTreeType);
    return reply ? frameOriginFromTree(*reply, window) : std::nullopt;
}

bool commandSucceeded(const QByteArray& json)
{
    const QJsonArray results = QJsonDocument::fromJson(json).array();
    // An empty list also covers text that could not be parsed; without this test the loop would
    // have nothing to refuse and would report success.
    if (results.isEmpty())
        return false;
    for (const QJsonValue& result : results) {
        if (!result.toObject().value(QLatin1String("success")).toBool())
            return false;
    }
    return true;
}

std::optional<qint64> focusedContainerFromSeats(const QByteArray& json)
{
    const QJsonArray seats = QJsonDocument::fromJson(json).array();
    if (seats.isEmpty())
        return std::nullopt;
    const QJsonValue focus = seats.first().toObject().value(QLatin1String("focus"));
    if (!focus.isDouble())
        return std::nullopt;
    return qint64(focus.toDouble());
}

std::optional<qint64> focusedContainer()
{
    const std::optional<QByteArray> reply = request(getSeatsType);
    return reply ? focusedContainerFromSeats(*reply) : std::nullopt;
}

bool runCommand(const QString& command)
{
    const std::optional<QByteArray> reply = request(runCommandType, command.toUtf8());
    return reply && commandSucceeded(*reply);
}

// Commas keep the [id=...] criteria in force for the parts that follow. Window 42 with place (10,
// 20) and frame 300x200 gives "[id=42] sticky enable, resize set width 300 px height 200 px, move
// absolute position 10 20".
QString stickyCommand(WId window, std::optional<QPoint> pos, std::optional<QSize> frameSize)
{
    // sway finds an X11 window by its id; a window id is a number, nothing else reaches the command
    QString command = QStringLiteral("[id=%1] sticky enable").arg(quint64(window));
    // the size before the place: sway keeps a resized frame's centre where it was
    if (frameSize)
        command
            += QStringLiteral(", resize set width %1 px height %2 px").arg(frameSize->width()).arg(frameSize->height());
    if (pos)
        command += QStringLiteral(", move absolute position %1 %2").arg(pos->x()).arg(pos->y());
    return command;
}

bool makeSticky(WId window, std::optional<QPoint> pos, std::optional<QSize> size)
{
    // Without a window or a session nothing is sent. Given a size, two requests may be made in
    // turn, each with its own time limit.
    if (!window || !socketPath())
        return false;
    std::optional<QSize> frameSize;
    if (size) {
        // the frame as much larger than the window as sway's borders and title bar make it now
        const std::optional<QByteArray> tree = request(getTreeType);
        // A frame of 800x600 around a window of 796x566 adds 4x34, so a wanted size of 400x300
        // asks for a frame of 404x334. When the frame is not found the resize is left out, and the
        // window is still made sticky and moved.
        if (const std::optional<Frame> frame = tree ? frameFromTree(*tree, window) : std::nullopt;
            frame && frame->window.isValid())
            frameSize = *size + (frame->rect.size() - frame->window);
    }
    return runCommand(stickyCommand(window, pos, frameSize));
}

QString popupCommand(WId window, QPoint pos)
{
    // the border first: without one the frame is the window, and the place is the window's
    return QStringLiteral("[id=%1] floating enable, border none, sticky enable, move absolute position %2 %3")
        .arg(quint64(window))
        .arg(pos.x())
        .arg(pos.y());
}

bool placePopup(WId window, QPoint pos)
{
    if (!window || !socketPath())
        return false;
    return runCommand(popupCommand(window, pos));
}

std::optional<FocusChange> focusChangeFromEvent(quint32 type, const QByteArray& json)
{
    // Tested before the JSON is parsed, so other message types cost nothing.
    if (type != windowEvent && type != workspaceEvent)
        return std::nullopt;
    const QJsonObject event = QJsonDocument::fromJson(json).object();
    // Both kinds of event also report other changes, such as a new title or a closed window; these
    // give nullopt.
    if (event.value(QLatin1String("change")).toString() != QLatin1String("focus"))
        return std::nullopt;
    FocusChange change;
    if (type == workspaceEvent) {
        // Container and window id stay 0 here, so the receiver must look at the workspace flag
        // first.
        change.workspace = true;
        return change;
    }
    // "window" is the X11 window id of an XWayland window, null for a Wayland one
    const QJsonObject container = event.value(QLatin1String("container")).toObject();
    change.container = qint64(container.value(QLatin1String("id")).toDouble());
    const QJsonValue window = container.value(QLatin1String("window"));
    change.xWindow = window.isDouble() ? quint32(window.toDouble()) : 0;
    return change;
}

// Works synchronously, so construction can wait for the subscription and then again for the
// focused container. On any failure m_fd stays -1, isWatching is false and no signal is ever sent.
FocusWatcher::FocusWatcher(QObject* parent)
    : QObject(parent)
{
    const std::optional<QString> path = socketPath();
    if (!path)
        return;
    const int fd = connectTo(*path);
    if (fd < 0)
        return;
    // the subscription is answered first; events follow on the same socket
    const qint64 deadline = nowMs() + 500;
    char header[headerSize];
    bool subscribed = false;
    if (sendAll(fd, message(subscribeType, R"(["window","workspace"])"), deadline)
        && receive(fd, header, headerSize, deadline)) {
        if (const auto parsed = parseHeader(header); parsed && parsed->second == subscribeType) {
            QByteArray body(qsizetype(parsed->first), Qt::Uninitialized);
            // Reads just the reply's own bytes; events that come right behind it stay in the
            // socket for readEvents.
            subscribed = receive(fd, body.data(), body.size(), deadline)
                && QJsonDocument::fromJson(body).object().value(QLatin1String("success")).toBool();
        }
    }
    if (!subscribed) {
        close(fd);
        return;
    }
    m_fd = fd;
    // Asked over a separate connection, and only after subscribing: a focus change in between
    // waits as an event instead of being lost. If the answer already names that container,
    // readEvents sees no difference and stays quiet.
    m_focused = focusedContainer();
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FocusWatcher::readEvents);
}

FocusWatcher::~FocusWatcher()
{
    // readEvents sets m_fd to -1 when it closes the socket itself, so it is not closed twice.
    if (m_fd >= 0)
        close(m_fd);
}

// Works in two steps: first it empties the socket into m_buffer, then it takes out the complete
// events. An event cut short stays in m_buffer until the next activation brings the rest.
void FocusWatcher::readEvents()
{
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            m_buffer.append(chunk, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN only means that the socket is empty for now; an end of stream or any other error
        // stops the watch. The notifier is switched off before the close, as the system may give
        // the descriptor's number to something else.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // sway went away: nothing more to watch
            m_notifier->setEnabled(false);
            close(m_fd);
            m_fd = -1;
            m_buffer.clear();
            return;
        }
        break;
    }
    while (m_buffer.size() >= headerSize) {
        const auto parsed = parseHeader(m_buffer.constData());
        if (!parsed) {
            // not sway's framing: no later event could be read either
            m_notifier->setEnabled(false);
            close(m_fd);
            m_fd = -1;
            m_buffer.clear();
            return;
        }
        const qsizetype total = headerSize + qsizetype(parsed->first);
        // With a payload of 100 bytes the event needs 114; if only 90 are there, they are kept for
        // the next call.
        if (m_buffer.size() < total)
            return;
        const QByteArray payload = m_buffer.mid(headerSize, qsizetype(parsed->first));
        // Taken out before the signal is sent and also for events that are ignored, so that the
        // next round starts at a header.
        m_buffer.remove(0, total);
        const std::optional<FocusChange> change = focusChangeFromEvent(parsed->second, payload);
        if (!change)
            continue;
        // A workspace change is always reported and leaves m_focused as it was.
        if (change->workspace) {
            emit focusMoved(0, true);
            continue;
        }
        // Stores the new container and compares the old one in a single step. With 7 focused, an
        // event for 7 sends nothing and one for 9 does; if the first focus was unknown, the first
        // event counts as a move.
        if (std::exchange(m_focused, change->container) != change->container)
            emit focusMoved(change->xWindow, false);
    }
}

} // namespace platform::sway
