#!/usr/bin/env bash
# Builds Zel Vora and starts the tray agent ZelVoraMenu on this desktop.
set -euo pipefail
cd "$(dirname "$0")"
./install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# the agent, the dashboard app that "Abrir Zel Vora" starts, its server and the snapshot program it reads
cmake --build build -j"$(nproc)" --target ZelVoraMenu ZelVora zelvora_backend zelvora-snapshot
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-agent: no desktop display (DISPLAY or WAYLAND_DISPLAY is unset); start it inside a desktop session" >&2
  exit 1
fi
exec build/bin/ZelVoraMenu
