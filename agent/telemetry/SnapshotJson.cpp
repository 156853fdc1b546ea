/*
 * Turns a snapshot, and on request the host figures, into JSON text by appending to a single
 * QByteArray that is handed by reference through small helpers. No tree is built and nothing
 * checks the result, so a helper has to leave the buffer ending exactly where its value ends. The
 * comma logic depends on this, because it looks at the last byte written to tell a fresh object
 * from one that already has members. The overload with host figures reopens the finished object of
 * the plain one, adds a member and closes it again.
 */
#include "SnapshotJson.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace {

// Escapes byte by byte over the UTF-8 form. That works because the quote, the backslash and the
// control characters are single bytes below 0x80, which never occur inside a multi-byte character.
// The closing quote also means that text ending in "{" cannot mislead appendKey, which looks at
// the last byte.
void appendString(QByteArray& out, const QString& text)
{
    out.append('"');
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out.append(
                    QByteArray("\\u00") + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0'));
            else
                out.append(c);
        }
    }
    out.append('"');
}

void appendNumber(QByteArray& out, double value)
{
    // JSON has no NaN or infinity
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 comes out as 0.3.
    // QByteArray::number ignores the locale, so the decimal sign is a full stop, as JSON requires.
    out.append(QByteArray::number(value, 'g', 15));
}

// Needs no state for nesting: a last byte of "{" means the object has just been opened, and any
// other ending means a member came before, so a comma goes first. The key is written without
// escaping, so pass only plain literals.
void appendKey(QByteArray& out, const char* key)
{
    if (out.size() > 1 && !out.endsWith('{'))
        out.append(',');
    out.append('"').append(key).append("\":");
}

// Writes its separators by hand, since the six keys are fixed and their order never varies. An
// empty list gives [].
void appendRows(QByteArray& out, const QList<ProcRow>& rows)
{
    out.append('[');
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ProcRow& row = rows.at(i);
        if (i > 0)
            out.append(',');
        out.append("{\"id\":").append(QByteArray::number(row.id));
        out.append(",\"name\":");
        appendString(out, row.name);
        out.append(",\"cpu\":");
        appendNumber(out, row.cpu);
        out.append(",\"memMB\":");
        appendNumber(out, row.memMB);
        out.append(",\"canClose\":").append(row.canClose ? "true" : "false");
        out.append(",\"bundlePath\":");
        // An absent path is written as null and not as "", so a reader can tell it from an empty
        // string.
        if (row.bundlePath)
            appendString(out, *row.bundlePath);
        else
            out.append("null");
        out.append('}');
    }
    out.append(']');
}

void appendUnsigned(QByteArray& out, quint64 value)
{
    out.append(QByteArray::number(value));
}

// The type picks the writer at compile time. Whole numbers bypass appendNumber because its 15
// digits would round large 64-bit counts. They are converted to quint64, so a signed T holding a
// negative value would wrap; use this with unsigned integers or floating-point types. A
// floating-point value that is present but not finite still ends up as null.
template <typename T> void appendOptional(QByteArray& out, const std::optional<T>& value)
{
    if (!value)
        out.append("null");
    else if constexpr (std::is_floating_point_v<T>)
        appendNumber(out, *value);
    else
        appendUnsigned(out, *value);
}

// A list of objects, each written by one call of item.
template <typename T, typename F> void appendList(QByteArray& out, const QList<T>& list, F item)
{
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append('{');
        item(list.at(i));
        out.append('}');
    }
    out.append(']');
}

