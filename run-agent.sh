#!/usr/bin/env bash
# Builds Zel Vora and starts the tray agent ZelVoraMenu on this desktop.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(ZelVoraMenu)
# the dashboard app is what "Abrir Zel Vora" starts; build it when this tree has it
if grep -q 'add_executable(ZelVora ' dashboard/CMakeLists.txt 2>/dev/null; then
  targets+=(ZelVora)
fi
cmake --build build -j"$(nproc)" --target "${targets[@]}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-agent: no desktop display (DISPLAY or WAYLAND_DISPLAY is unset); start it inside a desktop session" >&2
  exit 1
fi
exec build/bin/ZelVoraMenu
