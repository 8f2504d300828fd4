#!/usr/bin/env bash
# Runs a command on an X server of its own under openbox, for the Windows checks that need a
# window manager (the rest of the Windows suite runs on a bare server). The command sees
# DISPLAY and PINDECK_WINDOW_MANAGER; its output has Wine's carriage returns taken out.
#   tests/windows/win32_under_wm.sh WINE COMMAND [ARG...]
set -euo pipefail
wine=$1
shift
for tool in openbox Xvfb xprop xwininfo xdotool; do
  command -v $tool >/dev/null || missing="${missing:-} $tool"
done
[ -z "${missing:-}" ] || {
  echo "win32_under_wm:$missing missing: not run" >&2
  exit 77
}
work=$(mktemp -d)
xvfb="" wm=""
# A Wine prefix of their own, beside the suite's (made once, from the 32-bit suite's pristine one
# where there is one): the programs of one prefix share one desktop process, on the display of
# whichever started it, and a window of another display there ends a program with BadWindow.
# Its server is ended after each command, so that the next one's desktop is on its display.
export WINEPREFIX=${WINEPREFIX:+$WINEPREFIX-wm}
WINEPREFIX=${WINEPREFIX:-$work/prefix}
trap 'wineserver -k 2>/dev/null || true; kill $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT

# The server takes a display no other is using and names it: two checks started at once never
# share one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "win32_under_wm: the X server did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
for _ in $(seq 200); do xprop -root >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
wm=$!
# Until openbox has taken the screen: it names itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
if [ ! -d "$WINEPREFIX" ]; then
  if [ -n "${PINDECK_WINE32_PRISTINE:-}" ]; then
    cp -a "$PINDECK_WINE32_PRISTINE" "$WINEPREFIX"
  else
    "$wine" wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
fi
PINDECK_WINDOW_MANAGER=openbox "$@" 2>&1 | tr -d '\r'
