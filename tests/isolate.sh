#!/usr/bin/env bash
# Runs one test with its own HOME and XDG folders, and with a private D-Bus session when the
# test asks for one (ZV_NEEDS_DBUS). X11 tests use the session's display (tests/session.sh);
# started anywhere else they report themselves skipped (exit 77) rather than use whatever
# display is set, which on a developer's machine is their own screen.
set -uo pipefail

home=$(mktemp -d /tmp/zv-test-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ZV_TEST_ARTIFACTS="${ZV_BUILD_DIR:-$PWD}/test-artifacts"
mkdir -p "$ZV_TEST_ARTIFACTS"

if [ "${ZV_NEEDS_X11:-0}" = 1 ] && { [ "${ZV_TEST_SESSION:-0}" != 1 ] || [ -z "${DISPLAY:-}" ]; }; then
  echo "isolate: skipped: this test needs the X11 test session (tests/session.sh ctest ...)" >&2
  exit 77
fi
if [ "${ZV_NEEDS_X11:-0}" != 1 ]; then
  unset DISPLAY
fi

# A Qt test whose every function skipped ran nothing: that is a skip (77) for ctest, not a pass.
log="$home/test-output.txt"
run() {
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  if [ "$status" = 0 ] && grep -q '^SKIP   : ' "$log" \
    && ! grep '^PASS   : ' "$log" | grep -vq -e '::initTestCase()' -e '::cleanupTestCase()'; then
    echo "isolate: skipped: every test function of this test skipped"
    return 77
  fi
  return "$status"
}

if [ "${ZV_NEEDS_DBUS:-0}" = 1 ]; then
  unset DBUS_SESSION_BUS_ADDRESS
  run dbus-run-session -- "$@"
  exit $?
fi
export DBUS_SESSION_BUS_ADDRESS=disabled:
run "$@"
