"""The Prometheus exposition of the dashboard server: the families it serves, the agent's figures
turned into them, and the counters kept monotonic across devices that come and go.

Names, units and types follow Prometheus' conventions: base units (bytes, seconds, degrees
Celsius), ratios from 0 to 1, `_total` counters taken from the kernel's own counters, one label
per device. The README's metrics table lists the same families; a test holds the two together.
"""

import collections
import math

GIB = 1 << 30
MIB = 1 << 20

# Longest label value taken from the stream, and most entries of each list: the stream is
# another program's output and never allowed to make the exposition grow without bound.
MAX_LABEL = 128
MAX_ENTRIES = 256
# Counters of this many series are remembered, so a device that comes back continues its count.
MAX_REMEMBERED = 4096

CPU_MODES = ("user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal")
BATTERY_STATES = ("charging", "discharging", "full", "not_charging", "unknown")
PRESSURE_RESOURCES = ("cpu", "memory", "io")

# name -> (type, help). The order is the order of the exposition.
FAMILIES = collections.OrderedDict([
    ("zelvora_build_info", ("gauge", "Version of the dashboard server; always 1.")),
    ("zelvora_up", ("gauge", "1 when the agent's figures are current, else 0 (then no figure is exported).")),
    ("zelvora_snapshot_age_seconds", ("gauge", "Seconds since the agent's last figures arrived.")),
    ("zelvora_cpu_seconds_total", ("counter", "Seconds each processor spent in each mode.")),
    ("zelvora_load1", ("gauge", "1-minute load average.")),
    ("zelvora_load5", ("gauge", "5-minute load average.")),
    ("zelvora_load15", ("gauge", "15-minute load average.")),
    ("zelvora_memory_total_bytes", ("gauge", "Installed memory, bytes.")),
    ("zelvora_memory_used_bytes", ("gauge", "Memory in use (total less available), bytes.")),
    ("zelvora_memory_available_bytes", ("gauge", "Memory available for new programs without swapping, bytes.")),
    ("zelvora_swap_total_bytes", ("gauge", "Size of all swap areas, bytes.")),
    ("zelvora_swap_used_bytes", ("gauge", "Swap in use, bytes.")),
    ("zelvora_disk_free_bytes", ("gauge", "Space available to the user on the home file system, bytes.")),
    ("zelvora_disk_total_bytes", ("gauge", "Size of the home file system, bytes.")),
    ("zelvora_disk_used_ratio", ("gauge", "Used share of the home file system, 0 to 1.")),
    ("zelvora_disk_reads_completed_total", ("counter", "Read requests completed by each block device.")),
    ("zelvora_disk_read_bytes_total", ("counter", "Bytes read by each block device.")),
    ("zelvora_disk_read_time_seconds_total", ("counter", "Seconds spent on reads by each block device.")),
    ("zelvora_disk_writes_completed_total", ("counter", "Write requests completed by each block device.")),
    ("zelvora_disk_written_bytes_total", ("counter", "Bytes written by each block device.")),
    ("zelvora_disk_write_time_seconds_total", ("counter", "Seconds spent on writes by each block device.")),
    ("zelvora_disk_io_time_seconds_total", ("counter", "Seconds each block device was busy.")),
    ("zelvora_network_receive_bytes_total", ("counter", "Bytes received by each network interface.")),
    ("zelvora_network_receive_packets_total", ("counter", "Packets received by each network interface.")),
    ("zelvora_network_receive_errs_total", ("counter", "Receive errors of each network interface.")),
    ("zelvora_network_receive_drop_total", ("counter", "Received packets dropped by each network interface.")),
    ("zelvora_network_transmit_bytes_total", ("counter", "Bytes sent by each network interface.")),
    ("zelvora_network_transmit_packets_total", ("counter", "Packets sent by each network interface.")),
    ("zelvora_network_transmit_errs_total", ("counter", "Transmit errors of each network interface.")),
    ("zelvora_network_transmit_drop_total", ("counter", "Packets to send dropped by each network interface.")),
    ("zelvora_hwmon_temperature_celsius", ("gauge", "Temperature of each hardware monitoring sensor, degrees Celsius.")),
    ("zelvora_hwmon_temperature_critical_celsius",
     ("gauge", "Critical temperature of each hardware monitoring sensor that has one, degrees Celsius.")),
    ("zelvora_thermal_zone_temperature_celsius", ("gauge", "Temperature of each thermal zone, degrees Celsius.")),
    ("zelvora_pressure_waiting_seconds_total",
     ("counter", "Seconds in which some task waited for the resource (pressure stall information, some).")),
    ("zelvora_pressure_stalled_seconds_total",
     ("counter", "Seconds in which every non-idle task stalled on the resource (pressure stall information, full).")),
    ("zelvora_battery_charge_ratio", ("gauge", "Battery charge, 0 to 1; only on machines with a battery.")),
    ("zelvora_battery_state", ("gauge", "1 for the battery's current state, 0 for the others.")),
    ("zelvora_top_process_cpu_ratio",
     ("gauge", "Processor use of the busiest processes in processors (1 = one processor busy), one series per list and name.")),
    ("zelvora_top_process_resident_memory_bytes",
     ("gauge", "Resident memory of the busiest processes, bytes, one series per list and name.")),
    # kept for one release beside their replacements
    ("zelvora_cpu_percent", ("gauge", "Deprecated, removed in the next release: use rate(zelvora_cpu_seconds_total). "
                                      "Processor load over the agent's last pass, percent.")),
    ("zelvora_disk_used_percent", ("gauge", "Deprecated, removed in the next release: use zelvora_disk_used_ratio.")),
    ("zelvora_battery_percent", ("gauge", "Deprecated, removed in the next release: use zelvora_battery_charge_ratio.")),
    ("zelvora_network_receive_bytes_per_second",
     ("gauge", "Deprecated, removed in the next release: use rate(zelvora_network_receive_bytes_total).")),
    ("zelvora_network_transmit_bytes_per_second",
     ("gauge", "Deprecated, removed in the next release: use rate(zelvora_network_transmit_bytes_total).")),
])

