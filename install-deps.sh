#!/usr/bin/env bash
# Installs what building, running and testing Zel Vora needs on Debian 12 (run as root).
# Installs only what is missing, so running it again costs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginewidgets6
  libgl-dev libglx-dev libopengl-dev libxkbcommon-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev
  bootstrap-icons fonts-dejavu-core
  python3 procps
  xvfb xauth openbox trayer x11-utils xdotool dbus dbus-x11
  chromium libbenchmark-dev htop imagemagick util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
