#include "X11PanelGeometry.h"
#include "X11Connection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform::x11 {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<quint32> values32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    QList<quint32> values;
    auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

} // namespace

std::optional<PanelGeometry> readPanelGeometry()
{
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    PanelGeometry geometry;
    geometry.root = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);

    const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dockType = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t strutPartial = atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t strut = atom(c, "_NET_WM_STRUT");

    // the window manager's clients, then the root's own children (bars that are not managed)
    QList<xcb_window_t> candidates;
    for (quint32 window : values32(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))
        candidates.append(window);
    if (auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (!candidates.contains(children[i]))
                candidates.append(children[i]);
        }
    }
    // one round trip for the types of all of them
    QList<xcb_get_property_cookie_t> typeCookies;
    typeCookies.reserve(candidates.size());
    for (xcb_window_t window : std::as_const(candidates))
        typeCookies.append(xcb_get_property(c, 0, window, windowType, XCB_ATOM_ATOM, 0, 32));
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        auto reply = own(xcb_get_property_reply(c, typeCookies[i], nullptr));
        if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
            continue;
        const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        if (!std::any_of(types, types + count, [&](xcb_atom_t type) { return type == dockType; }))
            continue;
        const xcb_window_t window = candidates[i];
        auto attributes = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        auto place = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        auto origin
            = own(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
        if (!place || !origin)
            continue;
        DockWindow dock;
        dock.frame = QRect(origin->dst_x, origin->dst_y, place->width, place->height);
        dock.strutPartial = values32(c, window, strutPartial, XCB_ATOM_CARDINAL);
        dock.strut = values32(c, window, strut, XCB_ATOM_CARDINAL);
        geometry.docks.append(dock);
    }

    const QList<quint32> workAreas = values32(c, root, atom(c, "_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    const QList<quint32> current = values32(c, root, atom(c, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    const qsizetype desktop = current.isEmpty() ? 0 : qsizetype(current.first());
    if (desktop >= 0 && workAreas.size() >= (desktop + 1) * 4) {
        const qsizetype at = desktop * 4;
        const QRect area(static_cast<int>(workAreas[at]), static_cast<int>(workAreas[at + 1]),
            static_cast<int>(workAreas[at + 2]), static_cast<int>(workAreas[at + 3]));
        if (area.isValid() && !area.isEmpty())
            geometry.workArea = area;
    }

    if (auto pointer = own(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        pointer && pointer->same_screen)
        geometry.pointer = QPoint(pointer->root_x, pointer->root_y);
    return geometry;
}

} // namespace platform::x11
