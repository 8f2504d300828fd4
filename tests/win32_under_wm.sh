#!/usr/bin/env bash
# A Windows test program's window-manager checks, on an X server of their own under openbox
# (the rest of the Windows suite runs on a bare server): the program sees
# PINDECK_WINDOW_MANAGER and runs the checks that need one.
#   tests/win32_under_wm.sh WINE TEST.exe GTEST-FILTER
set -euo pipefail
wine=$1 program=$2 filter=$3
command -v openbox >/dev/null && command -v Xvfb >/dev/null && command -v xprop >/dev/null || {
  echo "win32_under_wm: openbox, Xvfb or xprop missing: not run" >&2
  exit 77
}
display=""
for n in $(seq 141 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "win32_under_wm: no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
wm=""
for _ in $(seq 200); do xprop -display "$display" -root >/dev/null 2>&1 && break; sleep 0.05; done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
# Until openbox has taken the screen: it names itself on the root window.
for _ in $(seq 200); do
  xprop -display "$display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
DISPLAY=$display PINDECK_WINDOW_MANAGER=openbox "$wine" "$program" --gtest_filter="$filter" 2>&1 | tr -d '\r'
