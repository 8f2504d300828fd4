# The installed velodrv-gpio in velodrv-sim's place: apt-get swaps the drivers both ways with the
# programs left installed, its files, their modes and its users, its unit as systemd reads it,
# its configuration and examples as velodrvd checks them, and velodrvd serving the installed
# library as its unit runs it. Sourced by tests/packaging/package_test.sh (fail, step, work, gpio_deb,
# sim_deb and mqtt_deb come from there) while the other four packages are installed.

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
driver_lib=/usr/lib/$multiarch/velodrv/libvelodrv.so
pkg_status() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }
# The md5 of a file as a package ships it.
shipped_md5() { dpkg-deb --fsys-tarfile "$1" | tar -xO ".$2" | md5sum | cut -d' ' -f1; }
mode_of() { stat -c '%a %U %G' "$1"; }
in_group() { id -nG "$1" | tr ' ' '\n' | grep -qx "$2"; }

# A node where a chip's would be, made as the kernel makes them (root's, 0600), to see the
# package give the chips to the owner and back. It is /dev/null's device, never a chip: what
# opens it finds no chip there.
stand_in=""
for n in $(seq 200 254); do [ -e "/dev/gpiochip$n" ] || { stand_in=/dev/gpiochip$n; break; }; done
[ -n "$stand_in" ] || fail "no free gpiochip name for the stand-in node"
mknod -m 0600 "$stand_in" c 1 3
trap 'rm -f "$stand_in"; cleanup' EXIT

step "apt-get install velodrv-gpio in place of velodrv-sim"
# A group left by an earlier run on this machine already has the bridge's user (its package put
# it there): velodrv-gpio's own part is seen only without it.
if getent group velodrv >/dev/null && in_group velodrv-mqtt velodrv; then gpasswd -d velodrv-mqtt velodrv >/dev/null; fi
apt-get install -y -qq "$gpio_deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install velodrv-gpio failed"; }
[ "$(pkg_status velodrv-gpio)" = installed ] || fail "velodrv-gpio is $(pkg_status velodrv-gpio), not installed"
[ "$(pkg_status velodrv-sim)" = not-installed ] || fail "velodrv-sim is still $(pkg_status velodrv-sim) beside velodrv-gpio"
for p in pindeck python3-velodrv velodrv-mqtt; do
  [ "$(pkg_status $p)" = installed ] || fail "$p is $(pkg_status $p) after the driver was swapped"
done
[ ! -e /usr/bin/velodrv-sim ] || fail "velodrv-sim's tool is left beside the GPIO driver"
[ "$(dpkg -S "$driver_lib" | cut -d: -f1)" = velodrv-gpio ] || fail "$driver_lib is not velodrv-gpio's: $(dpkg -S "$driver_lib")"
[ "$(md5sum <"$driver_lib" | cut -d' ' -f1)" = "$(shipped_md5 "$gpio_deb" "$driver_lib")" ] ||
  fail "$driver_lib is not the GPIO driver library"
depends=$(dpkg-query -W -f='${Depends}' velodrv-gpio)
[[ "$depends" == *libtomlplusplus3* ]] || fail "velodrv-gpio does not depend on libtomlplusplus3: $depends"
[ "$(dpkg-query -W -f='${Provides}' velodrv-gpio)" = velodrv-driver ] || fail "velodrv-gpio does not provide velodrv-driver"

