#!/usr/bin/env bash
# The fleet files of monitoring/: the alerting rules pass promtool's check and their own unit
# tests, the example configuration is valid, and the rules and the Grafana dashboard ask only for
# series the dashboard server exports. Skipped (77) without promtool (Debian package prometheus).
set -euo pipefail
src=${ZV_SOURCE_DIR:?}
dir="$src/monitoring"
command -v promtool >/dev/null || { echo "check-monitoring: skipped: promtool is not installed" >&2; exit 77; }

promtool check rules "$dir/zelvora-rules.yml"
(cd "$dir" && promtool test rules zelvora-rules.test.yml)

# the example names files of the Prometheus host; stand-ins let promtool check the rest
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/token" "$work/ca.pem"
sed -e "s|/etc/prometheus/zelvora-token|$work/token|" -e "s|/etc/prometheus/zelvora-ca.pem|$work/ca.pem|" \
  "$dir/prometheus.yml" > "$work/prometheus.yml"
cp "$dir/zelvora-rules.yml" "$work/"
promtool check config "$work/prometheus.yml"

python3 - "$dir" "$src/backend" <<'PY'
import json, re, sys
monitoring, backend = sys.argv[1], sys.argv[2]
sys.path.insert(0, backend)
import exporter
known = set(exporter.FAMILIES) | {"up"}
with open(monitoring + "/grafana-zelvora.json", encoding="utf-8") as f:
    dashboard = json.load(f)
exprs = [t["expr"] for p in dashboard["panels"] for t in p["targets"]]
with open(monitoring + "/zelvora-rules.yml", encoding="utf-8") as f:
    exprs += [f.read()]
used = {m for e in exprs for m in re.findall(r"\b(zelvora_[a-z0-9_]+|up)\b", e)}
unknown = used - known
deprecated = used & set(exporter.DEPRECATED)
if unknown or deprecated:
    sys.exit("series not exported: %s; deprecated: %s" % (sorted(unknown), sorted(deprecated)))
# the example unit's server options are ones the server takes
import importlib.util, shlex
spec = importlib.util.spec_from_file_location("zv_server", backend + "/server.py")
server = importlib.util.module_from_spec(spec)
spec.loader.exec_module(server)
with open(monitoring + "/zel-vora-metrics.service", encoding="utf-8") as f:
    unit = f.read().replace("\\\n", " ")
argv = shlex.split(re.search(r"^ExecStart=(.*)$", unit, re.M).group(1).replace("%h", "/home/user"))
args = server.parse_args(argv[2:])
if not (args.bind and args.allow and args.auth_file and args.tls_cert and args.tls_key):
    sys.exit("the example unit does not set the remote options: %r" % args)
ids = [p["id"] for p in dashboard["panels"]]
if len(ids) != len(set(ids)):
    sys.exit("panel ids repeat")
print("check-monitoring: %d series used, all exported" % len(used))
PY