DEPRECATED = ("zelvora_cpu_percent", "zelvora_disk_used_percent", "zelvora_battery_percent",
              "zelvora_network_receive_bytes_per_second", "zelvora_network_transmit_bytes_per_second")

# (family, key in the stream's disk entry, scale)
DISK_COUNTERS = (
    ("zelvora_disk_reads_completed_total", "reads"),
    ("zelvora_disk_read_bytes_total", "readBytes"),
    ("zelvora_disk_read_time_seconds_total", "readSeconds"),
    ("zelvora_disk_writes_completed_total", "writes"),
    ("zelvora_disk_written_bytes_total", "writtenBytes"),
    ("zelvora_disk_write_time_seconds_total", "writeSeconds"),
    ("zelvora_disk_io_time_seconds_total", "ioSeconds"),
)
NETWORK_COUNTERS = (
    ("zelvora_network_receive_bytes_total", "receiveBytes"),
    ("zelvora_network_receive_packets_total", "receivePackets"),
    ("zelvora_network_receive_errs_total", "receiveErrors"),
    ("zelvora_network_receive_drop_total", "receiveDrops"),
    ("zelvora_network_transmit_bytes_total", "transmitBytes"),
    ("zelvora_network_transmit_packets_total", "transmitPackets"),
    ("zelvora_network_transmit_errs_total", "transmitErrors"),
    ("zelvora_network_transmit_drop_total", "transmitDrops"),
)


# ---------------------------------------------------------------------------------------------
# the stream's "host" object, checked

