/*
 * Serialises a snapshot by appending text straight to one byte array, with no document tree in
 * between. The public function alternates keys and values, and the helpers write strings, numbers
 * and row arrays into that same buffer. Commas between the top-level members depend on what the
 * buffer already holds, so each key must be followed by one complete value before the next key.
 */
#include "SnapshotJson.h"

#include <cmath>

namespace {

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
    // Always uses a full stop, whatever the locale. Fifteen significant digits hide binary
    // rounding noise: 0.1 + 0.2 is written as 0.3.
    out.append(QByteArray::number(value, 'g', 15));
}

void appendKey(QByteArray& out, const char* key)
{
    // Only the first key follows the opening brace directly. Later keys get a comma, because a
    // finished value never ends in '{': even a string ending in a brace closes with its quote.
    if (out.size() > 1 && !out.endsWith('{'))
        out.append(',');
    out.append('"').append(key).append("\":");
}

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
        // A path that is present but empty is still written as "", so readers can tell it from
        // null.
        if (row.bundlePath)
            appendString(out, *row.bundlePath);
        else
            out.append("null");
        out.append('}');
    }
    out.append(']');
}

} // namespace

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
