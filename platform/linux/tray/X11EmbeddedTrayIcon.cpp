/*
 * Keeps one window in an XEmbed system tray over an xcb connection of its own, driven by a socket
 * notifier on Qt's event loop. The owner of the tray selection is the manager; once there is one
 * and the icon is wanted, a window is created and offered to it, and the reparent, map and
 * configure events that follow set the docked state and size. Frames are server pixmaps stored by
 * key, and showing one makes it the window's background. Whenever the frames stop being valid,
 * framesInvalidated asks the listener to supply them again through addFrame.
 */
#include "X11EmbeddedTrayIcon.h"

#include "platform/Logging.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QtEndian>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::x11 {

namespace {

// system tray protocol opcodes and the XEMBED info flags
constexpr quint32 systemTrayRequestDock = 0;
constexpr quint32 xembedVersion = 0;
constexpr quint32 xembedMapped = 1 << 0;
// the size the window asks for until the tray gives it one
constexpr quint16 initialSide = 22;
// a theme or style change brings a new cycle; older frames go once this many are kept
constexpr qsizetype maxFrames = 48;

// xcb hands out replies as malloc'ed memory that the caller must free; a failed request gives
// null, for which the deleter is not run.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* raw)
{
    return Reply<T>(raw, &std::free);
}

xcb_atom_t internAtom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie)
{
    const auto r = reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Only sends the request; internAtom waits for the answer. Keeping the two apart lets the
// constructor send all its requests before the first wait.
xcb_intern_atom_cookie_t requestAtom(xcb_connection_t* c, const QByteArray& name)
{
    return xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData());
}

// the depth of a visual of the screen, 0 when the screen has no such visual
quint8 depthOfVisual(const xcb_screen_t* screen, xcb_visualid_t visual)
{
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == visual)
                return d.data->depth;
        }
    }
    return 0;
}

const xcb_screen_t* screenOf(xcb_connection_t* c, int number)
{
    // Running past the last screen leaves rem at 0, which gives nullptr rather than a pointer
    // beyond the list.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem && i < number; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

Qt::MouseButton buttonOf(xcb_button_t detail)
{
    switch (detail) {
    case 1:
        return Qt::LeftButton;
    case 2:
        return Qt::MiddleButton;
    case 3:
        return Qt::RightButton;
    default:
        return Qt::NoButton; // wheel steps and extra buttons
    }
}

} // namespace

X11EmbeddedTrayIcon* X11EmbeddedTrayIcon::create(QObject* parent)
{
    // only beside Qt's own X11 connection, so screen positions mean the same to both
    if (!qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        qCDebug(lcTray, "no XEmbed tray icon: Qt does not run on X11 here");
        return nullptr;
    }
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    // xcb_connect reports failure through the connection's error state, and such a connection must
    // still be disconnected to free it.
    if (!c || xcb_connection_has_error(c)) {
        qCDebug(lcTray, "no XEmbed tray icon: cannot connect to the display %s", qgetenv("DISPLAY").constData());
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    if (!screenOf(c, screen)) {
        qCDebug(lcTray, "no XEmbed tray icon: the display has no screen %d", screen);
        xcb_disconnect(c);
        return nullptr;
    }
    // From here the object owns the connection and closes it in its destructor; the failure paths
    // above close it themselves.
    return new X11EmbeddedTrayIcon(c, screen, parent);
}

X11EmbeddedTrayIcon::X11EmbeddedTrayIcon(xcb_connection_t* connection, int screenNumber, QObject* parent)
    : EmbeddedTrayIcon(parent)
    , m_connection(connection)
    , m_screen(screenNumber)
{
    // Not checked for null: create() has already made sure that this screen exists.
    const xcb_screen_t* screen = screenOf(m_connection, screenNumber);
    m_root = screen->root;
    m_rootVisual = screen->root_visual;
    m_rootDepth = screen->root_depth;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    m_lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // The server states its limit in units of four bytes, so 65535 units become 262140 bytes.
    m_maxRequestBytes = xcb_get_maximum_request_length(m_connection) * 4;

    // one round trip for all atoms
    const QByteArray names[] = { "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber), "_NET_SYSTEM_TRAY_OPCODE",
        "MANAGER", "_XEMBED_INFO", "_NET_SYSTEM_TRAY_VISUAL", "_NET_WM_NAME", "UTF8_STRING" };
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = requestAtom(m_connection, names[i]);
    // The order must match names above, since the index alone pairs each answer with its member.
    quint32* atoms[] = { &m_selectionAtom, &m_opcodeAtom, &m_managerAtom, &m_xembedInfoAtom, &m_visualAtom,
        &m_netWmNameAtom, &m_utf8Atom };
    for (size_t i = 0; i < std::size(names); ++i)
        *atoms[i] = internAtom(m_connection, cookies[i]);

    // a new tray manager announces itself with a MANAGER message to the root window; this mask is
    // this connection's own, so Qt's selection on the root stays as it is
    const quint32 rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootMask);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11EmbeddedTrayIcon::processEvents);
    // Comes after the root mask is set, so a manager that appears between the two steps is still
    // heard of through MANAGER. Signals sent from here reach nobody, as no one can have connected
    // yet; the owner has to ask for the state once after construction.
    findManager();
}