def _count(value):
    """A finite non-negative JSON number, else None (booleans are not numbers)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        value = float(value)
    except OverflowError:
        return None
    return value if math.isfinite(value) and value >= 0 else None


def _celsius(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    value = float(value)
    return value if math.isfinite(value) and -273.15 <= value <= 1000 else None


def _label(value):
    """A label value from the stream: text, bounded, without control characters; None if empty."""
    if not isinstance(value, str):
        return None
    value = "".join(c for c in value[:MAX_LABEL] if c >= " " and c != "\x7f").strip()
    return value or None


def _entries(data, key, required):
    """The list data[key] of objects, each with the label fields in required; the first entry of
    each identity wins, so the exposition never carries one series twice."""
    items = data.get(key) if isinstance(data, dict) else None
    result, seen = [], set()
    for item in (items if isinstance(items, list) else [])[:MAX_ENTRIES]:
        if not isinstance(item, dict):
            continue
        labels = {name: _label(item.get(name)) for name in required}
        if any(v is None for v in labels.values()):
            continue
        identity = tuple(labels.values())
        if identity in seen:
            continue
        seen.add(identity)
        result.append((labels, item))
    return result


def normalize_host(data):
    """The "host" object of a stream line; None when the line has none (an older agent)."""
    if not isinstance(data, dict):
        return None
    host = {"cores": [], "disks": [], "network": [], "temperatures": [], "zones": [], "pressure": []}
    for labels, item in _entries(data, "cpuSeconds", ("cpu",)):
        modes = {mode: _count(item.get(mode)) for mode in CPU_MODES}
        host["cores"].append((labels["cpu"], modes))
    host["memoryAvailableBytes"] = _count(data.get("memoryAvailableBytes"))
    host["swapTotalBytes"] = _count(data.get("swapTotalBytes"))
    for labels, item in _entries(data, "disks", ("device",)):
        host["disks"].append((labels["device"], {key: _count(item.get(key)) for _, key in DISK_COUNTERS}))
    for labels, item in _entries(data, "network", ("device",)):
        host["network"].append((labels["device"], {key: _count(item.get(key)) for _, key in NETWORK_COUNTERS}))
    for labels, item in _entries(data, "temperatures", ("chip", "device", "sensor")):
        labels["label"] = _label(item.get("label")) or ""
        host["temperatures"].append((labels, _celsius(item.get("celsius")), _celsius(item.get("criticalCelsius"))))
    for labels, item in _entries(data, "thermalZones", ("zone",)):
        labels["type"] = _label(item.get("type")) or ""
        host["zones"].append((labels, _celsius(item.get("celsius"))))
    for labels, item in _entries(data, "pressure", ("resource",)):
        if labels["resource"] in PRESSURE_RESOURCES:
            host["pressure"].append((labels["resource"], _count(item.get("someSeconds")),
                                     _count(item.get("fullSeconds"))))
    battery = data.get("battery")
    host["battery"] = None
    if isinstance(battery, dict):
        ratio = _count(battery.get("ratio"))
        state = battery.get("state")
        if ratio is not None:
            host["battery"] = {"ratio": min(ratio, 1.0),
                               "state": state if state in BATTERY_STATES else "unknown"}
    return host


# ---------------------------------------------------------------------------------------------
# counters that never go back

class MonotonicCounters:
    """The exported value of each counter series within one server run.

    A series follows the kernel's counter while that grows. When it falls, either the device was
    made anew (an interface re-created, a disk plugged in again: it counts from 0 again, so its
    new count is added) or the kernel's counter jittered (a processor's iowait may step back): the
    value then holds until the counter grows past it again. A device that disappears keeps its
    place, so when it comes back its count continues. Either way the exported value never falls.
    """

    def __init__(self, limit=MAX_REMEMBERED):
        self.limit = limit
        self.series = collections.OrderedDict()  # key -> [last raw value, exported value]

    def update(self, key, raw, restarts):
        """Takes a raw reading; returns (exported value, increase since the previous reading).
        A series seen for the first time reports its whole count as the increase."""
        entry = self.series.get(key)
        if entry is None:
            if len(self.series) >= self.limit:
                self.series.popitem(last=False)
            self.series[key] = [raw, raw]
            return raw, raw
        self.series.move_to_end(key)
        last, value = entry
        if raw >= last:
            increase = raw - last
        elif restarts:
            increase = raw
        else:
            increase = 0.0
        entry[0], entry[1] = raw, value + increase
        return entry[1], increase


class HostExport:
    """The host figures of each stream line, with their counters made monotonic, ready to write,
    and their rates over the agent's last pass for the page."""

    def __init__(self, clock=None):
        import time
        self.clock = clock or time.monotonic
        self.counters = MonotonicCounters()
        self.seen_any = False
        self.prev_time = None
        self.increases = {}
        self.span = None

    def _count(self, out, family, labels, key, raw, restarts):
        value, increase = self.counters.update(key, raw, restarts)
        out[family].append((labels, value))
        self.increases[key] = increase

    def accept(self, host):
        """Returns {family: [(labels, value)]} for the counters of this line, and the page's
        summary of the line (rates over the time since the previous line; none on the first)."""
        out = collections.defaultdict(list)
        if host is None:
            return out, None
        now = self.clock()
        first = not self.seen_any
        self.seen_any = True
        self.increases = {}
        for cpu, modes in host["cores"]:
            for mode in CPU_MODES:
                if modes[mode] is not None:
                    self._count(out, "zelvora_cpu_seconds_total", {"cpu": cpu, "mode": mode}, ("cpu", cpu, mode),
                                modes[mode], restarts=False)
        for device, values in host["disks"]:
            for family, key in DISK_COUNTERS:
                if values[key] is not None:
                    self._count(out, family, {"device": device}, ("disk", device, key), values[key], restarts=True)
        for device, values in host["network"]:
            for family, key in NETWORK_COUNTERS:
                if values[key] is not None:
                    self._count(out, family, {"device": device}, ("net", device, key), values[key], restarts=True)
        for resource, some, full in host["pressure"]:
            for family, raw, kind in (("zelvora_pressure_waiting_seconds_total", some, "some"),
                                      ("zelvora_pressure_stalled_seconds_total", full, "full")):
                if raw is not None:
                    self._count(out, family, {"resource": resource}, ("psi", resource, kind), raw, restarts=False)
        self.span = None if first or self.prev_time is None or now <= self.prev_time else now - self.prev_time
        self.prev_time = now
        return out, self.summary(host)

    def _rate(self, key):
        if self.span is None or key not in self.increases:
            return None
        return self.increases[key] / self.span

    def summary(self, host):
        """The figures of the page's "more figures" section: rates over the last pass, sensors as
        read. A rate is None on the server's first line."""
        cores = []
        for cpu, modes in host["cores"]:
            spent = {mode: self._rate(("cpu", cpu, mode)) for mode in CPU_MODES}
            total = sum(v for v in spent.values() if v is not None)
            idle = (spent["idle"] or 0) + (spent["iowait"] or 0)
            busy = None if self.span is None or total <= 0 else max(0.0, min(1.0, 1 - idle / total))
            cores.append({"cpu": cpu, "busy": None if busy is None else round(busy, 4)})
        rounded = lambda v, digits=1: None if v is None else round(v, digits)
        disks = [{"device": d, "readBytesPerSec": rounded(self._rate(("disk", d, "readBytes"))),
                  "writtenBytesPerSec": rounded(self._rate(("disk", d, "writtenBytes"))),
                  "busy": rounded(None if self._rate(("disk", d, "ioSeconds")) is None
                                  else min(1.0, self._rate(("disk", d, "ioSeconds"))), 4)}
                 for d, _ in host["disks"]]
        network = [{"device": d, "rxBytesPerSec": rounded(self._rate(("net", d, "receiveBytes"))),
                    "txBytesPerSec": rounded(self._rate(("net", d, "transmitBytes")))}
                   for d, _ in host["network"]]
        pressure = {}
        for resource, _, _ in host["pressure"]:
            share = lambda kind: rounded(None if self._rate(("psi", resource, kind)) is None
                                         else min(1.0, self._rate(("psi", resource, kind))), 4)
            pressure[resource] = {"some": share("some"), "full": share("full")}
        temperatures = [dict(labels, celsius=celsius, criticalCelsius=critical)
                        for labels, celsius, critical in host["temperatures"] if celsius is not None]
        zones = [dict(labels, celsius=celsius) for labels, celsius in host["zones"] if celsius is not None]
        return {
            "cores": cores,
            "memoryAvailableBytes": host["memoryAvailableBytes"],
            "swapTotalBytes": host["swapTotalBytes"],
            "temperatures": temperatures,
            "thermalZones": zones,
            "disks": disks,
            "network": network,
            "pressure": pressure,
            "battery": host["battery"],
        }


