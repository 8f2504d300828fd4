#!/usr/bin/env bash
# The Debian packages as a user gets them: installed with apt-get (which pulls what they
# depend on), the installed programs run from /usr/bin on a virtual X server and looked at as a
# user would, the GPIO driver swapped in for the simulated one and back
# (tests/packaging/package_gpio_test.sh), then purged, leaving nothing of theirs behind. Runs as root on a
# throwaway machine (CI): it changes the system.
#   tests/packaging/package_test.sh DIR   (DIR holds pindeck_*.deb, velodrv-sim_*.deb, python3-velodrv_*.deb,
#                                          velodrv-mqtt_*.deb and velodrv-gpio_*.deb)
set -euo pipefail
dir=$(cd "$1" && pwd)
[ "$(id -u)" = 0 ] || { echo "package_test: run as root (it installs and removes packages)"; exit 2; }
prog_deb=$(ls "$dir"/pindeck_*.deb)
sim_deb=$(ls "$dir"/velodrv-sim_*.deb)
py_deb=$(ls "$dir"/python3-velodrv_*.deb)
mqtt_deb=$(ls "$dir"/velodrv-mqtt_*.deb)
gpio_deb=$(ls "$dir"/velodrv-gpio_*.deb)
fail() { echo "package_test: $*" >&2; exit 1; }
step() { echo "[package_test] $*"; }

work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  jobs -p | xargs -r kill 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Every path the packages ship, to check after purging.
shipped=$( (dpkg-deb -c "$prog_deb"; dpkg-deb -c "$sim_deb"; dpkg-deb -c "$py_deb"; dpkg-deb -c "$mqtt_deb"; dpkg-deb -c "$gpio_deb") | awk '{print substr($6, 2)}' | grep -v '/$' | sort -u)

step "lintian"
# Only the first-upload warning remains: these packages close no bug in Debian's tracker.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$prog_deb" "$sim_deb" "$py_deb" "$mqtt_deb" "$gpio_deb" 2>&1 |
  grep -v 'running with root privileges' || true
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$prog_deb" "$sim_deb" "$py_deb" "$mqtt_deb" "$gpio_deb" >/dev/null 2>&1 ||
  fail "lintian reports errors or warnings"

step "apt-get install the four packages"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$sim_deb" "$prog_deb" "$py_deb" "$mqtt_deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install failed"; }
for f in /usr/bin/pindeck /usr/bin/tarvel-settings /usr/bin/linectl /usr/bin/velodrv-sim \
         /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/velodrv/libvelodrv.so \
         /usr/share/applications/com.norvane.Pindeck.desktop /usr/share/applications/com.norvane.TarvelSettings.desktop \
         /usr/share/icons/hicolor/scalable/apps/pindeck.svg /usr/share/icons/hicolor/48x48/apps/tarvel-settings.png \
         /usr/share/metainfo/com.norvane.Pindeck.metainfo.xml; do
  [ -e "$f" ] || fail "not installed: $f"
done
for page in pindeck tarvel-settings linectl velodrv-sim velodrv-mqtt; do
  [ -n "$(find /usr/share/man/man1 -name "$page.1.gz")" ] || fail "no manual page for $page"
done
dpkg -s pindeck | grep -q '^Status: install ok installed' || fail "pindeck is not installed"
appstreamcli validate --no-net /usr/share/metainfo/com.norvane.*.metainfo.xml >/dev/null ||
  fail "appstreamcli does not accept the installed metadata"

export VELODRV_SIM_STATE=$work/sim.state
step "the installed tools"
velodrv-sim reset >/dev/null
[ "$(linectl list)" = "$(printf 'Simulated Tarvel-8A #0[0C60] @0\nSimulated Tarvel-8A #1[0C61] @1')" ] ||
  fail "the installed linectl does not list the simulated cards"
# The module as a script imports it: Debian's Python, from anywhere, finding the packaged library.
py_list=$(cd / && env -u VELODRV_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
  'import velodrv; print("\n".join(c.entry for c in velodrv.list_cards()))') || fail "the installed velodrv module does not import"
[ "$py_list" = "$(linectl list)" ] || fail "the installed velodrv module lists other cards than linectl: $py_list"
[ -n "$(find /usr/lib/python3/dist-packages/velodrv -name '*.pyc')" ] || fail "the velodrv module was not compiled at install"

step "the installed network bridge"
. "$(dirname "$0")/package_mqtt_test.sh"

step "the GPIO driver in the simulated one's place, and back"
. "$(dirname "$0")/package_gpio_test.sh"

step "the installed programs on a virtual X server"
for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
export DISPLAY=:$n QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

reads() { velodrv-sim list | awk -v c="$1" '$1 == c { for (i = 1; i <= NF; i++) if ($i ~ /^reads=/) { sub("reads=", "", $i); print $i } }'; }

# Pindeck: the list holds both cards; choosing the second with the keyboard and pressing Go
# polls that card and no other.
/usr/bin/pindeck 2>"$work/pindeck.err" &
pindeck=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^Isolated Pindeck$' | head -1) || fail "no Pindeck window"
xdotool mousemove --window "$win" 128 26 click 1
sleep 0.5
xdotool key Down Return
sleep 0.3
xdotool mousemove --window "$win" 296 26 click 1
sleep 1
[ "$(reads 0)" = 0 ] && [ "${r1:=$(reads 1)}" -gt 10 ] ||
  fail "Pindeck did not poll the second card it listed (reads: card 0 $(reads 0), card 1 $(reads 1))"
kill "$pindeck"; wait "$pindeck" 2>/dev/null || true

# Settings: its instructions window opens by itself.
/usr/bin/tarvel-settings 2>"$work/settings.err" &
settings=$!
timeout 20 xdotool search --sync --onlyvisible --name '^Instructions for Settings utility$' >/dev/null ||
  fail "Settings did not open its instructions window"
kill "$settings"; wait "$settings" 2>/dev/null || true

step "apt-get purge"
apt-get purge -y -qq velodrv-mqtt python3-velodrv pindeck velodrv-sim velodrv-gpio >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge failed"; }
for p in velodrv-mqtt python3-velodrv pindeck velodrv-sim velodrv-gpio; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p is still $status"
done
left=""
while read -r f; do [ -e "$f" ] || [ -L "$f" ] && left="$left $f"; done <<<"$shipped"
[ -z "$left" ] || fail "left behind after purge:$left"
[ ! -e "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/velodrv" ] || fail "the driver's folder is left behind"
[ ! -e /usr/share/doc/pindeck ] || fail "the documentation folder is left behind"
[ ! -e /usr/lib/python3/dist-packages/velodrv ] || fail "the velodrv module's folder (compiled files) is left behind"
[ ! -e /etc/velodrv-mqtt ] || fail "the bridge's configuration folder is left behind"
[ ! -e /etc/velodrv ] || fail "the GPIO driver's configuration folder is left behind"
echo "Debian packages install, run and purge cleanly"
