#!/usr/bin/env bash
# The package's autostart entry is a conffile: dpkg, installing the package made by the package
# test into a private root (its own database, nothing of this machine's), keeps an administrator's
# Hidden=true across a reinstall (what `apt install --reinstall` runs: dpkg --unpack and
# --configure of the same package) and a remove, and takes the entry away only on purge.
set -uo pipefail

deb=${ZV_PACKAGE_KEEP:?}
if [ ! -f "$deb" ]; then
  echo "package_conffile: no package (the package test makes it)" >&2
  exit 77
fi
if ! command -v dpkg >/dev/null; then
  echo "package_conffile: dpkg is missing" >&2
  exit 77
fi
if [ "$(id -u)" != 0 ]; then
  # dpkg gives the files their owner root; a private root of another user cannot take that
  echo "package_conffile: needs root for dpkg --root" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/var/log"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# the dependencies belong to this machine's database, not to the private one
run_dpkg() {
  dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-not-root "$@" </dev/null >>"$work/out" 2>&1 \
    || { cat "$work/out" >&2; fail "dpkg $*"; }
}
entry=$root/etc/xdg/autostart/zelvora-menu.desktop

run_dpkg -i "$deb"
[ -f "$entry" ] && [ ! -L "$entry" ] || fail "installed autostart entry is not a plain file"
grep -qx 'Exec=ZelVoraMenu' "$entry" || fail "installed autostart entry: $(cat "$entry")"
grep -q ' /etc/xdg/autostart/zelvora-menu.desktop ' "$root/var/lib/dpkg/status" \
  || fail "dpkg does not list the entry among the package's conffiles"

# the administrator turns the agent off for every user
echo 'Hidden=true' >>"$entry"
run_dpkg -i "$deb"
grep -qx 'Hidden=true' "$entry" || fail "a reinstall undid Hidden=true: $(cat "$entry")"
grep -qx 'Exec=ZelVoraMenu' "$entry" || fail "a reinstall damaged the entry"

# removed, the entry stays as the administrator left it (TryExec then keeps sessions from running
# the missing program); purged, it goes
run_dpkg -r zel-vora
[ ! -e "$root/usr/bin/ZelVoraMenu" ] || fail "remove left the program"
grep -qx 'Hidden=true' "$entry" || fail "remove did not keep the changed entry"
grep -qx 'TryExec=ZelVoraMenu' "$entry" || fail "the entry has no TryExec"
run_dpkg --purge zel-vora
[ ! -e "$entry" ] || fail "purge left the autostart entry"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package_conffile: Hidden=true kept across reinstall and remove, gone on purge"
