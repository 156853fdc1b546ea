#!/usr/bin/env bash
# Builds Zel Vora and starts the tray agent ZelVoraMenu on this desktop, as the user of the
# desktop session. install-deps.sh asks for sudo only when a package is missing.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -eq 0 ] && [ "${1:-}" != --as-root ]; then
  # root's programs do not reach the user's session bus (no tray item appears), keep their
  # settings in /root, and leave a build folder the user cannot update
  echo "run-agent: not starting the tray agent as root; run ./run-agent.sh as the desktop's own user" >&2
  echo "run-agent: (it uses sudo by itself when packages are missing; --as-root starts it as root anyway)" >&2
  exit 1
fi
./install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# the agent, the dashboard app that "Abrir Zel Vora" starts, its server, the snapshot program the
# server reads and the product icon the windows use
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target ZelVoraMenu ZelVora zelvora_backend zelvora-snapshot zelvora_icons zelvora_man zelvora_package_docs
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-agent: no desktop display (DISPLAY or WAYLAND_DISPLAY is unset); start it inside a desktop session" >&2
  exit 1
fi
exec build/bin/ZelVoraMenu
