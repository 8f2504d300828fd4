#!/usr/bin/env bash
# A Windows installer as a user runs it, under Wine in a prefix of its own: a silent install
# (/S) puts the programs, the Start-menu shortcuts and the entry under the installed programs in
# place, with the simulated driver because the system folder has none; the installed Pindeck,
# started through its shortcut's target, lists the simulated cards (the second one, chosen with
# the keyboard, is the one polled after "Go"); a silent uninstall leaves nothing. Then again with
# a driver in the system folder: the simulated one is left out, and Pindeck uses that driver.
#   tests/packaging/installer_test.sh INSTALLER.exe 64|32
set -euo pipefail
installer=$(readlink -f "$1")
bits=$2
fail() { echo "installer_test ($bits-bit): $*" >&2; exit 1; }
step() { echo "[installer_test $bits-bit] $*"; }
loader=/usr/lib/wine/wine64 arch=win64
[ "$bits" = 32 ] && loader=/usr/lib/wine/wine arch=win32

work=$(mktemp -d)
xvfb=""
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" WINEARCH=$arch WINELOADER=$loader
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  export DISPLAY=:$n
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
fi
w() { "$loader" "$@" 2>/dev/null | tr -d '\r'; }
# How long Pindeck may take to show its window, and to poll after Go: longer under emulation
# (scripts/vm32), where Wine starts a program in tens of seconds.
wait_window=30 ready=0.5 settle=1.5
[ -n "${VM32:-}" ] && wait_window=300 ready=10 settle=8

# A fresh prefix; with "driver", a card driver already in the system folder.
fresh_prefix() {
  export WINEPREFIX=$work/prefix
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  if [ "$arch" = win32 ] && [ -n "${PINDECK_WINE32_PRISTINE:-}" ]; then
    # A prefix made before in this run, copied: making one takes minutes under emulation.
    cp -a "$PINDECK_WINE32_PRISTINE" "$WINEPREFIX"
  else
    "$loader" wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  sys=$WINEPREFIX/drive_c/windows/system32
  [ "$bits" = 32 ] && [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && sys=$WINEPREFIX/drive_c/windows/syswow64
  [ "${1:-}" = driver ] && cp "$(dirname "$installer")/win$bits/bin/Velodrv.dll" "$sys/Velodrv.dll"
  programs=$WINEPREFIX/drive_c/Program\ Files
  [ "$arch" = win64 ] && [ "$bits" = 32 ] && programs=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)
  dir=$programs/Norvane/Pindeck
  menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Pindeck
  return 0
}

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pindeck'
entry() { w reg query "$uninstall_key" /v "$1" | awk -v k="$1" '$1 == k { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

install_silently() {
  "$loader" "$installer" /S >/dev/null 2>&1 || fail "the silent install failed"
  wineserver -w
  for f in pindeck.exe settings.exe linectl.exe uninstall.exe; do [ -f "$dir/$f" ] || fail "not installed: $f"; done
  for l in "Isolated Pindeck" "Tarvel-8A Settings" "Uninstall Pindeck"; do
    [ -f "$menu/$l.lnk" ] || fail "no Start-menu shortcut \"$l\""
  done
  [ "$(entry DisplayName)" = "Pindeck 1.0 ($bits-bit)" ] || fail "uninstall entry: DisplayName '$(entry DisplayName)'"
  [ "$(entry Publisher)" = Norvane ] || fail "uninstall entry: no publisher"
  [ "$(entry DisplayVersion)" = 1.0 ] || fail "uninstall entry: no version"
  local size
  size=$(($(entry EstimatedSize)))
  [ "$size" -gt 500 ] || fail "uninstall entry: size $size KB"
}

# The program a shortcut starts, as a Unix path.
shortcut_target() {
  local target
  target=$(python3 -c 'import re, sys; print(re.findall(rb"[A-Za-z]:\\[^\x00]*?\.exe", open(sys.argv[1], "rb").read())[0].decode())' "$1")
  w winepath -u "$target"
}

# Starts Pindeck, chooses the second card with the keyboard, presses Go; prints the read counts.
drive_pindeck() {
  local exe=$1 sim=$2 id pid
  "$loader" "$exe" >/dev/null 2>&1 &
  pid=$!
  id=$(timeout "$wait_window" xdotool search --sync --onlyvisible --name '^Isolated Pindeck$' | head -1) ||
    fail "no Pindeck window in $wait_window s"
  sleep "$ready"
  xdotool windowfocus --sync "$id"
  # The focus starts on Go: back to the list, the next card, on to Go, press it.
  xdotool key --delay 150 shift+Tab Down Tab space
  sleep "$settle"
  w "$sim" list
  kill "$pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}

uninstall_silently() {
  "$loader" "$dir/uninstall.exe" /S >/dev/null 2>&1 || fail "the silent uninstall failed"
  wineserver -w
  [ ! -e "$dir" ] || fail "left behind: $(ls "$dir")"
  [ ! -e "$menu" ] || fail "Start-menu folder left behind"
  [ -z "$(w reg query "$uninstall_key" 2>/dev/null | grep -i displayname)" ] || fail "the uninstall entry is left behind"
}

export VELODRV_SIM_STATE='Z:'${work//\//\\}'\sim.state'

step "no driver in the system folder: silent install with the simulated driver"
fresh_prefix
install_silently
[ -f "$dir/Velodrv.dll" ] && [ -f "$dir/velodrv-sim.exe" ] || fail "the simulated driver was not selected"
exe=$(shortcut_target "$menu/Isolated Pindeck.lnk")
[ "$(readlink -f "$exe")" = "$(readlink -f "$dir/pindeck.exe")" ] || fail "the shortcut starts '$exe'"
w "$dir/velodrv-sim.exe" reset >/dev/null
listed=$(drive_pindeck "$exe" "$dir/velodrv-sim.exe")
echo "$listed" | grep -q '^0 .*reads=0$' && echo "$listed" | grep -Eq '^1 .*reads=[1-9][0-9]+$' ||
  fail "Pindeck did not poll the second card it listed: $listed"
step "silent uninstall"
uninstall_silently

# Under emulation each Wine process takes tens of seconds: the machine of scripts/vm32 runs the
# first case alone; the second is the 64-bit installer's and a native 32-bit run's.
if [ -n "${VM32:-}" ]; then
  echo "the $bits-bit installer installs, runs and uninstalls cleanly (without a driver in the system folder)"
  exit 0
fi

step "a driver in the system folder: the simulated one is left out"
fresh_prefix driver
install_silently
[ ! -e "$dir/Velodrv.dll" ] || fail "the simulated driver was installed beside the programs over the system's"
sim=$work/velodrv-sim.exe
cp "$(dirname "$installer")/win$bits/bin/velodrv-sim.exe" "$sim"
w "$sim" reset >/dev/null
listed=$(drive_pindeck "$(shortcut_target "$menu/Isolated Pindeck.lnk")" "$sim")
echo "$listed" | grep -Eq '^1 .*reads=[1-9][0-9]+$' || fail "Pindeck did not use the system folder's driver: $listed"
uninstall_silently
[ -f "$sys/Velodrv.dll" ] || fail "the uninstaller removed the system's driver"
echo "the $bits-bit installer installs, runs and uninstalls cleanly"
