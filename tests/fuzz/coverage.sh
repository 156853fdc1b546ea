#!/usr/bin/env bash
# Which code each fuzz target's corpus reaches: builds the corpus replays with clang's source-based
# coverage in BUILD (a build folder of its own), replays every corpus and lists, for each target,
# the functions of the product's sources that the replay entered, with the share of their code
# regions it ran. A parser that a target names but that is missing here, or whose branches stay
# unrun, needs a seed (or a change to the target) that reaches it.
#   tests/fuzz/coverage.sh build-cov [NAME...]
set -euo pipefail
[ $# -ge 1 ] || {
  echo "usage: $0 BUILD_DIR [TARGET...]" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$1
shift
if [ $# -gt 0 ]; then
  names=("$@")
else
  mapfile -t names < <(sed -n 's/^zv_add_fuzz_target(\([a-z_0-9]*\).*/\1/p' "$here/CMakeLists.txt")
fi
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DZV_BUILD_BENCH=OFF -DZV_BUILD_DASHBOARD=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" --target "${names[@]/#/fuzz_}"
build=$(cd "$build" && pwd)
out="$build/fuzz-coverage"
rm -rf "$out"
mkdir -p "$out"
for name in "${names[@]}"; do
  LLVM_PROFILE_FILE="$out/$name.profraw" QT_QPA_PLATFORM=offscreen "$build/bin/fuzz_$name" >"$out/$name.log" 2>&1 ||
    echo "$name: the replay failed (see $out/$name.log)"
  llvm-profdata merge -sparse "$out/$name.profraw" -o "$out/$name.profdata"
  echo "== $name"
  llvm-cov export "$build/bin/fuzz_$name" -instr-profile="$out/$name.profdata" -format=text |
    ZV_SOURCE_DIR="$source_dir" python3 -c '
# the product sources only: not the tests, not Qt
import json, os, subprocess, sys
source = os.environ["ZV_SOURCE_DIR"] + "/"
data = json.load(sys.stdin)["data"][0]["functions"]
rows = []
for f in data:
    file = f["filenames"][0]
    if f["count"] == 0 or not file.startswith(source) or file.startswith(source + "tests/"):
        continue
    code = [r for r in f["regions"] if r[7] == 0]
    run = sum(1 for r in code if r[4] > 0)
    rows.append((file[len(source):], f["name"], run, len(code)))
names = subprocess.run(["c++filt"], input="\n".join(r[1] for r in rows), capture_output=True, text=True).stdout.split("\n")
for (file, _, run, total), name in sorted(zip(rows, names)):
    print(f"  {run:>4}/{total:<4} {file}: {name[:100]}")
'
done
