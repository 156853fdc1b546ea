#!/usr/bin/env bash
# Builds everything and runs every test: the format check; the suite with ASan, UBSan and
# LeakSanitizer; the ThreadSanitizer job; when clang can build libFuzzer programs, a time-bounded fuzz
# run of every fuzz target (ZV_FUZZ_SECONDS each, in parallel: 60 by default, 15 on a machine of fewer
# than 8 cores, where the targets take turns; none below 4 cores); and last the normal build and its suite.
# ZV_SKIP_SANITIZERS=1, ZV_SKIP_TSAN=1 and ZV_SKIP_FUZZ=1 leave those parts out; ZV_JOBS=N limits the jobs.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh --tests

echo "== format"
tests/check-format.sh

# ZV_JOBS: build and test jobs (all cores by default)
jobs=${ZV_JOBS:-$(nproc)}
if [ -z "${ZV_FUZZ_SECONDS:-}" ]; then
  if [ "$(nproc)" -ge 8 ]; then ZV_FUZZ_SECONDS=60; else ZV_FUZZ_SECONDS=15; fi
fi
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  tests/session.sh ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

if [ "${ZV_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  # leaks fail a test; tests/lsan.supp lists (and explains) any suppression
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_BUILD_BENCH=OFF
fi

if [ "${ZV_SKIP_TSAN:-0}" != 1 ]; then
  echo "== ThreadSanitizer"
  tests/tsan/run-tsan.sh build-tsan "$jobs"
fi

# on a machine of fewer than 4 cores the clang build and the run would double the test command's
# time; the corpora are still replayed in both suites above and below (ZV_SKIP_FUZZ=0 forces it)
if [ -z "${ZV_SKIP_FUZZ:-}" ] && [ "$(nproc)" -lt 4 ]; then
  echo "== fuzzing skipped on a machine of fewer than 4 cores (ZV_SKIP_FUZZ=0 runs it)"
  ZV_SKIP_FUZZ=1
fi
if [ "${ZV_SKIP_FUZZ:-0}" != 1 ]; then
  if command -v clang++ >/dev/null \
    && echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    | clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    echo "== fuzzing (${ZV_FUZZ_SECONDS} s per target)"
    # only the parser libraries and the fuzz programs are built
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_FUZZ=ON \
      -DZV_BUILD_BENCH=OFF -DZV_BUILD_DASHBOARD=OFF >/dev/null
    cmake --build build-fuzz -j"$jobs" --target zv_fuzz
    tests/fuzz/run-fuzz.sh build-fuzz "${ZV_FUZZ_SECONDS}" "$jobs"
  else
    echo "== fuzzing skipped: clang++ with libFuzzer (clang, libclang-rt-14-dev) is not installed"
  fi
fi

# the normal suite last, so the run ends on its summary
echo "== tests"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