X11EmbeddedTrayIcon::~X11EmbeddedTrayIcon()
{
    // Events still waiting for their turn are malloc'ed by xcb and owned by the queue. The window
    // is destroyed next, while the connection can still carry the requests.
    for (void* event : std::as_const(m_queued))
        std::free(event);
    m_queued.clear();
    destroyWindow();
    xcb_disconnect(m_connection);
}

void X11EmbeddedTrayIcon::flush()
{
    xcb_flush(m_connection);
    takeQueuedEvents();
}

void X11EmbeddedTrayIcon::takeQueuedEvents() const
{
    // sending and waiting for replies read whatever the server had written: events that never
    // wake the socket notifier, handled on the next turn of the event loop instead
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection))
        m_queued.append(event);
    // One pending call is enough, since processEvents empties the whole queue; the flag stops
    // further calls from piling up.
    if (!m_queued.isEmpty() && !m_processQueued) {
        m_processQueued = true;
        QMetaObject::invokeMethod(
            const_cast<X11EmbeddedTrayIcon*>(this), &X11EmbeddedTrayIcon::processEvents, Qt::QueuedConnection);
    }
}

void X11EmbeddedTrayIcon::processEvents()
{
    // Cleared before the loop, so that events a handler puts in the queue can ask for another
    // turn.
    m_processQueued = false;
    // Handlers may wait for replies or flush and thereby append to this list, so the loop tests it
    // afresh instead of walking it with an iterator.
    while (!m_queued.isEmpty()) {
        void* event = m_queued.takeFirst();
        handleEvent(event);
        std::free(event);
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        handleEvent(event);
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // the display is gone; nothing more will come from it
        qCDebug(
            lcTray, "the tray icon's display connection broke (xcb error %d)", xcb_connection_has_error(m_connection));
        // A closed socket stays readable, so the notifier would otherwise fire without end.
        m_notifier->setEnabled(false);
        return;
    }
    // Sends what the handlers only wrote to the buffer.
    xcb_flush(m_connection);
}

