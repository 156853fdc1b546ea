#!/usr/bin/env bash
# The agent's package on a fresh Debian 12 system: a minimal one made with debootstrap, into which
# apt installs zel-vora alone from its dependencies (recommends included, as apt does by default).
# Nothing of the web engine or Python may come with it; the agent then runs there on the test's own
# display and shows its tray icon, and zelvora-snapshot prints its figures. Then the dashboard's
# package goes in beside it. Needs root (chroot, mounts) and Debian's package mirror; the system is
# made once per build folder and kept as a tarball.
set -uo pipefail

for tool in debootstrap chroot unshare dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "package_chroot: $tool is missing" >&2
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "package_chroot: needs root for the chroot" >&2
  exit 77
fi
if [ -z "${DISPLAY:-}" ] || [ "${ZV_TEST_SESSION:-}" != 1 ]; then
  echo "package_chroot: needs the test session's display (tests/session.sh)" >&2
  exit 77
fi
display_number=${DISPLAY#:}
display_socket="/tmp/.X11-unix/X${display_number%%.*}"

build=$ZV_BUILD_DIR
mirror=${ZV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache="$build/package-chroot"
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$cache/bookworm-minbase.tar" ]; then
  echo "package_chroot: making a minimal Debian 12 system"
  if ! debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    # no mirror within reach is not a fault of the package
    if grep -qiE 'Failed getting release file|Temporary failure|Could not resolve|Connection (refused|timed out)' \
      "$work/debootstrap.log"; then
      echo "package_chroot: the Debian mirror cannot be reached" >&2
      exit 77
    fi
    echo "FAIL: debootstrap" >&2
    exit 1
  fi
  tar -C "$work/base" -cf "$cache/bookworm-minbase.tar" . && rm -rf "$work/base"
fi

if ! "$ZV_CPACK" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
agent_deb=$(ls "$work"/out/zel-vora_*.deb | head -n1)
dashboard_deb=$(ls "$work"/out/zel-vora-dashboard_*.deb | head -n1)

root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$cache/bookworm-minbase.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
cp "$agent_deb" "$dashboard_deb" "$root/tmp/"
mkdir -p "$root/tmp/.X11-unix"
touch "$root/tmp/.X11-unix/$(basename "$display_socket")"

# everything below runs in a mount namespace of its own, so no mount outlives the test
cat >"$root/tmp/inside.sh" <<'EOF'
set -uo pipefail
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
apt-get update -qq >/tmp/update.log 2>&1 || { cat /tmp/update.log >&2; exit 3; }
dpkg-query -W -f='${Package}\n' | sort >/tmp/before
if ! apt-get install -y -qq /tmp/zel-vora_*.deb >/tmp/install.log 2>&1; then
  tail -n 30 /tmp/install.log >&2
  fail "apt-get install zel-vora"
  exit 1
fi
dpkg-query -W -f='${Package}\n' | sort >/tmp/after
added=$(comm -13 /tmp/before /tmp/after)
echo "zel-vora alone brought $(wc -l <<<"$added") packages, $(dpkg-query -W -f='${Installed-Size}\n' $added | awk '{s+=$1} END {printf "%.0f", s/1024}') MB"
engine=$(grep -Ei 'webengine|chromium|^python3' <<<"$added" | tr '\n' ' ')
[ -z "$engine" ] || fail "the agent alone brought $engine"

# the agent on the test's display, without a session bus: the XEmbed icon in the test's tray
# (xwininfo comes after the count above: it is the test's, not the package's)
apt-get install -y -qq --no-install-recommends x11-utils >/tmp/install-x11.log 2>&1 || fail "apt-get install x11-utils"
mkdir -p /tmp/home
HOME=/tmp/home DBUS_SESSION_BUS_ADDRESS=disabled: ZelVoraMenu >/tmp/agent.log 2>&1 &
agent=$!
icon=""
for _ in $(seq 100); do
  kill -0 "$agent" 2>/dev/null || break
  icon=$(xwininfo -root -tree 2>/dev/null | grep -i '"ZelVoraMenu"' || true)
  [ -n "$icon" ] && break
  sleep 0.1
done
kill -0 "$agent" 2>/dev/null || { cat /tmp/agent.log >&2; fail "the agent did not keep running"; }
[ -n "$icon" ] || fail "the agent shows no window on the display"
kill "$agent" 2>/dev/null
wait "$agent" 2>/dev/null
HOME=/tmp/home zelvora-snapshot >/tmp/snapshot.json 2>/tmp/snapshot.log || { cat /tmp/snapshot.log >&2; fail "zelvora-snapshot"; }
grep -q '"cpuPercent"' /tmp/snapshot.json || fail "zelvora-snapshot printed no figures: $(head -c 200 /tmp/snapshot.json)"

# then the dashboard beside it
if ! apt-get install -y -qq /tmp/zel-vora-dashboard_*.deb >/tmp/install2.log 2>&1; then
  tail -n 30 /tmp/install2.log >&2
  fail "apt-get install zel-vora-dashboard"
fi
[ -x /usr/share/zel-vora/app/backend/server.py ] || fail "no server after installing the dashboard"
command -v python3 >/dev/null || fail "the dashboard brought no python3"
exit "$failures"
EOF

unshare --mount --propagation private bash -c '
  root=$1 socket=$2
  mount -t proc proc "$root/proc" || exit 4
  mount --bind "$socket" "$root/tmp/.X11-unix/$(basename "$socket")" || exit 4
  chroot "$root" /usr/bin/env -i DISPLAY="$DISPLAY" bash /tmp/inside.sh
' _ "$root" "$display_socket"
status=$?
case $status in
  0) echo "package_chroot: all checks passed" ;;
  3)
    echo "package_chroot: the Debian mirror cannot be reached from the chroot" >&2
    exit 77
    ;;
  4)
    echo "package_chroot: no mounts allowed here" >&2
    exit 77
    ;;
  *) echo "package_chroot: $status check(s) failed" >&2 ;;
esac
exit "$status"
