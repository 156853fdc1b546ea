// Any call a program on the bus can make to the status item: every method and property of the
// item's own table (org.kde.StatusNotifierItem), of its menu (com.canonical.dbusmenu) and of the
// standard interfaces sd-bus serves for them, with arguments of any shape: the signature the
// method takes, filled from the input, or any sequence of values, arrays among them with up to
// two million ids or 65,536 names or events (far past the menu's limits). The item is served on one end
// of a socket pair (no daemon), as on the bus; the input calls it from the other end. Every call
// gets a reply or an error, the connection stays up, and the group calls' answers stay within
// their bounds: each entry or unknown id once, no more than the limits allow.
#include "FuzzSupport.h"

#include "platform/linux/tray/DBusMenuExporter.h"
#include "platform/linux/tray/SdBusConnection.h"
#include "platform/linux/tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QSet>

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace {

struct Target
{
    const char* path;
    const char* interface;
    const char* member;
    const char* signature;
};

const char* const itemPath = "/StatusNotifierItem";
const char* const menuPath = "/MenuBar";
const char* const item = "org.kde.StatusNotifierItem";
const char* const menu = "com.canonical.dbusmenu";
const char* const properties = "org.freedesktop.DBus.Properties";

const Target targets[] = {
    { itemPath, item, "Activate", "ii" },
    { itemPath, item, "SecondaryActivate", "ii" },
    { itemPath, item, "ContextMenu", "ii" },
    { itemPath, item, "Scroll", "is" },
    { itemPath, item, "ProvideXdgActivationToken", "s" },
    { menuPath, menu, "GetLayout", "iias" },
    { menuPath, menu, "GetGroupProperties", "aias" },
    { menuPath, menu, "GetProperty", "is" },
    { menuPath, menu, "Event", "isvu" },
    { menuPath, menu, "EventGroup", "a(isvu)" },
    { menuPath, menu, "AboutToShow", "i" },
    { menuPath, menu, "AboutToShowGroup", "ai" },
    { itemPath, properties, "Get", "ss" },
    { itemPath, properties, "GetAll", "s" },
    { itemPath, properties, "Set", "ssv" },
    { menuPath, properties, "Get", "ss" },
    { menuPath, properties, "GetAll", "s" },
    { itemPath, "org.freedesktop.DBus.Introspectable", "Introspect", "" },
    { menuPath, "org.freedesktop.DBus.Peer", "Ping", "" },
    { itemPath, item, "Explode", "" },
};

// Strings: the names the tables use (interfaces, properties, events), else bytes of the input
// (sd-bus sends only valid UTF-8 without NULs; what it refuses to append is left out).
std::string readText(fuzz::Reader& in)
{
    static const char* const known[] = { item, menu, "Id", "IconPixmap", "ToolTip", "Title", "XAyatanaLabel", "Menu",
        "Version", "Status", "label", "clicked", "hovered", "vertical", "horizontal", "", "Category",
        "AttentionIconPixmap", "IconThemePath", "TextDirection" };
    const uint8_t pick = in.u8();
    if (pick < 0xc0)
        return known[pick % std::size(known)];
    const QByteArray bytes = in.take(pick - 0xc0);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// How many elements an array gets: mostly few, at times past the limits, at times millions.
size_t readCount(fuzz::Reader& in)
{
    const uint8_t pick = in.u8();
    if (pick < 0xd0)
        return pick % 16;
    if (pick < 0xf0)
        return size_t(DBusMenuExporter::callLimit) - 2 + pick % 8;
    return in.u32() % (2u << 20);
}

qint32 readId(fuzz::Reader& in)
{
    const uint8_t pick = in.u8();
    return pick < 0xc0 ? qint32(pick % 8) - 1 : in.i32();
}

// Appends one complete value of the signature at sig (advanced past it); false when sd-bus refused.
bool appendValue(sd_bus_message* m, const char*& sig, fuzz::Reader& in)
{
    const char type = *sig++;
    switch (type) {
    case 'i': {
        const int32_t v = readId(in);
        return sd_bus_message_append_basic(m, 'i', &v) >= 0;
    }
    case 'u': {
        const uint32_t v = in.u32();
        return sd_bus_message_append_basic(m, 'u', &v) >= 0;
    }
    case 'b': {
        const int v = in.u8() & 1;
        return sd_bus_message_append_basic(m, 'b', &v) >= 0;
    }
    case 's': {
        const std::string text = readText(in);
        if (sd_bus_message_append_basic(m, 's', text.c_str()) >= 0)
            return true;
        return sd_bus_message_append_basic(m, 's', "") >= 0;
    }
    case 'v': {
        // a variant of a number or a text
        if (in.u8() & 1) {
            const int32_t v = in.i32();
            return sd_bus_message_append(m, "v", "i", v) >= 0;
        }
        return sd_bus_message_append(m, "v", "s", "x") >= 0;
    }
    case 'a': {
        const char* element = sig;
        // the element's signature: one basic type, or a struct
        if (*sig == '(') {
            int depth = 0;
            do {
                depth += *sig == '(' ? 1 : *sig == ')' ? -1 : 0;
                ++sig;
            } while (depth > 0 && *sig);
        } else {
            ++sig;
        }
        const std::string contents(element, size_t(sig - element));
        const size_t count = readCount(in);
        if (contents == "i") {
            // millions of ids: the input's few, repeated, with neighbours of the menu's own
            std::vector<int32_t> ids(count);
            const int32_t first = readId(in);
            const uint8_t stride = in.u8();
            // in unsigned arithmetic, which wraps where the ids run past the int range
            for (size_t i = 0; i < count; ++i) {
                const uint32_t step = stride & 0x80 ? uint32_t(i % (stride & 0x7f ? stride & 0x7f : 1))
                                                    : uint32_t(i) * uint32_t(stride & 0x7f);
                ids[i] = int32_t(uint32_t(first) + step);
            }
            return sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(int32_t)) >= 0;
        }
        if (sd_bus_message_open_container(m, 'a', contents.c_str()) < 0)
            return false;
        // names and events are read one by one: far past their limit of 1024 is enough
        const size_t elements = std::min<size_t>(count, 64 * 1024);
        // the elements' values come from the input as far as it goes, then repeat its last one
        const std::string seed = readText(in);
        const uint8_t varied = in.u8();
        for (size_t i = 0; i < elements; ++i) {
            if (contents == "s") {
                const std::string name = varied & 1 ? seed + std::to_string(i % (size_t(varied) * 8 + 1)) : seed;
                if (sd_bus_message_append_basic(m, 's', name.c_str()) < 0
                    && sd_bus_message_append_basic(m, 's', "") < 0)
                    return false;
                continue;
            }
            const char* inner = contents.c_str();
            if (contents[0] == '(') {
                if (sd_bus_message_open_container(m, 'r', contents.substr(1, contents.size() - 2).c_str()) < 0)
                    return false;
                ++inner;
                while (*inner && *inner != ')') {
                    if (!appendValue(m, inner, in))
                        return false;
                }
                if (sd_bus_message_close_container(m) < 0)
                    return false;
            } else if (!appendValue(m, inner, in)) {
                return false;
            }
        }
        return sd_bus_message_close_container(m) >= 0;
    }
    default:
        return false;
    }
}

// Any shape: a few values of any of the types above.
const char* anySignature(fuzz::Reader& in)
{
    static const char* const shapes[] = { "", "i", "s", "ii", "is", "si", "ss", "iias", "aias", "ai", "as", "a(isvu)",
        "isvu", "ssv", "u", "b", "v", "iiii", "a(is)", "aiai", "sss", "ias" };
    return shapes[in.u8() % std::size(shapes)];
}

struct Peers
{
    std::shared_ptr<SdBusConnection> server;
    sd_bus* client = nullptr;
    StatusNotifierItem* item = nullptr;

    static Peers* make()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return nullptr;
        sd_bus* serverBus = nullptr;
        sd_bus* clientBus = nullptr;
        sd_id128_t id;
        if (sd_bus_new(&serverBus) < 0 || sd_bus_set_fd(serverBus, fds[0], fds[0]) < 0 || sd_id128_randomize(&id) < 0
            || sd_bus_set_server(serverBus, 1, id) < 0 || sd_bus_start(serverBus) < 0 || sd_bus_new(&clientBus) < 0
            || sd_bus_set_fd(clientBus, fds[1], fds[1]) < 0 || sd_bus_start(clientBus) < 0)
            return nullptr;
        auto* peers = new Peers;
        peers->server = SdBusConnection::adopt(serverBus);
        peers->client = clientBus;
        peers->item = new StatusNotifierItem(peers->server);
        peers->item->setTitle(QStringLiteral(" 23% \u00B7 246G"));
        // frames of the sizes the agent sends
        SniIconPixmapList frames;
        for (int size : { 16, 22, 24, 32, 44, 64 })
            frames.append({ size, size * 18 / 22, QByteArray(size * (size * 18 / 22) * 4, '\x7f') });
        peers->item->setIconPixmaps(frames);
        return peers->item->isExported() ? peers : nullptr;
    }

    // The answer to call: its error's name, "" for a reply; none when no answer came.
    std::optional<QByteArray> call(sd_bus_message* call, sd_bus_message** answer)
    {
        struct Pending
        {
            bool done = false;
            sd_bus_message* reply = nullptr;
        } pending;
        auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
            auto* p = static_cast<Pending*>(userdata);
            p->done = true;
            p->reply = sd_bus_message_ref(reply);
            return 0;
        };
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_async(client, &slot, call, onReply, &pending, 0) < 0)
            __builtin_trap();
        for (int i = 0; i < 1000000 && !pending.done && server->isConnected(); ++i) {
            server->dispatch();
            while (sd_bus_process(client, nullptr) > 0) { }
            if (!pending.done)
                sd_bus_wait(client, 1000);
        }
        sd_bus_slot_unref(slot);
        if (!pending.done)
            return std::nullopt;
        const sd_bus_error* error = sd_bus_message_get_error(pending.reply);
        *answer = pending.reply;
        return error && error->name ? QByteArray(error->name) : QByteArray();
    }
};

