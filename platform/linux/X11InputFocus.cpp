#include "X11InputFocus.h"
#include "X11Connection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::x11 {

namespace {

bool isViewable(xcb_connection_t* c, xcb_window_t window)
{
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

} // namespace

WId inputFocus()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root)
        return 0;
    return focus->focus;
}

bool setInputFocus(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window || !isViewable(c, static_cast<xcb_window_t>(window)))
        return false;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME);
    xcb_flush(c);
    return true;
}

void clearUserTime(WId window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const xcb_atom_t userTime = atom(c, "_NET_WM_USER_TIME");
    const xcb_atom_t userTimeWindow = atom(c, "_NET_WM_USER_TIME_WINDOW");
    if (userTime == XCB_ATOM_NONE)
        return;
    xcb_window_t target = static_cast<xcb_window_t>(window);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, target, userTimeWindow, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    if (reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply.get()) == 4)
        target = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    const uint32_t zero = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, userTime, XCB_ATOM_CARDINAL, 32, 1, &zero);
    xcb_flush(c);
}

} // namespace platform::x11
