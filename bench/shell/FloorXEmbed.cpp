// What an animated tray icon costs at the least on X11: a window whose background is one of 16
// server-side pixmaps, swapped and cleared at each frame, the frames paced as the agent's are. No
// toolkit, no sampling: the wake-ups and the three requests per frame, nothing else. A peer for
// agent-cost.sh, so that the agent's figures can be read against this machine's floor.
//
// Usage: zv-floor-xembed   (DISPLAY names the display; runs until killed)

#include "FloorPace.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

int main()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "zv-floor-xembed: no display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 24, 24, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual, 0, nullptr);
    xcb_map_window(c, window);
    xcb_pixmap_t frames[16];
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    for (int i = 0; i < 16; ++i) {
        frames[i] = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, frames[i], window, 24, 24);
        const uint32_t colour = 0x101010u * uint32_t(i);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all { 0, 0, 24, 24 };
        xcb_poly_fill_rectangle(c, frames[i], gc, 1, &all);
    }
    xcb_flush(c);

    floorpace::Pace pace;
    pollfd fd { xcb_get_file_descriptor(c), POLLIN, 0 };
    double next = floorpace::nowSeconds();
    for (unsigned frame = 0;; ++frame) {
        next += pace.delay();
        for (double now = floorpace::nowSeconds(); now < next; now = floorpace::nowSeconds()) {
            if (poll(&fd, 1, int((next - now) * 1000) + 1) > 0)
                while (xcb_generic_event_t* event = xcb_poll_for_event(c))
                    std::free(event);
            if (xcb_connection_has_error(c))
                return 0;
        }
        const uint32_t background = frames[frame % 16];
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &background);
        xcb_clear_area(c, 0, window, 0, 0, 0, 0);
        xcb_flush(c);
    }
}
