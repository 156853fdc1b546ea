#!/usr/bin/env bash
# The open panel's update and repaint on an X11 display, with Qt's shared-memory image transfer and
# without it (QT_XCB_NO_MITSHM=1, which the agent sets for itself), in one run on one display.
# Usage: bench/panel/panel-mitshm.sh [build-dir] [repetitions]   (starts tests/session.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
reps=${2:-5}
if [ -z "${ZV_BENCH_IN_SESSION:-}" ]; then
  export ZV_BENCH_IN_SESSION=1
  exec "$here/tests/session.sh" "$0" "$@"
fi
home=$(mktemp -d /tmp/zv-bench-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=xcb
run() {
  local label=$1
  shift
  env "$@" "$build/bin/bench_panel" --benchmark_filter='OnScreen|LayoutAndPaint' \
    --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_min_time=2 2>/dev/null |
    awk -v label="$label" '/_(mean|median|stddev) / { printf "%-11s %s\n", label, $0 }'
}
# alternating, so a change in the machine's load hits both alike
for _ in 1 2; do
  run "MIT-SHM" -u QT_XCB_NO_MITSHM
  run "no MIT-SHM" QT_XCB_NO_MITSHM=1
done
