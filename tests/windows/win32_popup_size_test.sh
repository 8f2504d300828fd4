#!/usr/bin/env bash
# settings.exe under a window manager (run through tests/windows/win32_under_wm.sh): the first popup of
# the tour, shrunk by the manager as a drag of its corner would, is back at its opening size, so
# that "Done", the close box and the status bar are never cut off. The X window's size hints
# are printed: Wine gives a window that can be resized no minimum there.
#   tests/windows/win32_popup_size_test.sh WINE SETTINGS.exe
set -euo pipefail
wine=$1 settings=$2
work=$(mktemp -d)
export VELODRV_SIM_STATE='Z:'${work//\//\\}'\sim.state'
"$wine" "$settings" >"$work/out" 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true; wait $program 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "win32_popup_size_test: $*" >&2; exit 1; }
# The first window of that name on the screen, waited for.
window() {
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.05
  done
  fail "no window '$1'"
}
size() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }

help=$(window "Instructions for")
xdotool windowactivate --sync "$help"
xdotool key --window "$help" Return  # "Start", the instructions' default button
popup=$(window "Manual Filter Selection")
read -r width height < <(size "$popup")
xprop -id "$popup" WM_NORMAL_HINTS
xdotool windowsize "$popup" $((width - 40)) $((height - 30))
for _ in $(seq 200); do
  read -r w h < <(size "$popup")
  [ "$w" -ge "$width" ] && [ "$h" -ge "$height" ] && { echo "the popup, shrunk to $((width - 40))x$((height - 30)), is back at ${w}x${h}"; exit 0; }
  sleep 0.05
done
fail "the popup opened at ${width}x${height} stays ${w}x${h} after the window manager shrank it"