void X11EmbeddedTrayIcon::handleEvent(const void* raw)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(raw);
    if (event->response_type == 0) {
        // a request failed: creating, docking or drawing the window
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        qCDebug(lcTray, "X11 error %d (request %d.%d, resource 0x%x) on the tray icon's window 0x%x", error->error_code,
            error->major_code, error->minor_code, error->resource_id, m_window);
        return;
    }
    // The top bit marks events that another client sent with SendEvent. Masking it off lets those,
    // MANAGER among them, reach the same cases as the server's own.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // The second data field names the selection that was taken, so a tray starting on another
        // screen is ignored here.
        if (message->window == m_root && message->type == m_managerAtom && message->data.data32[1] == m_selectionAtom)
            findManager();
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (m_manager && destroyed->window == m_manager)
            managerGone();
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (reparent->window != m_window)
            break;
        // Being moved under a window other than the root is what counts as docked; the dock
        // request itself gets no answer.
        m_parent = reparent->parent;
        if (reparent->parent == m_root) {
            // the tray went away and the server handed the window back to the root
            setDocked(false);
            withdrawFromRoot();
        } else {
            setDocked(true);
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (map->window != m_window)
            break;
        // Set before the docked test, because withdrawFromRoot unmaps only a window it believes to
        // be mapped.
        m_mapped = true;
        if (!m_docked) {
            withdrawFromRoot();
            break;
        }
        if (m_windowDepth != 32) {
            // frames without alpha are blended over the tray as it shows behind the icon
            freeFrames();
            grabBackdrop();
        }
        // iconSize() returns 0 until the window is both docked and mapped, so a listener asked any
        // earlier could not have drawn a frame.
        emit framesInvalidated();
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (unmap->window == m_window)
            m_mapped = false;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configure->window != m_window)
            break;
        const QSize size(configure->width, configure->height);
        // A mere move also arrives as a configure event; the frames still fit then and are kept.
        if (size == m_size)
            break;
        m_size = size;
        // Frames are uploaded at the window's exact size, so a resize makes them all useless, and
        // the grabbed backdrop with them.
        freeFrames();
        if (m_docked && m_mapped && m_windowDepth != 32)
            grabBackdrop();
        emit framesInvalidated();
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
        const Qt::MouseButton button = buttonOf(press->detail);
        if (press->event == m_window && button != Qt::NoButton)
            emit pressed(button, QPoint(press->root_x, press->root_y));
        break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
        const auto* crossing = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
        // Grabs, such as the one an opening menu takes, also produce crossing events, with other
        // modes. Without this test they would look like the pointer leaving or entering.
        if (crossing->event == m_window && crossing->mode == XCB_NOTIFY_MODE_NORMAL)
            emit hovered((event->response_type & 0x7f) == XCB_ENTER_NOTIFY, QPoint(crossing->root_x, crossing->root_y));
        break;
    }
    default:
        break; // errors of requests to windows that went away, XEMBED messages
    }
}

// Compares the selection's present owner with the known one and docks with a new one if wanted. It
// can be called at any time, since an unchanged owner ends it early.
void X11EmbeddedTrayIcon::findManager()
{
    const auto owner = reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selectionAtom), nullptr));
    const quint32 manager = owner ? owner->owner : 0;
    if (manager == m_manager)
        return;
    const bool wasPresent = m_manager != 0;
    m_manager = manager;
    if (m_manager) {
        // its destruction tells that the tray is gone
        const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_manager, XCB_CW_EVENT_MASK, &mask);
        if (m_wanted)
            requestDock();
    }
    flush();
    // Reports only a change of presence: one manager directly replacing another docks again but
    // sends no signal.
    if (wasPresent != (m_manager != 0))
        emit managerPresenceChanged(m_manager != 0);
}

void X11EmbeddedTrayIcon::managerGone()
{
    // Zeroed first so that findManager starts from "none". If it finds another tray, it docks
    // there and reports true itself; if not, it sees 0 equal to 0 and returns silently, and the
    // signal is sent below.
    m_manager = 0;
    setDocked(false);
    // another tray may have taken the selection already; it also sends MANAGER
    findManager();
    if (!m_manager)
        emit managerPresenceChanged(false);
}

void X11EmbeddedTrayIcon::setWanted(bool wanted)
{
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    if (wanted) {
        // Without a manager only the wish is stored, and findManager docks when a tray appears.
        if (m_manager)
            requestDock();
    } else {
        // destroying the window is how an icon leaves every tray
        destroyWindow();
        setDocked(false);
        emit framesInvalidated();
    }
    flush();
}

