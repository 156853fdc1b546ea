#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running Zel Vora needs; with --tests also those
# that only the test suite needs (the test display, window managers, trays and desktop panels,
# browsers, benchmark tools). Installs only what is missing, so running it again costs nothing.
# Uses sudo when not run as root, and only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins
  qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginewidgets6
  libgl-dev libglx-dev libopengl-dev libxkbcommon-dev
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-xinput-dev
  bootstrap-icons fonts-dejavu-core
  python3 procps libsystemd-dev
)

# only the tests and benchmarks use these
test_packages=(
  xvfb xauth openbox trayer x11-utils xdotool dbus dbus-x11
  x11-xserver-utils
  xserver-xorg-core xserver-xorg-video-dummy
  chromium libbenchmark-dev htop imagemagick util-linux clang-format
  desktop-file-utils appstream lintian iproute2 debootstrap
  weston xwayland qt6-wayland
  conky-std stress-ng heaptrack
  clang libclang-rt-14-dev
  xfce4-panel xfwm4 xfconf lxqt-panel
  mate-panel i3-wm
  xapp-sn-watcher gir1.2-xapp-1.0
  sway waybar grim wayvnc gir1.2-gtk-3.0
  at-spi2-core gir1.2-atspi-2.0 python3-gi python3-pyatspi dconf-service
  prometheus openssl
)

# the page audit's npm: some Node.js builds bring their own (NodeSource's nodejs conflicts with
# Debian's npm package), others need Debian's
if ! command -v npm >/dev/null; then
  test_packages+=(npm)
fi

if [ "${1:-}" = --tests ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages (${missing[*]}); install them as root or install sudo" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]} with sudo"
  sudo=(sudo)
else
  echo "install-deps: installing ${missing[*]}"
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
