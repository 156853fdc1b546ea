#!/usr/bin/env bash
# The harness's window search while other windows come and go (as tool tips and menus do beside the
# window a host test looks for): every search finds the window that stays. xdotool's own search
# reports nothing when a window it walks goes away meanwhile; the count of such misses is shown.
# Exit 77 (skipped) where no window going away disturbed xdotool, as nothing was then tried.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.sh
. "$here/harness.sh"

for tool in Xvfb xdotool xmessage python3 setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

start_work zv-harness-windows
start_display 640 480

spawn xmessage -name zv-steady "ventana que se queda"
wait_for 10 find_windows --onlyvisible --classname '^zv-steady$' >/dev/null || skip "xmessage showed no window"
steady=$(find_windows --onlyvisible --classname '^zv-steady$')

spawn python3 "$here/window-churn.py" 60
churn=$last
rounds=100 raw_missed=0 missed=0
for _ in $(seq "$rounds"); do
  [ "$(xdotool search --onlyvisible --classname '^zv-steady$' 2>/dev/null)" = "$steady" ] ||
    raw_missed=$((raw_missed + 1))
  [ "$(find_windows --onlyvisible --classname '^zv-steady$' 2>/dev/null)" = "$steady" ] || missed=$((missed + 1))
done
ended "$churn" && fail "the window churn ended early"
echo "while windows came and went: xdotool's search missed the window $raw_missed of $rounds times, find_windows $missed"
[ "$missed" = 0 ] || fail "find_windows missed a window that stayed"
[ "$failed" = 0 ] || exit 1
[ "$raw_missed" -gt 0 ] || skip "no window going away disturbed xdotool's search here"
echo "PASS: find_windows"
