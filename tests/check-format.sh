#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (the root .clang-format) makes of it.
set -uo pipefail
cd "$(dirname "$0")/.."
# exit 77 (skipped, for ctest) when it cannot check: no clang-format, not a git checkout
if ! command -v clang-format >/dev/null; then
  echo "check-format: skipped: clang-format is not installed (./install-deps.sh --tests)" >&2
  exit 77
fi
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "check-format: skipped: not a git checkout" >&2
  exit 77
fi
# --dry-run -Werror names each place that would change: "file:line:col: error: code should be ..."
bad=$(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' | xargs -0 -n 16 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "check-format: not formatted (run clang-format -i on them):" >&2
  sed 's/^/  /' <<<"$bad" >&2
  exit 1
fi
echo "check-format: $(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | wc -l) C++ files formatted"