def history_figures(summary):
    """The host figures kept in the dashboard's history: the hottest sensor, the pressure stall
    shares in percent and the disks' throughput. None where the line had none."""
    if summary is None:
        return {}
    temps = [t["celsius"] for t in summary["temperatures"]] + [z["celsius"] for z in summary["thermalZones"]]
    pressure = summary["pressure"]
    percent = lambda resource, kind: (None if pressure.get(resource, {}).get(kind) is None
                                      else pressure[resource][kind] * 100.0)
    total = lambda key: (None if not summary["disks"] or any(d[key] is None for d in summary["disks"])
                         else sum(d[key] for d in summary["disks"]))
    return {
        "temp": max(temps) if temps else None,
        "psi_cpu": percent("cpu", "some"),
        "psi_mem": percent("memory", "some"),
        "psi_io": percent("io", "some"),
        "disk_read": total("readBytesPerSec"),
        "disk_write": total("writtenBytesPerSec"),
    }


# ---------------------------------------------------------------------------------------------
# the exposition

def escape_label(value):
    return value.replace("\\", "\\\\").replace("\n", "\\n").replace('"', '\\"')


def escape_help(value):
    return value.replace("\\", "\\\\").replace("\n", "\\n")


def format_value(value):
    value = float(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "+Inf" if value > 0 else "-Inf"
    return repr(value) if value != int(value) or abs(value) >= 1e15 else str(int(value))


def _bytes(gib):
    return None if gib is None else round(gib * GIB)


def _ratio(percent):
    return None if percent is None else round(percent / 100.0, 6)


def parse_load_avg(text):
    """The three load averages from the agent's display text ("1.50 · 2.25 · 3.00"); [] if unreadable."""
    if not isinstance(text, str):
        return []
    parts = [p.strip() for p in text.split("\u00b7")]
    if len(parts) != 3:
        return []
    try:
        values = [float(p) for p in parts]
    except ValueError:
        return []
    return values if all(math.isfinite(v) for v in values) else []


def process_series(snap):
    """One series per list and name: rows of one name (two processes of one program) are added up."""
    cpu, memory = [], []
    for list_name, key in (("cpu", "topCPU"), ("memory", "topRAM")):
        totals = collections.OrderedDict()
        for row in snap.get(key) or []:
            entry = totals.setdefault(row["name"], [0.0, 0.0])
            entry[0] += row["cpu"]
            entry[1] += row["memMB"]
        for name, (cpu_percent, mem_mb) in totals.items():
            labels = {"list": list_name, "name": name}
            cpu.append((labels, round(cpu_percent / 100.0, 6)))
            memory.append((labels, round(mem_mb * MIB)))
    return cpu, memory


def figure_samples(view, version):
    """{family: [(labels, value)]} of everything /metrics serves for this view."""
    samples = collections.defaultdict(list)
    samples["zelvora_build_info"].append(({"version": version}, 1))
    snap = view["snapshot"]
    age = view["age"]
    fresh = snap is not None and age is not None and age <= view["stale_after"]
    samples["zelvora_up"].append((None, 1 if fresh else 0))
    if age is not None:
        samples["zelvora_snapshot_age_seconds"].append((None, round(age, 3)))
    if not fresh:
        # old figures would let alerts fire on what no longer is: only the server's state remains
        return samples
    host = view.get("host")
    for family, items in (view.get("counters") or {}).items():
        samples[family].extend(items)
    for minutes, value in zip((1, 5, 15), parse_load_avg(snap["loadAvg"])):
        samples["zelvora_load%d" % minutes].append((None, value))
    samples["zelvora_memory_total_bytes"].append((None, _bytes(snap["ramTotalGB"])))
    samples["zelvora_memory_used_bytes"].append((None, _bytes(snap["ramUsedGB"])))
    samples["zelvora_swap_used_bytes"].append((None, _bytes(snap["swapUsedGB"])))
    samples["zelvora_disk_free_bytes"].append((None, _bytes(snap["diskFreeGB"])))
    samples["zelvora_disk_total_bytes"].append((None, _bytes(snap["diskTotalGB"])))
    samples["zelvora_disk_used_ratio"].append((None, _ratio(snap["diskUsedPct"])))
    if host is not None:
        samples["zelvora_memory_available_bytes"].append((None, host["memoryAvailableBytes"]))
        samples["zelvora_swap_total_bytes"].append((None, host["swapTotalBytes"]))
        for labels, celsius, critical in host["temperatures"]:
            samples["zelvora_hwmon_temperature_celsius"].append((labels, celsius))
            samples["zelvora_hwmon_temperature_critical_celsius"].append((labels, critical))
        for labels, celsius in host["zones"]:
            samples["zelvora_thermal_zone_temperature_celsius"].append((labels, celsius))
        battery = host["battery"]
        if battery is not None:
            samples["zelvora_battery_charge_ratio"].append((None, battery["ratio"]))
            for state in BATTERY_STATES:
                samples["zelvora_battery_state"].append(({"state": state}, 1 if state == battery["state"] else 0))
            samples["zelvora_battery_percent"].append((None, snap["batteryPct"]))
    cpu, memory = process_series(snap)
    samples["zelvora_top_process_cpu_ratio"].extend(cpu)
    samples["zelvora_top_process_resident_memory_bytes"].extend(memory)
    samples["zelvora_cpu_percent"].append((None, snap["cpuPercent"]))
    samples["zelvora_disk_used_percent"].append((None, snap["diskUsedPct"]))
    samples["zelvora_network_receive_bytes_per_second"].append((None, round(view["rx"], 3)))
    samples["zelvora_network_transmit_bytes_per_second"].append((None, round(view["tx"], 3)))
    return samples


def render(view, version):
    """The text exposition (format 0.0.4). A value of None (not measured) is left out, and a family
    without any value is not written at all."""
    samples = figure_samples(view, version)
    lines = []
    for name, (kind, help_text) in FAMILIES.items():
        values = [(labels, value) for labels, value in samples.get(name, ()) if value is not None]
        if not values:
            continue
        lines.append("# HELP %s %s" % (name, escape_help(help_text)))
        lines.append("# TYPE %s %s" % (name, kind))
        for labels, value in values:
            if labels:
                body = ",".join('%s="%s"' % (k, escape_label(str(v))) for k, v in labels.items())
                lines.append("%s{%s} %s" % (name, body, format_value(value)))
            else:
                lines.append("%s %s" % (name, format_value(value)))
    return "\n".join(lines) + "\n"
