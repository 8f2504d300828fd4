#!/usr/bin/env bash
# Screenshots of the 32-bit Windows programs under Wine: Pindeck after "Go", Settings with its
# instructions window, and the 32-bit installer's components page. Run by
# tests/windows/win32_guest.sh shots DIR, which gives the display and the prefix.
#   tests/windows/win32_shots.sh DIR
set -euo pipefail
PINDECK_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
bin=$PINDECK_ROOT/build-win32/bin
version=$(sed -n 's/^project(Pindeck VERSION \([0-9.]*\).*/\1/p' "$PINDECK_ROOT/CMakeLists.txt")
setup=$PINDECK_ROOT/build-packages/pindeck-$version-win32-setup.exe
fail() { echo "win32_shots: $*" >&2; exit 1; }
state=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$state"' EXIT
export VELODRV_SIM_STATE='Z:'${state//\//\\}'\sim.state'
wine() { "$WINELOADER" "$@"; }

# The window named so, once it has been painted.
window() {
  local id
  id=$(timeout 120 xdotool search --sync --onlyvisible --name "$1" | head -1) || fail "no window '$1'"
  sleep "${2:-3}"
  echo "$id"
}

wine "$bin/velodrv-sim.exe" reset >/dev/null 2>&1
wine "$bin/pindeck.exe" >/dev/null 2>&1 &
id=$(window '^Isolated Pindeck$')
xdotool windowfocus --sync "$id" key --delay 300 space
sleep 2
import -window "$id" "$out/windows-pindeck-32.png"
echo "saved $out/windows-pindeck-32.png"
wineserver -k >/dev/null 2>&1 || true

wine "$bin/settings.exe" >/dev/null 2>&1 &
window '^Instructions for Settings utility$' 4 >/dev/null
import -window root "$out/windows-settings-32.png"
echo "saved $out/windows-settings-32.png"
wineserver -k >/dev/null 2>&1 || true

if [ -f "$setup" ]; then
  wine "$setup" >/dev/null 2>&1 &
  id=$(window 'Pindeck' 3)
  xdotool windowfocus --sync "$id" key Return
  sleep 3
  import -window "$id" "$out/windows-installer-32-components.png"
  echo "saved $out/windows-installer-32-components.png"
  wineserver -k >/dev/null 2>&1 || true
else
  echo "win32_shots: no installer ($setup): run scripts/package first"
fi