void X11EmbeddedTrayIcon::requestDock()
{
    if (!m_manager)
        return;
    // the tray's visual when it offers one with alpha, else the screen's
    quint32 visual = m_rootVisual;
    quint8 depth = m_rootDepth;
    const auto property = reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_manager, m_visualAtom, XCB_ATOM_VISUALID, 0, 1), nullptr));
    // A missing property or one of another format leaves the screen's visual in place, as does an
    // offered visual whose depth is not 32.
    if (property && property->format == 32 && xcb_get_property_value_length(property.get()) >= 4) {
        const quint32 offered = *static_cast<const quint32*>(xcb_get_property_value(property.get()));
        const quint8 offeredDepth = depthOfVisual(screenOf(m_connection, m_screen), offered);
        if (offeredDepth == 32) {
            visual = offered;
            depth = offeredDepth;
        }
    }
    // An undocked window of the same visual is used again: after a tray has gone, the window
    // handed back to the root is offered to the next one.
    if (m_window && (m_windowVisual != visual || m_docked)) {
        // a tray of another kind, or a second request while held: start from a fresh window
        destroyWindow();
        setDocked(false);
        emit framesInvalidated();
    }
    if (!m_window)
        createWindow(visual, depth);

    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_manager;
    message.type = m_opcodeAtom;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = systemTrayRequestDock;
    message.data.data32[2] = m_window;
    // With an empty event mask the server delivers the message to the client that created the
    // manager window.
    xcb_send_event(m_connection, 0, m_manager, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
}

// Creates the window as an unmapped child of the root with everything a tray reads from it. It
// overwrites the stored ids, so an earlier window has to be destroyed first.
void X11EmbeddedTrayIcon::createWindow(quint32 visual, quint8 depth)
{
    m_window = xcb_generate_id(m_connection);
    m_windowVisual = visual;
    m_windowDepth = depth;
    const bool alpha = depth == 32;
    // A window whose depth or visual differs from its parent's needs a colormap and a border pixel
    // of its own; with the inherited ones the server refuses to create it.
    if (alpha) {
        m_colormap = xcb_generate_id(m_connection);
        xcb_create_colormap(m_connection, XCB_COLORMAP_ALLOC_NONE, m_colormap, m_root, visual);
    }
    const quint32 events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_ENTER_WINDOW
        | XCB_EVENT_MASK_LEAVE_WINDOW;
    // values in the order of their mask bits
    quint32 mask = 0;
    // Four places suffice: the alpha case fills all four, the other one three.
    quint32 values[4];
    int n = 0;
    if (alpha) {
        mask |= XCB_CW_BACK_PIXEL;
        values[n++] = 0; // transparent until the first frame
    } else {
        mask |= XCB_CW_BACK_PIXMAP;
        values[n++] = XCB_BACK_PIXMAP_PARENT_RELATIVE;
    }
    mask |= XCB_CW_BORDER_PIXEL;
    values[n++] = 0;
    mask |= XCB_CW_EVENT_MASK;
    values[n++] = events;
    if (alpha) {
        mask |= XCB_CW_COLORMAP;
        values[n++] = m_colormap;
    }
    xcb_create_window(m_connection, depth, m_window, m_root, 0, 0, initialSide, initialSide, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values);

    // Nothing here maps the window; the mapped flag asks the tray to do so once it has embedded
    // it.
    const quint32 info[] = { xembedVersion, xembedMapped };
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, m_xembedInfoAtom, m_xembedInfoAtom, 32, 2, info);
    static constexpr char name[] = "Zel Vora";
    xcb_change_property(
        m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof name - 1, name);
    xcb_change_property(
        m_connection, XCB_PROP_MODE_REPLACE, m_window, m_netWmNameAtom, m_utf8Atom, 8, sizeof name - 1, name);
    // WM_CLASS holds two strings that each end in a null byte, so the full sizeof is sent, unlike
    // the names above, which go without their terminator.
    static constexpr char wmClass[] = "zelvora-menu\0ZelVoraMenu";
    xcb_change_property(
        m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    // trays that size icons by their hints (GtkSocket) would otherwise make the window a sliver
    xcb_size_hints_t hints {};
    xcb_icccm_size_hints_set_min_size(&hints, initialSide, initialSide);
    xcb_icccm_size_hints_set_base_size(&hints, initialSide, initialSide);
    xcb_icccm_set_wm_normal_hints(m_connection, m_window, &hints);
    m_size = QSize(initialSide, initialSide);
}

