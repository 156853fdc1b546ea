#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QWindow>

#include <optional>

class QSocketNotifier;

namespace platform::sway {

/// The socket of the sway session the program runs in ($SWAYSOCK), if it names one.
std::optional<QString> socketPath();

/**
 * @brief One request over sway's IPC socket, waited for at most timeoutMs.
 *
 * Returns the reply's payload (JSON), or nothing when there is no sway session, the socket does
 * not answer in time, or the reply is not one to this request.
 */
std::optional<QByteArray> request(quint32 type, const QByteArray& payload = {}, int timeoutMs = 500);

/// sway's request types used here.
inline constexpr quint32 runCommandType = 0;
inline constexpr quint32 getWorkspacesType = 1;
inline constexpr quint32 subscribeType = 2;
inline constexpr quint32 getTreeType = 4;
inline constexpr quint32 getSeatsType = 101;

/// The container that has the focus of sway's first seat (its node id), if sway says.
std::optional<qint64> focusedContainer();
/// The same, read from a GET_SEATS reply.
std::optional<qint64> focusedContainerFromSeats(const QByteArray& json);

/// The area sway leaves to windows on each output that shows a workspace: the output less the
/// room its bars reserve (layer-shell exclusive zones), in the layout's coordinates, which are
/// XWayland's root coordinates. Empty without a sway session.
QList<QRect> usableAreas();
/// The same, read from a GET_WORKSPACES reply (the visible workspaces' rectangles).
QList<QRect> usableAreasFromWorkspaces(const QByteArray& json);

/// Where sway has put an X11 window's frame (its container with the title bar: what a "move
/// absolute position" places), in layout coordinates; nothing when sway does not show it. The X11
/// window itself sits inside, below the title bar, and X11 tells no frame around it.
std::optional<QPoint> frameOrigin(WId window);
/// The same, read from a GET_TREE reply.
std::optional<QPoint> frameOriginFromTree(const QByteArray& json, WId window);

/// An X11 window's frame as sway shows it: the frame's rectangle with the title bar (layout
/// coordinates) and the size of the X11 window inside.
struct Frame
{
    QRect rect;
    QSize window;
};
/// The frame of an X11 window, read from a GET_TREE reply; nothing when sway does not show it.
std::optional<Frame> frameFromTree(const QByteArray& json, WId window);

/// Runs a sway command; true when sway ran every part of it.
bool runCommand(const QString& command);
/// True when every entry of a RUN_COMMAND reply says success.
bool commandSucceeded(const QByteArray& json);

/**
 * @brief Keeps an X11 window on every workspace, where sway's "all desktops" hint is not honoured
 * for X11 windows: makes its container sticky, and moves it to pos (layout coordinates) when
 * given. Given a size too, sway's frame is made as large as an X11 window of that size needs
 * (sway sizes a floating frame, not the window inside). Needs the window mapped (sway knows it
 * then) and floating. False without sway or when sway refused.
 */
bool makeSticky(WId window, std::optional<QPoint> pos = std::nullopt, std::optional<QSize> size = std::nullopt);
/// The command makeSticky sends; a frame size is given when the window's frame is known.
QString stickyCommand(WId window, std::optional<QPoint> pos, std::optional<QSize> frameSize);

/**
 * @brief Shows an X11 window sway manages as a popup: floating, without border or title bar, on
 * every workspace, its top-left corner at pos (layout coordinates). sway centres a floating
 * window when it maps it and at each configure request it gets from it. Needs the window mapped.
 * False without sway or when sway refused.
 */
bool placePopup(WId window, QPoint pos);
/// The command placePopup sends.
QString popupCommand(WId window, QPoint pos);

/**
 * @brief Tells when sway moves the keyboard focus to another window or workspace.
 *
 * Reports sway's own focus changes, of Wayland and X11 windows alike, which XWayland cannot
 * report for Wayland windows. Does nothing without a sway session.
 */
class FocusWatcher : public QObject
{
    Q_OBJECT

public:
    explicit FocusWatcher(QObject* parent = nullptr);
    ~FocusWatcher() override;

    /// True when subscribed to sway's events.
    bool isWatching() const { return m_fd >= 0; }

signals:
    /// Another window took the focus (xWindow: its X11 window id, 0 for a Wayland window), or
    /// another workspace came to the front (xWindow 0, workspace true). The window that had the
    /// focus taking it again (sway says so when a bar's menu closes) is no move.
    void focusMoved(quint32 xWindow, bool workspace);

private:
    void readEvents();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // the container that has the focus, as far as sway has said
    std::optional<qint64> m_focused;
    QByteArray m_buffer;
};

/// From one event's type and payload: whether it is a focus change, and of which X11 window
/// (0 for a Wayland one; workspace true for a workspace change). None for other events.
struct FocusChange
{
    qint64 container = 0;
    quint32 xWindow = 0;
    bool workspace = false;
};
std::optional<FocusChange> focusChangeFromEvent(quint32 type, const QByteArray& json);

} // namespace platform::sway
