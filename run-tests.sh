#!/usr/bin/env bash
# Builds everything and runs every test: once normally, once with ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh --tests

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  tests/session.sh ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

if [ "${ZV_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF
fi
echo "== tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