// Also works when there is no window, as each id is tested before use. It leaves m_docked alone,
// so callers that go on using the object call setDocked(false) afterwards.
void X11EmbeddedTrayIcon::destroyWindow()
{
    freeFrames();
    // A graphics context fits only drawables of the depth it was made for, and the next window may
    // have another depth.
    if (m_gc)
        xcb_free_gc(m_connection, m_gc);
    m_gc = 0;
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    if (m_colormap)
        xcb_free_colormap(m_connection, m_colormap);
    m_window = 0;
    m_colormap = 0;
    m_parent = 0;
    m_mapped = false;
    m_size = {};
    m_backdrop = {};
    m_backgroundColor = {};
}

void X11EmbeddedTrayIcon::setDocked(bool docked)
{
    if (docked == m_docked)
        return;
    m_docked = docked;
    emit dockedChanged(docked);
}

void X11EmbeddedTrayIcon::withdrawFromRoot()
{
    // on the root the window would become a stray top-level window; it waits unmapped for a tray
    if (m_window && m_mapped)
        xcb_unmap_window(m_connection, m_window);
    flush();
}

void X11EmbeddedTrayIcon::grabBackdrop()
{
    m_backdrop = {};
    m_backgroundColor = {};
    if (!m_window || m_size.isEmpty())
        return;
    // with a parent-relative background the cleared window shows the tray as it is behind the icon
    const quint32 parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
    xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXMAP, &parentRelative);
    xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
    // The window no longer shows a frame, so the next showFrame must set the background again even
    // for a pixmap it had shown before.
    m_shown = 0;
    // Waits for the server's answer. If the image cannot be read or has another layout, the
    // backdrop stays the black filled in below.
    const auto image = reply(xcb_get_image_reply(m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, static_cast<quint16>(m_size.width()),
            static_cast<quint16>(m_size.height()), ~0u),
        nullptr));
    QImage backdrop(m_size, QImage::Format_RGB32);
    backdrop.fill(Qt::black);
    // Four bytes for each pixel: a 22 by 22 window needs 1936, and a shorter reply is not read.
    const qsizetype bytes = static_cast<qsizetype>(m_size.width()) * m_size.height() * 4;
    if (image && image->depth == m_windowDepth && xcb_get_image_data_length(image.get()) >= bytes) {
        const auto* data = reinterpret_cast<const quint32*>(xcb_get_image_data(image.get()));
        for (int y = 0; y < m_size.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(backdrop.scanLine(y));
            for (int x = 0; x < m_size.width(); ++x) {
                const quint32 pixel = data[y * m_size.width() + x];
                // A depth 24 pixel leaves its top byte undefined, so that byte is set to opaque
                // here.
                line[x] = 0xff000000 | (m_lsbFirst ? pixel : qbswap(pixel));
            }
        }
    }
    m_backdrop = backdrop;
    qint64 red = 0, green = 0, blue = 0;
    for (int y = 0; y < backdrop.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(backdrop.constScanLine(y));
        for (int x = 0; x < backdrop.width(); ++x) {
            red += qRed(line[x]);
            green += qGreen(line[x]);
            blue += qBlue(line[x]);
        }
    }
    // Cannot be 0, since an empty size has returned above. The colour is the plain mean of each
    // channel: half the pixels at 200 and half at 100 give 150.
    const qint64 count = qint64(backdrop.width()) * backdrop.height();
    m_backgroundColor = QColor(int(red / count), int(green / count), int(blue / count));
}

QRect X11EmbeddedTrayIcon::geometry() const
{
    if (!m_docked || !m_window)
        return {};
    // A full round trip to the server, needed because the tray may move its own window without
    // telling this one. Waiting may read in events, which takeQueuedEvents then saves for later.
    const auto translated = reply(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, m_window, m_root, 0, 0), nullptr));
    takeQueuedEvents();
    if (!translated)
        return {};
    return QRect(translated->dst_x, translated->dst_y, m_size.width(), m_size.height());
}