for f in "755 root root /usr/sbin/velodrvd" "644 root root $driver_lib" \
         "644 root root /lib/systemd/system/velodrvd.service" "644 root root /lib/udev/rules.d/60-velodrvd.rules" \
         "755 root root /etc/velodrv" "644 root root /etc/velodrv/cards.toml" \
         "644 root root /usr/share/doc/velodrv-gpio/examples/cards.toml" \
         "644 root root /usr/share/man/man8/velodrvd.8.gz" "644 root root /usr/share/man/man5/cards.toml.5.gz"; do
  path=${f#* * * }
  [ -e "$path" ] || fail "not installed: $path"
  [ "$(mode_of "$path")" = "${f% "$path"}" ] || fail "$path is $(mode_of "$path"), not ${f% "$path"}"
done
dpkg-query -W -f='${Conffiles}\n' velodrv-gpio | grep -q '^ /etc/velodrv/cards.toml ' ||
  fail "/etc/velodrv/cards.toml is not a conffile"
writable=$(dpkg -L velodrv-gpio | while read -r f; do [ -e "$f" ] && [ -n "$(find "$f" -maxdepth 0 ! -type l -perm -o+w)" ] && echo "$f"; done || true)
[ -z "$writable" ] || fail "others may write: $writable"

getent group velodrv >/dev/null || fail "the group velodrv was not made"
IFS=: read -r _ _ owner_uid owner_gid _ owner_home owner_shell < <(getent passwd velodrvd) || fail "the user velodrvd was not made"
[ "$owner_gid" = "$(getent group velodrv | cut -d: -f3)" ] || fail "velodrvd's primary group is $owner_gid, not velodrv"
[ "$owner_uid" -lt 1000 ] && [ "$owner_home" = /nonexistent ] && [ "$owner_shell" = /usr/sbin/nologin ] ||
  fail "velodrvd is no system user (uid $owner_uid, home $owner_home, shell $owner_shell)"
in_group velodrv-mqtt velodrv || fail "the bridge's user velodrv-mqtt was not put in group velodrv"
[ "$(mode_of "$stand_in")" = "600 velodrvd root" ] || fail "a chip's node present at install is $(mode_of "$stand_in"), not 600 velodrvd root"

step "velodrv-gpio's unit, rule and configuration"
rule=$(grep -v '^#' /lib/udev/rules.d/60-velodrvd.rules | grep .)
[ "$(wc -l <<<"$rule")" = 1 ] || fail "the udev rule is not one rule: $rule"
for key in 'SUBSYSTEM=="gpio"' 'KERNEL=="gpiochip\*"' 'OWNER="velodrvd"' 'MODE="0600"' 'TAG+="systemd"' \
           'ENV{SYSTEMD_WANTS}+="velodrvd.service"'; do
  grep -Eq "(^|, *)$(sed 's/[]{}+[]/\\&/g' <<<"$key")(,|$)" <<<"$rule" || fail "the udev rule lacks $key: $rule"
done
# udevadm verify (systemd 254 and later) reads the rule as udev does.
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify /lib/udev/rules.d/60-velodrvd.rules || fail "udevadm verify does not accept the rule"
fi
if command -v systemd-analyze >/dev/null; then
  # It opens the Documentation= pages with man, which a machine may lack.
  systemd-analyze verify /lib/systemd/system/velodrvd.service >"$work/verify.log" 2>&1 || true
  command -v man >/dev/null || sed -i "/Command 'man [a-z.]*([58])' failed/d" "$work/verify.log"
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd does not accept velodrvd.service as it is"; }
  # The sandbox as systemd rates it (0 to 10, lower is tighter): the unit's own limits, not the
  # defaults of a service.
  if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
    systemd-analyze security --offline=yes --threshold=20 /lib/systemd/system/velodrvd.service >"$work/security.log" 2>&1 ||
      { cat "$work/security.log"; fail "velodrvd.service's exposure is over 2.0"; }
  fi
fi
unit_value() { sed -n "s/^$1=//p" /lib/systemd/system/velodrvd.service; }
[ "$(unit_value Type)" = notify ] && [ "$(unit_value User)" = velodrvd ] && [ "$(unit_value Group)" = velodrv ] &&
  [ "$(unit_value RuntimeDirectory)" = velodrv ] && [ "$(unit_value RuntimeDirectoryMode)" = 0750 ] &&
  [ "$(unit_value DevicePolicy)" = closed ] && [ "$(unit_value DeviceAllow)" = "char-gpiochip rw" ] &&
  [ "$(unit_value RestrictAddressFamilies)" = AF_UNIX ] && [ "$(unit_value PrivateNetwork)" = yes ] ||
  fail "velodrvd.service is not the sandboxed notify service as velodrvd of group velodrv"
[ -z "$(unit_value PrivateDevices)" ] || fail "velodrvd.service sets PrivateDevices=, which hides the chips"

# What --check says: configuration faults first, one line each, then the chips. A file is
# faultless when nothing comes before the chips; its cards are then only missing their chips
# here or found.
check_file() {
  local file=$1 cards=$2 rc=0
  /usr/sbin/velodrvd --check --config "$file" >"$work/check.log" 2>&1 || rc=$?
  head -1 "$work/check.log" | grep -q '^chips in /dev:' || { cat "$work/check.log"; fail "velodrvd --check finds faults in $file"; }
  [ "$(grep -Ec "^$file:[0-9]+: card [0-9]+: |^card [0-9]+ \"" "$work/check.log")" = "$cards" ] ||
    { cat "$work/check.log"; fail "velodrvd --check does not account for the $cards card(s) of $file"; }
  if [ $rc != 0 ]; then
    [ $rc = 1 ] && ! grep -E "^$file:[0-9]+: card [0-9]+: " "$work/check.log" | grep -Ev ': (no chip labelled|no chip has the lines) ' ||
      { cat "$work/check.log"; fail "velodrvd --check fails $file (status $rc) for more than chips that are not here"; }
  fi
}
/usr/sbin/velodrvd --check --config /etc/velodrv/cards.toml >"$work/check.log" 2>&1 ||
  { cat "$work/check.log"; fail "velodrvd --check does not pass the shipped configuration"; }
check_file /etc/velodrv/cards.toml 0
grep -qx '/etc/velodrv/cards.toml: no card is configured' "$work/check.log" || fail "the shipped configuration configures a card"
examples=/usr/share/doc/velodrv-gpio/examples
check_file "$examples/cards.toml" 4
# The commented alternative in the examples, as a reader would uncomment it.
awk '/^# \[cards\.0\]$/ { on = 1 } on && /^$/ { exit } on { sub(/^# ?/, ""); print }' "$examples/cards.toml" >"$work/by-names.toml"
grep -q '^lines = \["' "$work/by-names.toml" || fail "the examples have no card by line names to uncomment"
check_file "$work/by-names.toml" 1
# ... and a check that can fail: a misspelt key is a fault reported before the chips.
sed 's/^active_low = true/active_lo = true/' "$examples/cards.toml" >"$work/misspelt.toml"
! /usr/sbin/velodrvd --check --config "$work/misspelt.toml" >"$work/check.log" 2>&1 &&
  head -1 "$work/check.log" | grep -q "^$work/misspelt.toml:[0-9]*: card 0, line 4: unknown setting 'active_lo'" ||
  { cat "$work/check.log"; fail "velodrvd --check does not report a misspelt key"; }

step "velodrvd serving the installed library"
# Through the driver library the programs load: a user of group velodrv reaches the owner (and
# it has no card), one outside it does not reach the socket at all.
list_as() {
  local who=$1 group=$2; shift 2
  setpriv --reuid="$who" --regid="$group" --init-groups env -u VELODRV_SIM_STATE "$@" /usr/bin/linectl list 2>&1 || true
}
served() {
  local socket=$1 said
  for who in root velodrv-mqtt; do
    said=$(list_as "$who" "$(id -gn "$who")" env "VELODRV_SOCKET=$socket")
    [ "$said" = "linectl: no card found" ] || fail "as $who, linectl through the GPIO driver says: $said"
  done
  said=$(list_as nobody nogroup env "VELODRV_SOCKET=$socket")
  [[ "$said" == *"cannot reach the line owner at $socket: Permission denied"* ]] ||
    fail "a user outside group velodrv was not kept from the socket: $said"
}
if [ -d /run/systemd/system ]; then
  systemctl is-active --quiet velodrvd.service || { journalctl -u velodrvd --no-pager | tail -20; fail "velodrvd.service was not started"; }
  [ "$(ps -o user= -p "$(systemctl show -P MainPID velodrvd.service)")" = velodrvd ] || fail "velodrvd does not run as velodrvd"
  [ "$(mode_of /run/velodrv)" = "750 velodrvd velodrv" ] || fail "/run/velodrv is $(mode_of /run/velodrv), not 750 velodrvd velodrv"
  [ "$(mode_of /run/velodrv/socket)" = "660 velodrvd velodrv" ] || fail "the socket is $(mode_of /run/velodrv/socket), not 660 velodrvd velodrv"
  served /run/velodrv/socket
else
  echo "[package_test] no systemd on this machine (PID 1 is $(ps -p 1 -o comm=)): velodrvd is run directly, as its unit runs it"
  runtime=$work/velodrv && mkdir -m 0750 "$runtime" && chown velodrvd:velodrv "$runtime" && chmod o+x "$work"
  # systemd's end of Type=notify: the owner must say READY=1 once serving, STOPPING=1 when told to stop.
  /usr/bin/python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chown(sys.argv[1], int(sys.argv[2]), -1)
open(sys.argv[1] + ".bound", "w").close()
s.settimeout(60)
while True:
    said = s.recv(4096).decode()
    print(said, flush=True)
    if "STOPPING=1" in said:
        break
' "$work/notify" "$owner_uid" >"$work/notify.log" 2>&1 &
  notify_pid=$!
  for _ in $(seq 200); do [ -e "$work/notify.bound" ] && break; sleep 0.05; done
  [ -e "$work/notify.bound" ] || fail "the test's notify socket was not made"
  exec_start=$(unit_value ExecStart | sed "s|/run/velodrv/socket|$runtime/socket|")
  # shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
  setpriv --reuid=velodrvd --regid=velodrv --init-groups env -i NOTIFY_SOCKET="$work/notify" $exec_start \
    >"$work/velodrvd.log" 2>&1 &
  owner_pid=$!
  for _ in $(seq 200); do grep -q 'READY=1' "$work/notify.log" && break; sleep 0.05; done
  grep -q 'READY=1' "$work/notify.log" || fail "velodrvd did not tell systemd READY=1: $(cat "$work/velodrvd.log")"
  [ "$(mode_of "$runtime/socket")" = "660 velodrvd velodrv" ] || fail "the socket is $(mode_of "$runtime/socket"), not 660 velodrvd velodrv"
  served "$runtime/socket"
  kill -TERM "$owner_pid"
  wait "$owner_pid" || fail "velodrvd's clean stop exited $?: $(cat "$work/velodrvd.log")"
  wait "$notify_pid" || fail "velodrvd did not tell systemd STOPPING=1: $(cat "$work/notify.log")"
  [ ! -e "$runtime/socket" ] || fail "velodrvd left its socket behind"
fi

step "the bridge's user joins group velodrv whichever package comes second"
gpasswd -d velodrv-mqtt velodrv >/dev/null
! in_group velodrv-mqtt velodrv || fail "velodrv-mqtt could not be taken out of group velodrv"
apt-get install --reinstall -y -qq "$mqtt_deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get reinstall velodrv-mqtt failed"; }
in_group velodrv-mqtt velodrv || fail "velodrv-mqtt's package did not put its user in group velodrv"
apt-get install --reinstall -y -qq "$gpio_deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get reinstall velodrv-gpio failed"; }
[ "$(getent group velodrv | cut -d: -f4)" = velodrv-mqtt ] || fail "group velodrv's members are $(getent group velodrv | cut -d: -f4) after a reinstall"

