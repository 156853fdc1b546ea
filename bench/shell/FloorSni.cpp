// What an animated status notifier item costs at the least: an item on sd-bus with IconPixmap at
// the agent's six sizes (16 to 64 px, a(iiay)), announcing each frame with NewIcon and answering
// the host's reads, the frames paced as the agent's are. No toolkit, no menu, no sampling. A peer
// for agent-cost.sh, so that the agent's figures can be read against this machine's floor.
//
// Usage: zv-floor-sni   (on the session bus; registers with the StatusNotifierWatcher; runs
//                        until killed)

#include "FloorPace.h"

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array<int, 6> sizes { 16, 22, 24, 32, 48, 64 };

struct Item
{
    // per frame, one ARGB32 image (network byte order) per size
    std::vector<std::vector<std::vector<uint8_t>>> frames;
    unsigned frame = 0;
};

int iconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const Item& item = *static_cast<Item*>(userdata);
    const auto& images = item.frames[item.frame % item.frames.size()];
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (size_t i = 0; r >= 0 && i < sizes.size(); ++i) {
        r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", sizes[i], sizes[i]);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', images[i].data(), images[i].size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", std::string(property) == "Id" ? "zv-floor-sni" : "Zel Vora");
}

const sd_bus_vtable itemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", text, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Category", "s", text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", text, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", iconPixmap, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main()
{
    Item item;
    for (int f = 0; f < 16; ++f) {
        std::vector<std::vector<uint8_t>> images;
        for (int size : sizes)
            images.emplace_back(size_t(size) * size * 4, uint8_t(f * 16));
        item.frames.push_back(std::move(images));
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::fprintf(stderr, "zv-floor-sni: no session bus\n");
        return 1;
    }
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus, &slot, "/StatusNotifierItem", "org.kde.StatusNotifierItem", itemVtable, &item) < 0
        || sd_bus_request_name(bus, name.c_str(), 0) < 0
        || sd_bus_call_method(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
               "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", nullptr, nullptr, "s", name.c_str())
            < 0) {
        std::fprintf(stderr, "zv-floor-sni: could not register with the watcher\n");
        return 1;
    }
    floorpace::Pace pace;
    double next = floorpace::nowSeconds();
    for (;;) {
        next += pace.delay();
        for (double now = floorpace::nowSeconds(); now < next; now = floorpace::nowSeconds()) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                return 0;
            if (r == 0 && sd_bus_wait(bus, uint64_t((next - now) * 1e6) + 1) < 0)
                return 0;
        }
        ++item.frame;
        sd_bus_emit_signal(bus, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon", nullptr);
    }
}
