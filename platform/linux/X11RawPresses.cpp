#include "X11RawPresses.h"
#include "X11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <memory>

namespace platform::x11 {

namespace {

bool select(xcb_connection_t* c, bool listening)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask {};
    // the master devices' entry of the root window (Qt's own selections there are for all devices)
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.mask = listening ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0;
    const xcb_void_cookie_t cookie = xcb_input_xi_select_events_checked(c, root, 1, &mask.head);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, cookie), &std::free);
    return !error;
}

} // namespace

RawPresses::RawPresses(std::function<void(int button)> onPress)
    : m_onPress(std::move(onPress))
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        return;
    // raw events reach every client, grabs or not, from XInput 2.1 on
    std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr), &std::free);
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
        return;
    m_opcode = extension->major_opcode;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

RawPresses::~RawPresses()
{
    if (!m_opcode)
        return;
    setListening(false);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void RawPresses::setListening(bool listening)
{
    if (!m_opcode || listening == m_listening)
        return;
    xcb_connection_t* c = connection();
    if (!c || !select(c, listening))
        return;
    m_listening = listening;
    if (listening) {
        std::unique_ptr<xcb_get_pointer_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr), &std::free);
        m_buttonMap.clear();
        if (mapping) {
            const uint8_t* map = xcb_get_pointer_mapping_map(mapping.get());
            m_buttonMap.assign(map, map + xcb_get_pointer_mapping_map_length(mapping.get()));
        }
    }
}

bool RawPresses::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_listening || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_ge_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC || event->extension != m_opcode
        || event->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
        return false;
    const auto* press = static_cast<const xcb_input_raw_button_press_event_t*>(message);
    // the physical button as the user's mapping names it (0: a button turned off)
    const uint32_t button
        = press->detail >= 1 && press->detail <= m_buttonMap.size() ? m_buttonMap[press->detail - 1] : press->detail;
    if (button >= 1 && button <= 3 && m_onPress)
        m_onPress(int(button));
    // Qt has no use for raw events of the root window
    return true;
}

} // namespace platform::x11