step "apt-get install velodrv-sim back in place of velodrv-gpio"
apt-get install -y -qq "$sim_deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install velodrv-sim failed"; }
[ "$(pkg_status velodrv-sim)" = installed ] || fail "velodrv-sim is $(pkg_status velodrv-sim), not installed"
# Removed, its configuration kept until purged.
[ "$(pkg_status velodrv-gpio)" = config-files ] || fail "velodrv-gpio is $(pkg_status velodrv-gpio) beside velodrv-sim"
[ "$(pkg_status pindeck)" = installed ] || fail "pindeck is $(pkg_status pindeck) after the driver was swapped back"
[ "$(md5sum <"$driver_lib" | cut -d' ' -f1)" = "$(shipped_md5 "$sim_deb" "$driver_lib")" ] ||
  fail "$driver_lib is not the simulated driver library again"
for f in /usr/sbin/velodrvd /lib/systemd/system/velodrvd.service /lib/udev/rules.d/60-velodrvd.rules; do
  [ ! -e "$f" ] || fail "left behind by the removed velodrv-gpio: $f"
done
[ "$(mode_of "$stand_in")" = "600 root root" ] || fail "a chip's node is $(mode_of "$stand_in") after velodrv-gpio went, not 600 root root"
if [ -d /run/systemd/system ]; then
  ! systemctl is-active --quiet velodrvd.service || fail "velodrvd still runs after velodrv-gpio went"
fi
[ "$(linectl list)" = "$(printf 'Simulated Tarvel-8A #0[0C60] @0\nSimulated Tarvel-8A #1[0C61] @1')" ] ||
  fail "linectl does not list the simulated cards after velodrv-sim came back"
rm -f "$stand_in"
trap cleanup EXIT
