#!/usr/bin/env bash
# Fuzzes every target of a -DZV_FUZZ=ON build for a while, several at a time, starting from the
# saved corpus. New interesting inputs stay in the build tree; a crash fails the run, and its input
# belongs in tests/fuzz/corpus/NAME/ once the fault is mended, so every build replays it.
# usage: run-fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [PARALLEL]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
parallel=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work"
# the targets write their input into fixture files: on tmpfs that costs microseconds, not milliseconds
scratch=$(mktemp -d /dev/shm/zv-fuzz.XXXXXX 2>/dev/null || mktemp -d "$work/tmp.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local target=$1 name=${1#fuzz_}
  mkdir -p "$work/$name/corpus" "$work/$name/crashes"
  # ASan and UBSan stop at the first fault; leaks count as faults too
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$name/crashes/" "$work/$name/corpus" "$here/corpus/$name" \
    >"$work/$name/log" 2>&1
  local rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -1)
  local crashes
  crashes=$(find "$work/$name/crashes" -type f | wc -l)
  printf '%-16s %4ss %10s runs  %s crash(es)  rc=%s\n' "$name" "$seconds" "${runs:-?}" "$crashes" "$rc"
  [ "$rc" = 0 ] && [ "$crashes" = 0 ]
}
export -f run_one
export build seconds work here scratch

targets=$(cd "$build/bin" && ls fuzz_* 2>/dev/null)
if [ -z "$targets" ]; then
  echo "run-fuzz: no fuzz targets in $build/bin (cmake --build $build --target zv_fuzz)" >&2
  exit 1
fi
echo "$targets" | xargs -P "$parallel" -I{} bash -c 'run_one {}' | tee "$work/summary"
status=${PIPESTATUS[1]}
if [ "$status" != 0 ]; then
  echo "run-fuzz: a target crashed; inputs and logs are in $work/NAME/" >&2
  exit 1
fi
