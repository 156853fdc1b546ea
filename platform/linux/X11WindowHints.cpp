#include "X11WindowHints.h"
#include "X11Connection.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace platform::x11 {

namespace {

// The root of the first screen; the connection must not be null.
xcb_window_t rootWindow(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// Creates the atom if it does not exist yet. Nothing is cached, so each call costs a round trip.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString atomName(xcb_connection_t* c, xcb_atom_t a)
{
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr), &std::free);
    if (!reply)
        return {};
    // The name in the reply has no terminating null, so its length has to be passed along.
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// The 32-bit items of a window property; empty when the property is missing or of another form.
QList<quint32> cardinalProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    QList<quint32> values;
    // Reads at most 1024 items of 32 bits; anything beyond that is left out.
    const auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || reply->type != type)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    // The length is in bytes, so 12 bytes are 3 items.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

QList<xcb_atom_t> atomsOf(xcb_connection_t* c, std::initializer_list<const char*> names)
{
    QList<xcb_atom_t> atoms;
    for (const char* name : names)
        atoms.append(atom(c, name));
    return atoms;
}

const std::initializer_list<const char*> panelStates
    = { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE" };

// _MOTIF_WM_HINTS fields
constexpr quint32 mwmHintsFunctions = 1u << 0;
// With these bits the first three items of the motif array in setUtilityPanelHintsBeforeMap() come
// to 3 for the fields in use, 36 for move and close, and 26 for border, title and menu.
constexpr quint32 mwmHintsDecorations = 1u << 1;
constexpr quint32 mwmFuncMove = 1u << 2;
constexpr quint32 mwmFuncClose = 1u << 5;
constexpr quint32 mwmDecorBorder = 1u << 1;
constexpr quint32 mwmDecorTitle = 1u << 3;
constexpr quint32 mwmDecorMenu = 1u << 4;

// The mask with substructure redirect is what brings the message to the window manager, which
// selects it on the root. Callers flush afterwards.
void sendToRoot(xcb_connection_t* c, const xcb_client_message_event_t& event)
{
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
}

} // namespace

bool isAvailable()
{
    return connection() != nullptr;
}

// Writing the property works only until the window is mapped, as the window manager reads it then.
// Later changes have to go through requestAllDesktops().
void setOnAllDesktopsBeforeMap(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const quint32 desktop = allDesktops;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), atom(c, "_NET_WM_DESKTOP"),
        XCB_ATOM_CARDINAL, 32, 1, &desktop);
    xcb_flush(c);
}

void requestAllDesktops(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom(c, "_NET_WM_DESKTOP");
    event.data.data32[0] = allDesktops;
    event.data.data32[1] = 1; // source: a normal application
    sendToRoot(c, event);
    xcb_flush(c);
}

// Writes type, states, decorations and theme variant as properties for the window manager to read
// at mapping. For a mapped window the states go through requestUtilityPanelStates() instead.
void setUtilityPanelHintsBeforeMap(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const auto w = static_cast<xcb_window_t>(window);

    const xcb_atom_t utility = atom(c, "_NET_WM_WINDOW_TYPE_UTILITY");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &utility);

    // merged with what is there: the toolkit adds its own states at map time the same way
    const xcb_atom_t stateAtom = atom(c, "_NET_WM_STATE");
    // The property is replaced as a whole below, so existing states are read first and kept. If
    // only _NET_WM_STATE_ABOVE is set, the other three are added after it and none appears twice.
    QList<quint32> states = cardinalProperty(c, w, stateAtom, XCB_ATOM_ATOM);
    for (xcb_atom_t a : atomsOf(c, panelStates)) {
        if (!states.contains(a))
            states.append(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, stateAtom, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(states.size()),
        states.constData());

    // move and close only; a title and a border with the window menu (which shows the icon)
    const quint32 motif[5] = { mwmHintsFunctions | mwmHintsDecorations, mwmFuncMove | mwmFuncClose,
        mwmDecorBorder | mwmDecorTitle | mwmDecorMenu, 0, 0 };
    const xcb_atom_t motifAtom = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, motifAtom, motifAtom, 32, 5, motif);

    const QByteArray dark("dark");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_GTK_THEME_VARIANT"), atom(c, "UTF8_STRING"), 8,
        static_cast<uint32_t>(dark.size()), dark.constData());
    xcb_flush(c);
}

