# The installed velodrv-mqtt: its user, its configuration's rights, its unit as systemd reads
# it, and the service run as its unit runs it against a mosquitto of the test's own. Sourced by
# tests/package_test.sh (fail, step and work come from there).

getent passwd velodrv-mqtt >/dev/null || fail "the velodrv-mqtt system user was not made"
[ "$(stat -c '%a %U %G' /etc/velodrv-mqtt/velodrv-mqtt.toml)" = "640 root velodrv-mqtt" ] ||
  fail "the bridge's configuration is $(stat -c '%a %U %G' /etc/velodrv-mqtt/velodrv-mqtt.toml), not 640 root velodrv-mqtt"
/usr/bin/velodrv-mqtt --check --config /etc/velodrv-mqtt/velodrv-mqtt.toml >/dev/null ||
  fail "the installed example configuration does not pass its own check"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /lib/systemd/system/velodrv-mqtt.service 2>"$work/verify.log" ||
    { grep -v "man velodrv-mqtt" "$work/verify.log" | grep -q . && { cat "$work/verify.log"; fail "systemd does not accept the unit"; }; }
fi

mqtt_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" >"$work/mosquitto.conf"
chmod 0644 "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
mosquitto_pid=$!
for _ in $(seq 200); do mosquitto_pub -p "$mqtt_port" -t probe -n 2>/dev/null && break; sleep 0.05; done
# Beside the installed configuration, where the unit's sandbox lets the service read it (its
# /tmp is its own); taken away before the package is purged.
test_config=/etc/velodrv-mqtt/package-test.toml
sed -e "s/^host = .*/host = \"127.0.0.1\"\nport = $mqtt_port/" -e 's/^# node = .*/node = "pkgtest"/' \
  /etc/velodrv-mqtt/velodrv-mqtt.toml >"$test_config"
chgrp velodrv-mqtt "$test_config" && chmod 0640 "$test_config"
mosquitto_sub -p "$mqtt_port" -t velodrv/pkgtest/status -v >"$work/status.log" 2>&1 &
sub_pid=$!
if [ -d /run/systemd/system ]; then
  mkdir -p /run/systemd/system/velodrv-mqtt.service.d
  printf '[Service]\nExecStart=\nExecStart=/usr/bin/velodrv-mqtt --config %s\n' "$test_config" \
    >/run/systemd/system/velodrv-mqtt.service.d/test.conf
  systemctl daemon-reload
  systemctl restart velodrv-mqtt.service || { journalctl -u velodrv-mqtt --no-pager | tail -20; fail "the unit did not start"; }
  stop_bridge() { systemctl stop velodrv-mqtt.service; rm -rf /run/systemd/system/velodrv-mqtt.service.d; systemctl daemon-reload; }
else
  echo "[package_test] no systemd on this machine (PID 1 is $(ps -p 1 -o comm=)): the unit's command is run directly, as its user"
  runtime=$work/run && mkdir -m 0700 "$runtime" && chown velodrv-mqtt:velodrv-mqtt "$runtime" && chmod o+x "$work"
  # setpriv runs the command itself as the user (runuser would stand between it and the signal).
  setpriv --reuid=velodrv-mqtt --regid=velodrv-mqtt --init-groups env -u VELODRV_SIM_STATE XDG_RUNTIME_DIR="$runtime" /usr/bin/velodrv-mqtt --config "$test_config" \
    >"$work/bridge.log" 2>&1 &
  bridge_pid=$!
  stop_bridge() { kill -TERM "$bridge_pid"; wait "$bridge_pid" || fail "the bridge's clean stop exited $?: $(cat "$work/bridge.log")"; }
fi
for _ in $(seq 400); do grep -q 'velodrv/pkgtest/status online' "$work/status.log" && break; sleep 0.05; done
grep -q 'velodrv/pkgtest/status online' "$work/status.log" ||
  fail "the installed bridge did not come online: $(cat "$work/bridge.log" 2>/dev/null)"
[ "$(mosquitto_sub -p "$mqtt_port" -t velodrv/pkgtest/0/info -C 1 -W 10)" != "" ] || fail "the installed bridge published no card"
stop_bridge
for _ in $(seq 200); do grep -q 'velodrv/pkgtest/status offline' "$work/status.log" && break; sleep 0.05; done
grep -q 'velodrv/pkgtest/status offline' "$work/status.log" || fail "the installed bridge did not say offline when stopped"
rm -f "$test_config"
kill "$sub_pid" "$mosquitto_pid" 2>/dev/null || true
wait "$sub_pid" "$mosquitto_pid" 2>/dev/null || true
