# The Python package: a wheel (pure Python, any platform) and the Debian package python3-velodrv
# made from it. Sourced by scripts/package, which sets PINDECK_ROOT, out, version and
# debian_revision and collects the paths in made; deb_finish_tree comes from package-deb.sh.

package_python() {
  local work tree wheel name=python3-velodrv
  work=$(mktemp -d)
  # Built from a copy, so that the build leaves nothing in the source tree.
  cp -r "$PINDECK_ROOT/python" "$work/src"
  rm -rf "$work/src/tests" "$work/src/.mypy_cache"
  find "$work/src" -name __pycache__ -prune -exec rm -rf {} +
  /usr/bin/python3 -m build --wheel --no-isolation --outdir "$work/dist" "$work/src" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; rm -rf "$work"; return 1; }
  wheel=$(ls "$work"/dist/velodrv-*-py3-none-any.whl)
  cp "$wheel" "$out/"
  made+=("$out/$(basename "$wheel")")

  # As Debian installs a Python module: its files under dist-packages, compiled at install and
  # cleaned before removal by the system's own tools.
  tree=$out/trees/$name
  rm -rf "$tree"
  mkdir -p "$tree/usr/lib/python3/dist-packages" "$tree/DEBIAN"
  (cd "$tree/usr/lib/python3/dist-packages" && /usr/bin/python3 -m zipfile -e "$wheel" . &&
     rm -f velodrv-*.dist-info/RECORD && find . -name '__pycache__' -prune -exec rm -rf {} +)
  local doc=$tree/usr/share/doc/$name
  mkdir -p "$doc/examples"
  cp "$PINDECK_ROOT"/examples/python/*.py "$doc/examples/"
  deb_finish_tree "$tree" "$name"
  cat >"$tree/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if command -v py3compile >/dev/null 2>&1; then
	py3compile -p python3-velodrv
fi
SCRIPT
  cat >"$tree/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-velodrv
else
	dpkg -L python3-velodrv | sed -En -e '/^(.*)\/(.+)\.py$/s,,rm "\1/__pycache__/\2".*,e'
	find /usr/lib/python3/dist-packages/ -type d -name __pycache__ -empty -print0 | xargs --null --no-run-if-empty rmdir
fi
SCRIPT
  chmod 0755 "$tree/DEBIAN/postinst" "$tree/DEBIAN/prerm"
  deb_control "$tree" "$name" "python3:any, velodrv-sim | velodrv-driver" "" \
"Description: isolated 8-line digital I/O card from Python
 A Python 3 module over the card's driver library, for scripts that drive
 test rigs: list the cards as Pindeck and linectl list them, read and write
 the line register and single lines, set the direction of each group of four
 lines, and watch the lines change, read every 15 ms.
 .
 It needs the card maker's driver package, or velodrv-sim to try it without a
 card." all python
  local deb=$out/${name}_$version-${debian_revision}_all.deb
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
  made+=("$deb")
  rm -rf "$work"
}

# velodrv-mqtt: the network bridge as a system service. Its code is the velodrv.mqtt module in
# python3-velodrv; this package adds the command, the systemd unit, the configuration in /etc,
# the service's own system user, and the broker examples.
package_mqtt() {
  local name=velodrv-mqtt tree
  tree=$out/trees/$name
  rm -rf "$tree"
  mkdir -p "$tree/usr/bin" "$tree/lib/systemd/system" "$tree/etc/velodrv-mqtt" "$tree/usr/share/man/man1" \
    "$tree/usr/share/doc/$name/examples" "$tree/DEBIAN"
  printf '#!/usr/bin/python3\nimport sys\n\nfrom velodrv.mqtt.service import main\n\nsys.exit(main())\n' \
    >"$tree/usr/bin/velodrv-mqtt"
  cp "$PINDECK_ROOT/dist/mqtt/velodrv-mqtt.service" "$tree/lib/systemd/system/"
  cp "$PINDECK_ROOT/dist/mqtt/velodrv-mqtt.toml" "$tree/etc/velodrv-mqtt/"
  cp "$PINDECK_ROOT/dist/mqtt/mosquitto-acl.example" "$PINDECK_ROOT/dist/mqtt/mosquitto-bridge.conf.example" \
    "$tree/usr/share/doc/$name/examples/"
  cp "$PINDECK_ROOT/dist/man/velodrv-mqtt.1" "$tree/usr/share/man/man1/"
  deb_finish_tree "$tree" "$name"
  chmod 0644 "$tree/lib/systemd/system/velodrv-mqtt.service"
  # Unpacked root:root 0640, so that the configuration (which may come to hold a password) is
  # never readable by others, not even before the postinst gives it the service's group.
  chmod 0640 "$tree/etc/velodrv-mqtt/velodrv-mqtt.toml"
  mkdir -p "$tree/usr/share/lintian/overrides"
  echo "$name: non-standard-file-perm 0640 != 0644 [etc/velodrv-mqtt/velodrv-mqtt.toml]" \
    >"$tree/usr/share/lintian/overrides/$name"
  chmod 0644 "$tree/usr/share/lintian/overrides/$name"
  (cd "$tree" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
  echo /etc/velodrv-mqtt/velodrv-mqtt.toml >"$tree/DEBIAN/conffiles"
  cat >"$tree/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
	if ! getent passwd velodrv-mqtt >/dev/null; then
		adduser --system --group --quiet --no-create-home --home /nonexistent velodrv-mqtt
	fi
	# The service reads its configuration through its group; a password added later stays
	# out of other users' reach.
	chgrp velodrv-mqtt /etc/velodrv-mqtt/velodrv-mqtt.toml
	chmod 0640 /etc/velodrv-mqtt/velodrv-mqtt.toml
	# With the GPIO driver (velodrv-gpio, which makes the group) the cards are reached through
	# its owner, whose socket is the group velodrv's; that package does the same when it comes
	# second.
	if getent group velodrv >/dev/null && ! id -nG velodrv-mqtt | tr ' ' '\n' | grep -qx velodrv; then
		adduser --quiet velodrv-mqtt velodrv
	fi
fi
if [ "$1" = configure ] || [ "$1" = abort-upgrade ] || [ "$1" = abort-deconfigure ] || [ "$1" = abort-remove ]; then
	deb-systemd-helper unmask velodrv-mqtt.service >/dev/null || true
	if deb-systemd-helper --quiet was-enabled velodrv-mqtt.service; then
		deb-systemd-helper enable velodrv-mqtt.service >/dev/null || true
	else
		deb-systemd-helper update-state velodrv-mqtt.service >/dev/null || true
	fi
	if [ -d /run/systemd/system ]; then
		systemctl --system daemon-reload >/dev/null || true
		deb-systemd-invoke restart velodrv-mqtt.service >/dev/null || true
	fi
fi
SCRIPT
  cat >"$tree/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ] && [ "$1" = remove ]; then
	deb-systemd-invoke stop velodrv-mqtt.service >/dev/null || true
fi
SCRIPT
  cat >"$tree/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
	systemctl --system daemon-reload >/dev/null || true
fi
if [ "$1" = remove ]; then
	deb-systemd-helper mask velodrv-mqtt.service >/dev/null || true
fi
if [ "$1" = purge ]; then
	deb-systemd-helper purge velodrv-mqtt.service >/dev/null || true
	deb-systemd-helper unmask velodrv-mqtt.service >/dev/null || true
	rmdir /etc/velodrv-mqtt 2>/dev/null || true
fi
SCRIPT
  chmod 0755 "$tree/DEBIAN/postinst" "$tree/DEBIAN/prerm" "$tree/DEBIAN/postrm"
  deb_control "$tree" "$name" "python3:any (>= 3.11), python3-velodrv (= $version-$debian_revision), python3-paho-mqtt, adduser" \
    "Recommends: mosquitto-clients" \
"Description: digital I/O cards on an MQTT broker
 A service that owns the cards of one machine: it polls every card's lines
 every 15 ms, publishes each change on an MQTT broker (retained states, one
 topic per line, Home Assistant discovery), and carries out commands for the
 cards its configuration opens to them, answering each with the register read
 back after the write. TLS, passwords and MQTT 5 or 3.1.1; reconnects for
 ever, and can drive a card's outputs low when the broker is gone." all net
  local deb=$out/${name}_$version-${debian_revision}_all.deb
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
  made+=("$deb")
}