// Asks the window manager to add the panel states to a window that is already mapped, leaving its
// other states alone.
void requestUtilityPanelStates(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const QList<xcb_atom_t> states = atomsOf(c, panelStates);
    // two states per message, as the message has room for
    for (qsizetype i = 0; i < states.size(); i += 2) {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window);
        event.type = atom(c, "_NET_WM_STATE");
        event.data.data32[0] = 1; // _NET_WM_STATE_ADD
        event.data.data32[1] = states[i];
        // The four states go out as items 0 and 1, then 2 and 3. With an odd number the last
        // message would carry 0, meaning no second state.
        event.data.data32[2] = i + 1 < states.size() ? states[i + 1] : 0;
        event.data.data32[3] = 1; // source: a normal application
        sendToRoot(c, event);
    }
    xcb_flush(c);
}

void clearTransientFor(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    xcb_delete_property(c, static_cast<xcb_window_t>(window), XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_flush(c);
}

// While the grab is held the server processes no requests from other connections, so keep its
// scope short. Waiting for a reply on another connection, such as the tray icon's, would not
// return until the release.
ServerGrab::ServerGrab()
{
    if (xcb_connection_t* c = connection())
        xcb_grab_server(c);
}

ServerGrab::~ServerGrab()
{
    if (xcb_connection_t* c = connection()) {
        xcb_ungrab_server(c);
        // The release has to leave the buffer now, or other clients would stay blocked until
        // something else flushes.
        xcb_flush(c);
    }
}

// Buttons 4 and 5, normally the wheel, count as well. Without a reply the answer is false.
bool pointerButtonDown()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, rootWindow(c)), nullptr), &std::free);
    constexpr uint16_t buttons
        = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    return pointer && (pointer->mask & buttons) != 0;
}

std::optional<WId> windowUnderPointer()
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, rootWindow(c)), nullptr), &std::free);
    if (!pointer || !pointer->same_screen)
        return std::nullopt;
    return WId(pointer->child);
}

bool isXWayland()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // XWayland names its RandR outputs XWAYLAND0, XWAYLAND1, ...; from 23.1 on it also answers
    // for an extension of that name
    constexpr char name[] = "XWAYLAND";
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (std::any_of(screens.cbegin(), screens.cend(),
            [&](const QScreen* screen) { return screen->name().startsWith(QLatin1String(name)); }))
        return true;
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> extension(
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof(name) - 1, name), nullptr), &std::free);
    return extension && extension->present;
}

// Maps the window directly on the server, without going through Qt's own show().
void mapWindow(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    xcb_map_window(c, static_cast<xcb_window_t>(window));
    xcb_flush(c);
}

bool isMapped(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr),
        &std::free);
    // A mapped window inside an unmapped parent is reported as unviewable and still counts as
    // mapped here.
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

// No value means that the property is missing or malformed, which differs from being on desktop 0.
std::optional<quint32> windowDesktop(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    const auto values
        = cardinalProperty(c, static_cast<xcb_window_t>(window), atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    if (values.isEmpty())
        return std::nullopt;
    return values.first();
}

QList<QString> windowStates(WId window)
{
    QList<QString> names;
    xcb_connection_t* c = connection();
    if (!c || !window)
        return names;
    for (quint32 a : cardinalProperty(c, static_cast<xcb_window_t>(window), atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM))
        names.append(atomName(c, a));
    return names;
}

// Has three outcomes: no value when WM_HINTS is missing or does not set the input field, otherwise
// the field itself.
std::optional<bool> acceptsInputHint(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    xcb_icccm_wm_hints_t hints {};
    if (!xcb_icccm_get_wm_hints_reply(c, xcb_icccm_get_wm_hints(c, static_cast<xcb_window_t>(window)), &hints, nullptr))
        return std::nullopt;
    if (!(hints.flags & XCB_ICCCM_WM_HINT_INPUT))
        return std::nullopt;
    return hints.input != 0;
}

// Translates the window's own origin, so the result is the corner of its content, not that of a
// frame around it.
std::optional<QPoint> rootPosition(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    const auto cookie = xcb_translate_coordinates(c, static_cast<xcb_window_t>(window), rootWindow(c), 0, 0);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
        xcb_translate_coordinates_reply(c, cookie, nullptr), &std::free);
    if (!reply)
        return std::nullopt;
    return QPoint(reply->dst_x, reply->dst_y);
}

WId activeWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const auto values = cardinalProperty(c, rootWindow(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return values.isEmpty() ? 0 : values.first();
}

// Returns the outermost window below the root. If the window sits directly on the root, that is
// the window itself; if its parent is a frame on the root, it is that frame.
WId frameWindow(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return window;
    const xcb_window_t root = rootWindow(c);
    xcb_window_t current = static_cast<xcb_window_t>(window);
    // walk up until the child of the root: that is the frame the window manager reparented us into
    for (int depth = 0; depth < 16; ++depth) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr), &std::free);
        // A failed query also ends the walk, leaving the last window reached as the result. The
        // limit of 16 steps bounds the number of round trips.
        if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            break;
        current = tree->parent;
    }
    return current;
}

} // namespace platform::x11