// Ids read from an ai: distinct, at most limit of them.
bool idsWithin(sd_bus_message* reply, qsizetype limit)
{
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(reply, 'i', &data, &size) < 0)
        return false;
    const auto* ids = static_cast<const qint32*>(data);
    const size_t count = ids ? size / sizeof(qint32) : 0;
    QSet<qint32> seen;
    for (size_t i = 0; i < count; ++i)
        seen.insert(ids[i]);
    return qsizetype(count) <= limit && qsizetype(seen.size()) == qsizetype(count);
}

void checkBounds(const Target& target, sd_bus_message* reply)
{
    const QByteArray member(target.member);
    if (member == "GetGroupProperties") {
        // each of the menu's entries at most once
        QSet<qint32> seen;
        if (sd_bus_message_enter_container(reply, 'a', "(ia{sv})") < 0)
            __builtin_trap();
        while (sd_bus_message_enter_container(reply, 'r', "ia{sv}") > 0) {
            int32_t id = 0;
            if (sd_bus_message_read(reply, "i", &id) < 0 || sd_bus_message_skip(reply, "a{sv}") < 0
                || sd_bus_message_exit_container(reply) < 0)
                __builtin_trap();
            if (!DBusMenuExporter::hasEntry(id) || seen.contains(id))
                __builtin_trap();
            seen.insert(id);
        }
    } else if (member == "AboutToShowGroup") {
        if (!idsWithin(reply, 0) || !idsWithin(reply, DBusMenuExporter::callLimit))
            __builtin_trap();
    } else if (member == "EventGroup") {
        if (!idsWithin(reply, DBusMenuExporter::callLimit))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "item_calls";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    static Peers* peers = nullptr;
    if (!peers) {
        peers = Peers::make();
        if (!peers)
            __builtin_trap();
    }
    Q_UNUSED(app);

    fuzz::Reader in(data, size);
    // a few calls per input, one after another on the same connection
    for (int calls = 0; calls < 4 && !in.atEnd(); ++calls) {
        const Target& target = targets[in.u8() % std::size(targets)];
        // the method's own signature, or any other
        const bool own = in.u8() < 0xa0;
        const char* signature = own ? target.signature : anySignature(in);
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(peers->client, &call, nullptr, target.path, target.interface, target.member)
            < 0)
            __builtin_trap();
        const char* sig = signature;
        bool built = true;
        while (*sig && built)
            built = appendValue(call, sig, in);
        if (!built) {
            // a value sd-bus would not send: no call
            sd_bus_message_unref(call);
            continue;
        }
        sd_bus_message* reply = nullptr;
        const std::optional<QByteArray> error = peers->call(call, &reply);
        sd_bus_message_unref(call);
        // every call is answered, and the item stays on its connection
        if (!error || !peers->server->isConnected())
            __builtin_trap();
        if (error->isEmpty() && own)
            checkBounds(target, reply);
        sd_bus_message_unref(reply);
        // what a call set off (a popover, a menu) runs after its reply
        QCoreApplication::processEvents();
    }
    return 0;
}
