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
xvfb="" wm="" made=""
# What the check has waited for, with the seconds each took: said when the command fails, so that
# a failure with no output of its own still says how far the setting up got.
waited=""
fail() {
  echo "win32_under_wm: $*" >&2
  [ -z "$waited" ] || echo "win32_under_wm: waited for:$waited" >&2
  exit 1
}
# Until COMMAND succeeds, for at most SECONDS (the machine may be loaded), a command that blocks
# included; says WHAT it waited for if it runs out.
wait_for() {
  local what=$1 seconds=$2 start=$SECONDS left
  shift 2
  while left=$((seconds - (SECONDS - start))) && [ "$left" -gt 0 ]; do
    if timeout "$left" "$@" >/dev/null 2>&1; then
      waited="$waited $what ($((SECONDS - start)) s);"
      return
    fi
    sleep 0.05
  done
  fail "$what: not within $seconds s"
}
# A Wine prefix of their own, beside the suite's (made once, from the 32-bit suite's pristine one
# where there is one): the programs of one prefix share one desktop process, on the display of
# whichever started it, and a window of another display there ends a program with BadWindow.
# Its server is ended after each command, so that the next one's desktop is on its display.
export WINEPREFIX=${WINEPREFIX:+$WINEPREFIX-wm}
WINEPREFIX=${WINEPREFIX:-$work/prefix}
trap 'wineserver -k 2>/dev/null || true; kill $wm $xvfb 2>/dev/null || true; rm -rf "$work"
  [ -z "$made" ] || { WINEPREFIX=$made wineserver -k 2>/dev/null || true; rm -rf "$made"; }' EXIT

# The server takes a display no other is using and names it: two checks started at once never
# share one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
wait_for "the X server's display number" 30 test -s "$work/display"
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
wait_for "the X server on $DISPLAY" 30 xprop -root
# Until openbox has taken the screen: it names itself on the root window. It now and then fails
# to open a server that has just come up and ends at once: started again then.
for try in 1 2 3; do
  openbox >"$work/openbox" 2>&1 &
  wm=$!
  wait_for "openbox on $DISPLAY (start $try)" 30 sh -c \
    "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || ! kill -0 $wm"
  kill -0 $wm 2>/dev/null && break
  [ $try -lt 3 ] || fail "openbox ended three times without taking $DISPLAY: $(tr '\n' ' ' <"$work/openbox")"
done
# The prefix is made beside its place and moved there once finished, so that one stopped half
# way is never taken for made; finished is when its services are gone (wineserver -w).
if [ ! -d "$WINEPREFIX" ]; then
  made=$WINEPREFIX.new.$$
  rm -rf "$made"
  if [ -n "${PINDECK_WINE32_PRISTINE:-}" ]; then
    cp -a "$PINDECK_WINE32_PRISTINE" "$made"
  else
    booted=$SECONDS
    WINEPREFIX=$made "$wine" wineboot --init >"$work/wineboot" 2>&1 || true
    waited="$waited wineboot --init ($((SECONDS - booted)) s);"
    wait_for "the new prefix's services to end" 300 env WINEPREFIX="$made" wineserver -w
    [ -f "$made/system.reg" ] || { tail -20 "$work/wineboot" >&2; fail "wineboot made no prefix in $made"; }
  fi
  mv -T "$made" "$WINEPREFIX" 2>/dev/null || rm -rf "$made"
  made=""
fi
start=$SECONDS
set +e
PINDECK_WINDOW_MANAGER=openbox "$@" 2>&1 | tr -d '\r' | tee "$work/out"
rc=${PIPESTATUS[0]}
set -e
[ "$rc" = 0 ] && exit 0
[ -s "$work/out" ] || fail "$* ended with status $rc after $((SECONDS - start)) s, saying nothing"
exit "$rc"