// The lambdas capture out by reference and append to the same buffer that appendList is filling,
// so text lands in call order. Lists that are empty stay in the output as [], while absent
// optional figures become null; the set of keys is therefore the same on every machine.
void appendHost(QByteArray& out, const HostFigures& h)
{
    out.append('{');
    appendKey(out, "cpuSeconds");
    appendList(out, h.cores, [&](const platform::CoreTimes& c) {
        appendKey(out, "cpu");
        appendString(out, c.cpu);
        // The table pairs each key with its value, so a mode is added or renamed in one place. The
        // strings are the keys readers see.
        const std::pair<const char*, double> modes[]
            = { { "user", c.user }, { "nice", c.nice }, { "system", c.system }, { "idle", c.idle },
                  { "iowait", c.iowait }, { "irq", c.irq }, { "softirq", c.softirq }, { "steal", c.steal } };
        for (const auto& [mode, seconds] : modes) {
            appendKey(out, mode);
            appendNumber(out, seconds);
        }
    });
    appendKey(out, "memoryAvailableBytes");
    appendOptional(out, h.memoryAvailableBytes);
    appendKey(out, "swapTotalBytes");
    appendOptional(out, h.swapTotalBytes);
    appendKey(out, "temperatures");
    appendList(out, h.temperatures, [&](const platform::TemperatureSensor& t) {
        appendKey(out, "chip");
        appendString(out, t.chip);
        appendKey(out, "device");
        appendString(out, t.device);
        appendKey(out, "sensor");
        appendString(out, t.sensor);
        appendKey(out, "label");
        appendString(out, t.label);
        appendKey(out, "celsius");
        appendNumber(out, t.celsius);
        appendKey(out, "criticalCelsius");
        appendOptional(out, t.criticalCelsius);
    });
    appendKey(out, "thermalZones");
    appendList(out, h.thermalZones, [&](const platform::ThermalZone& z) {
        appendKey(out, "zone");
        appendString(out, z.zone);
        appendKey(out, "type");
        appendString(out, z.type);
        appendKey(out, "celsius");
        appendNumber(out, z.celsius);
    });
    appendKey(out, "disks");
    appendList(out, h.disks, [&](const platform::DiskCounters& d) {
        appendKey(out, "device");
        appendString(out, d.device);
        // Counts and times sit in separate tables because they need different writers: integers
        // keep all their digits, while doubles go through the check for NaN and infinity.
        const std::pair<const char*, quint64> counts[] = { { "reads", d.reads }, { "readBytes", d.readBytes },
            { "writes", d.writes }, { "writtenBytes", d.writtenBytes } };
        for (const auto& [key, value] : counts) {
            appendKey(out, key);
            appendUnsigned(out, value);
        }
        const std::pair<const char*, double> times[]
            = { { "readSeconds", d.readSeconds }, { "writeSeconds", d.writeSeconds }, { "ioSeconds", d.ioSeconds } };
        for (const auto& [key, value] : times) {
            appendKey(out, key);
            appendNumber(out, value);
        }
    });
    appendKey(out, "network");
    appendList(out, h.networks, [&](const platform::NetworkCounters& n) {
        appendKey(out, "device");
        appendString(out, n.device);
        const std::pair<const char*, quint64> counts[]
            = { { "receiveBytes", n.receiveBytes }, { "receivePackets", n.receivePackets },
                  { "receiveErrors", n.receiveErrors }, { "receiveDrops", n.receiveDrops },
                  { "transmitBytes", n.transmitBytes }, { "transmitPackets", n.transmitPackets },
                  { "transmitErrors", n.transmitErrors }, { "transmitDrops", n.transmitDrops } };
        for (const auto& [key, value] : counts) {
            appendKey(out, key);
            appendUnsigned(out, value);
        }
    });
    appendKey(out, "pressure");
    appendList(out, h.pressure, [&](const platform::PressureStall& p) {
        appendKey(out, "resource");
        appendString(out, p.resource);
        appendKey(out, "someSeconds");
        appendNumber(out, p.someSeconds);
        appendKey(out, "fullSeconds");
        appendOptional(out, p.fullSeconds);
    });
    appendKey(out, "battery");
    // The key is already written at this point, so both branches must add a value, or the JSON
    // would be broken.
    if (!h.battery) {
        out.append("null");
    } else {
        out.append('{');
        appendKey(out, "ratio");
        appendNumber(out, h.battery->ratio);
        appendKey(out, "state");
        appendString(out, h.battery->state);
        out.append('}');
    }
    out.append('}');
}

} // namespace

QByteArray snapshotJson(const SystemSnapshot& snapshot, const HostFigures& host)
{
    QByteArray out = snapshotJson(snapshot);
    // Relies on the other overload ending in exactly one "}" with nothing after it, not even a
    // line break. Once it is gone the buffer ends in the "]" of topRAM, so appendKey puts the
    // comma before "host".
    out.chop(1); // the closing brace
    appendKey(out, "host");
    appendHost(out, host);
    out.append('}');
    return out;
}

// The buffer starts as "{", which is what keeps the first key free of a comma. A new field needs
// an appendKey call followed by exactly one value.
QByteArray snapshotJson(const SystemSnapshot& s)
{
    QByteArray out = "{";
    appendKey(out, "cpuPercent");
    appendNumber(out, s.cpuPercent);
    appendKey(out, "loadAvg");
    appendString(out, s.loadAvg);
    appendKey(out, "ramUsedGB");
    appendNumber(out, s.ramUsedGB);
    appendKey(out, "ramTotalGB");
    appendNumber(out, s.ramTotalGB);
    appendKey(out, "swapUsedGB");
    appendNumber(out, s.swapUsedGB);
    appendKey(out, "diskFreeGB");
    appendNumber(out, s.diskFreeGB);
    appendKey(out, "diskTotalGB");
    appendNumber(out, s.diskTotalGB);
    appendKey(out, "diskUsedPct");
    appendNumber(out, s.diskUsedPct);
    appendKey(out, "batteryPct");
    // An integer field, so it needs neither the finite check nor the rounding of appendNumber.
    out.append(QByteArray::number(s.batteryPct));
    appendKey(out, "batteryState");
    appendString(out, s.batteryState);
    appendKey(out, "trashText");
    appendString(out, s.trashText);
    appendKey(out, "localIP");
    appendString(out, s.localIP);
    appendKey(out, "uptime");
    appendString(out, s.uptime);
    appendKey(out, "topCPU");
    appendRows(out, s.topCPU);
    appendKey(out, "topRAM");
    appendRows(out, s.topRAM);
    out.append('}');
    return out;
}
