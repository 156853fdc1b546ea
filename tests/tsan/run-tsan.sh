#!/usr/bin/env bash
# The ThreadSanitizer job: builds only tsan_concurrency (the QtCore layers, -DZV_TSAN=ON) and runs
# it; any report fails. Then runs it with its planted race, which must be reported, so the job is
# known to see races. usage: run-tsan.sh BUILD_DIR [JOBS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$1
jobs=${2:-$(nproc)}
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TSAN=ON \
  -DZV_BUILD_BENCH=OFF -DZV_BUILD_DASHBOARD=OFF >/dev/null || exit 1
cmake --build "$build" -j"$jobs" --target tsan_concurrency || exit 1

export TSAN_OPTIONS="halt_on_error=0 exitcode=66 suppressions=$here/qt.supp"
"$build/bin/tsan_concurrency" >"$build/tsan.log" 2>&1
rc=$?
reports=$(grep -c '^WARNING: ThreadSanitizer' "$build/tsan.log")
tail -1 "$build/tsan.log"
echo "tsan: $reports report(s)"
if [ "$rc" != 0 ] || [ "$reports" != 0 ]; then
  cat "$build/tsan.log" >&2
  exit 1
fi

"$build/bin/tsan_concurrency" --planted-race >"$build/tsan-planted.log" 2>&1
rc=$?
if [ "$rc" != 66 ] || ! grep -q '^WARNING: ThreadSanitizer: data race' "$build/tsan-planted.log"; then
  echo "tsan: the planted race was NOT reported (exit $rc): the job cannot see races" >&2
  exit 1
fi
echo "tsan: planted race reported ($(grep -c '^WARNING: ThreadSanitizer' "$build/tsan-planted.log") report(s))"
