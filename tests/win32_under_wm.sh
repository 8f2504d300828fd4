#!/usr/bin/env bash
# Runs a command on an X server of its own under openbox, for the Windows checks that need a
# window manager (the rest of the Windows suite runs on a bare server). The command sees
# DISPLAY and PINDECK_WINDOW_MANAGER; its output has Wine's carriage returns taken out.
#   tests/win32_under_wm.sh COMMAND [ARG...]
set -euo pipefail
for tool in openbox Xvfb xprop xwininfo xdotool; do
  command -v $tool >/dev/null || missing="${missing:-} $tool"
done
[ -z "${missing:-}" ] || {
  echo "win32_under_wm:$missing missing: not run" >&2
  exit 77
}
display=""
for n in $(seq 141 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "win32_under_wm: no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=""
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 200); do xprop -display "$display" -root >/dev/null 2>&1 && break; sleep 0.05; done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
# Until openbox has taken the screen: it names itself on the root window.
for _ in $(seq 200); do
  xprop -display "$display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
DISPLAY=$display PINDECK_WINDOW_MANAGER=openbox "$@" 2>&1 | tr -d '\r'