int X11EmbeddedTrayIcon::iconSize() const
{
    if (!m_docked || !m_mapped)
        return 0;
    // Frames are square, so the shorter side counts: a window of 24 by 30 pixels gives 24.
    return std::min(m_size.width(), m_size.height());
}

bool X11EmbeddedTrayIcon::showFrame(qint64 key)
{
    const auto it = m_frames.constFind(key);
    if (it == m_frames.constEnd())
        return false;
    // A frame that is already showing costs no request. Otherwise the new background is only
    // painted once the area is cleared, where a width and height of 0 reach to the window's edges.
    if (*it != m_shown) {
        m_shown = *it;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXMAP, &m_shown);
        xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
        flush();
    }
    return true;
}

void X11EmbeddedTrayIcon::addFrame(qint64 key, const QImage& image)
{
    if (!m_window || m_size.isEmpty() || image.isNull())
        return;
    // A full store is emptied as a whole, so the frames still in use are asked for and uploaded
    // again on their next turn.
    if (m_frames.size() >= maxFrames)
        freeFrames();
    if (const auto old = m_frames.constFind(key); old != m_frames.constEnd()) {
        xcb_free_pixmap(m_connection, *old);
        m_frames.remove(key);
    }

    // the frame at the window's size, the square figure centred in it
    const bool alpha = m_windowDepth == 32;
    QImage canvas;
    if (alpha) {
        canvas = QImage(m_size, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
    } else {
        // Works on a copy, because the figure is blended in and the next frame needs the bare
        // backdrop again.
        canvas = m_backdrop.size() == m_size ? m_backdrop.copy() : QImage(m_size, QImage::Format_RGB32);
        if (m_backdrop.size() != m_size)
            canvas.fill(Qt::black);
    }
    {
        QPainter painter(&canvas);
        const QSize source = image.size();
        // Half of the spare space goes on each side: a figure of 22 in a window of 30 by 22 lands
        // at x 4, y 0.
        painter.drawImage(
            QPoint((m_size.width() - source.width()) / 2, (m_size.height() - source.height()) / 2), image);
    }
    if (!m_lsbFirst) {
        for (int y = 0; y < canvas.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(canvas.scanLine(y));
            for (int x = 0; x < canvas.width(); ++x)
                line[x] = qbswap(line[x]);
        }
    }

    const quint32 pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, m_windowDepth, pixmap, m_window, static_cast<quint16>(m_size.width()),
        static_cast<quint16>(m_size.height()));
    // Made from the first pixmap and kept for the later ones, which all share the window's depth.
    if (!m_gc) {
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, pixmap, 0, nullptr);
    }
    // rows in pieces that fit one request
    const quint32 rowBytes = static_cast<quint32>(canvas.width()) * 4;
    // 64 bytes are held back for the request's own header. With a limit of 262140 bytes and rows
    // of 88, 2978 rows fit, so a small icon goes in one piece; the lower bound of 1 keeps the loop
    // moving.
    const int rowsPerRequest = std::max(1, static_cast<int>((m_maxRequestBytes - 64) / rowBytes));
    for (int y = 0; y < canvas.height(); y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, canvas.height() - y);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, m_gc, static_cast<quint16>(canvas.width()),
            static_cast<quint16>(rows), 0, static_cast<int16_t>(y), 0, m_windowDepth, rowBytes * rows,
            canvas.constScanLine(y));
    }
    m_frames.insert(key, pixmap);
    ++m_uploaded;
    // The key was stored just above, so this finds it, makes the pixmap the background and flushes
    // the upload along with it.
    showFrame(key);
}

void X11EmbeddedTrayIcon::clearFrames()
{
    freeFrames();
    flush();
}

void X11EmbeddedTrayIcon::freeFrames()
{
    // the window keeps the background it shows; the server holds it while in use
    for (const quint32 pixmap : std::as_const(m_frames))
        xcb_free_pixmap(m_connection, pixmap);
    // Forgetting the shown pixmap as well makes the next showFrame set the background anew.
    m_frames.clear();
    m_shown = 0;
}

} // namespace platform::x11
