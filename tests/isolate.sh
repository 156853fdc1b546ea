#!/usr/bin/env bash
# Runs one test with its own HOME and XDG folders, and with a private D-Bus session when the
# test asks for one (ZV_NEEDS_DBUS), which starts on demand only the services the test names
# (ZV_DBUS_SERVICES). X11 tests use the session's display (tests/session.sh); started anywhere
# else they report themselves skipped (exit 77) rather than use whatever display is set, which on
# a developer's machine is their own screen.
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
  # The private bus starts only the services the test asks for (ZV_DBUS_SERVICES: names, or
  # patterns, of the .service files in the data folders), never whatever else the machine has
  # installed: a desktop portal or settings service started on demand would answer, or take a
  # name, in the test's place, and only on the machines that have it.
  services="$home/dbus-services"
  mkdir -p "$services"
  IFS=: read -ra data_dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  for pattern in ${ZV_DBUS_SERVICES:-}; do
    for dir in "${data_dirs[@]}"; do
      for file in "$dir"/dbus-1/services/$pattern.service; do
        [ -f "$file" ] && [ ! -e "$services/$(basename "$file")" ] && ln -s "$file" "$services/"
      done
    done
  done
  cat >"$home/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=$home</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
EOF
  unset DBUS_SESSION_BUS_ADDRESS
  run dbus-run-session --config-file="$home/session-bus.conf" -- "$@"
  exit $?
fi
export DBUS_SESSION_BUS_ADDRESS=disabled:
run "$@"
