# The Debian packages, made with dpkg-deb from a staged install. Sourced by scripts/package,
# which sets PINDECK_ROOT, out, version, debian_revision and collects the paths in made.

deb_maintainer="Pindeck developers <pindeck@norvane.example>"

# Writes DEBIAN/control for one package tree. Depends may be empty; the architecture is this
# machine's and the section electronics unless given.
deb_control() {
  local tree=$1 name=$2 depends=$3 extra=$4 description=$5 arch=${6:-$(dpkg --print-architecture)} section=${7:-electronics}
  local size
  size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
  {
    echo "Package: $name"
    echo "Version: $version-$debian_revision"
    echo "Architecture: $arch"
    echo "Maintainer: $deb_maintainer"
    echo "Installed-Size: $size"
    [ -n "$depends" ] && echo "Depends: $depends"
    [ -n "$extra" ] && printf '%s\n' "$extra"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Homepage: https://norvane.example/pindeck"
    printf '%s\n' "$description"
  } >"$tree/DEBIAN/control"
}

# The files every Debian package carries: copyright and changelog, compressed man pages, sums.
deb_finish_tree() {
  local tree=$1 name=$2
  local doc=$tree/usr/share/doc/$name
  mkdir -p "$doc" "$tree/DEBIAN"
  cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Pindeck
Upstream-Contact: $deb_maintainer

Files: *
Copyright: 2026 Norvane
License: proprietary
 Distributed with the Norvane isolated digital I/O cards. All rights reserved.
EOF
  {
    echo "$name ($version-$debian_revision) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $deb_maintainer  Mon, 14 Dec 2026 12:00:00 +0000"
  } | gzip -9n >"$doc/changelog.Debian.gz"
  find "$tree/usr/share/man" -name '*.[0-9]' -exec gzip -9n {} + 2>/dev/null || true
  find "$tree" -type d -exec chmod 0755 {} +
  find "$tree/usr" -type f -exec chmod 0644 {} +
  [ -d "$tree/usr/bin" ] && chmod 0755 "$tree"/usr/bin/*
  [ -d "$tree/usr/sbin" ] && chmod 0755 "$tree"/usr/sbin/*
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
  chmod 0644 "$tree/DEBIAN/md5sums"
}

# Moves one staged path (relative to the stage) into a package tree.
deb_take() {
  local stage=$1 tree=$2 path=$3
  mkdir -p "$tree/$(dirname "$path")"
  mv "$stage/$path" "$tree/$path"
}

package_debs() {
  local arch multiarch build stage trees driverdir
  arch=$(dpkg --print-architecture)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  # The driver's folder: the programs find it relative to themselves ($ORIGIN/../lib/...), and
  # a card maker's driver package puts its libvelodrv.so there too.
  driverdir=/usr/lib/$multiarch/velodrv
  build=$out/linux
  stage=$out/stage
  trees=$out/trees
  rm -rf "$stage" "$trees"
  # Debian's hardening flags, as a package built by its tools would have them.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$PINDECK_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPINDECK_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DPINDECK_DRIVER_LIBDIR="${driverdir#/usr/}" \
      -DPINDECK_SYSTEMD_UNITDIR=/lib/systemd/system -DPINDECK_UDEV_RULESDIR=/lib/udev/rules.d >/dev/null
  cmake --build "$build" -j2 >/dev/null
  DESTDIR=$stage cmake --install "$build" --strip >/dev/null
  # As Debian's own tools strip: the compiler's notes go too.
  local elf
  for elf in "$stage"/usr/bin/* "$stage/usr/lib/$multiarch/velodrv/libvelodrv.so"; do
    strip --remove-section=.comment --remove-section=.note "$elf"
  done

  local sim=$trees/velodrv-sim prog=$trees/pindeck
  deb_take "$stage" "$sim" "usr/lib/$multiarch/velodrv/libvelodrv.so"
  deb_take "$stage" "$sim" usr/bin/velodrv-sim
  deb_take "$stage" "$sim" usr/share/man/man1/velodrv-sim.1
  # Everything else staged belongs to the programs.
  mkdir -p "$prog"
  cp -a "$stage/usr" "$prog/"
  rm -rf "$stage"
  find "$prog" -type d -empty -delete
  deb_finish_tree "$sim" velodrv-sim
  deb_finish_tree "$prog" pindeck

  # The programs' library dependencies, computed; the driver is the virtual package, which the
  # simulated library's package provides (its library is found in its own tree, not installed).
  local shlibs work
  work=$(mktemp -d)
  mkdir -p "$work/debian"
  printf 'Source: pindeck\n\nPackage: pindeck\nArchitecture: any\n' >"$work/debian/control"
  shlibs=$(cd "$work" && dpkg-shlibdeps -O --ignore-missing-info -l"$sim$driverdir" -xvelodrv-sim \
             "$prog"/usr/bin/pindeck "$prog"/usr/bin/tarvel-settings "$prog"/usr/bin/linectl 2>/dev/null |
             sed -n 's/^shlibs:Depends=//p')
  local simlibs
  simlibs=$(cd "$work" && dpkg-shlibdeps -O "$sim$driverdir/libvelodrv.so" "$sim"/usr/bin/velodrv-sim 2>/dev/null |
              sed -n 's/^shlibs:Depends=//p')
  rm -rf "$work"
  [ -n "$shlibs" ] && [ -n "$simlibs" ] || { echo "[package] dpkg-shlibdeps found no dependencies" >&2; return 1; }

  # The real package first, as Debian writes a dependency on a virtual package.
  # The fonts the windows' Windows faces map to; Wine's Tahoma is the one metric twin of its face.
  # Qt's Wayland platform, for a session that offers no XWayland.
  deb_control "$prog" pindeck "$shlibs, fonts-dejavu-core, fonts-liberation2, velodrv-sim | velodrv-driver" \
    "Recommends: fonts-wine, qt6-wayland" \
"Description: line control and board setup for the isolated 8-line digital I/O card
 Utilities that come with the Norvane isolated digital input/output card:
  - Isolated Pindeck (pindeck) lists the cards, then shows the eight lines of
    the chosen card as check boxes, read every 15 ms, and sets output lines
    and the direction of each group of four;
  - Tarvel-8A Settings (tarvel-settings) shows a photograph of the board with
    highlight circles that explain its jumpers, with a guided tour;
  - linectl reads, sets and watches the lines from the command line.
 They reach the card through its driver library: install the card maker's
 driver package, or velodrv-sim to try them without a card."
  deb_control "$sim" velodrv-sim "$simlibs" \
"Provides: velodrv-driver
Conflicts: velodrv-driver
Replaces: velodrv-driver" \
"Description: simulated driver for the isolated 8-line digital I/O card
 A stand-in for the card maker's driver library, with the same entry points,
 over simulated cards kept in a state file of the user's, so that Pindeck,
 Tarvel-8A Settings and linectl can be tried and tested without a card.
 .
 velodrv-sim sets up the simulated cards and plays the outside world: the
 levels on the lines, and faults of the driver. Remove this package before
 installing the card maker's driver, which provides the same library."

  local name deb
  for name in velodrv-sim pindeck; do
    deb=$out/${name}_$version-${debian_revision}_$arch.deb
    dpkg-deb --root-owner-group -Zxz --build "$trees/$name" "$deb" >/dev/null
    made+=("$deb")
  done
}

# velodrv-gpio: the GPIO driver library in the simulated one's place, velodrvd (the one owner of
# the lines, which the library forwards every call to) as a system service with its own user,
# the udev rule that gives it the chips, the configuration. Made from package_debs' build, whose
# default install leaves it out (CMake component gpio).
package_gpio() {
  local name=velodrv-gpio arch multiarch driverdir build=$out/linux tree
  arch=$(dpkg --print-architecture)
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  driverdir=/usr/lib/$multiarch/velodrv
  tree=$out/trees/$name
  rm -rf "$tree"
  DESTDIR=$tree cmake --install "$build" --component gpio --strip >/dev/null
  strip --remove-section=.comment --remove-section=.note "$tree/usr/sbin/velodrvd" "$tree$driverdir/libvelodrv.so"
  deb_finish_tree "$tree" "$name"
  chmod 0644 "$tree/lib/systemd/system/velodrvd.service" "$tree/lib/udev/rules.d/60-velodrvd.rules" \
    "$tree/etc/velodrv/cards.toml"
  (cd "$tree" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
  echo /etc/velodrv/cards.toml >"$tree/DEBIAN/conffiles"
  cat >"$tree/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
	# Members of velodrv may use the lines; the owner runs as a user of its own in that group.
	if ! getent group velodrv >/dev/null; then
		addgroup --system --quiet velodrv
	fi
	if ! getent passwd velodrvd >/dev/null; then
		adduser --system --quiet --ingroup velodrv --no-create-home --home /nonexistent velodrvd
	fi
	# The bridge reaches the cards through the owner; its package does the same when it comes
	# second.
	if getent passwd velodrv-mqtt >/dev/null && ! id -nG velodrv-mqtt | tr ' ' '\n' | grep -qx velodrv; then
		adduser --quiet velodrv-mqtt velodrv
	fi
	# The chips present now go to the owner as the rule gives them (udev, where it runs, applies
	# the rule itself to those that come later).
	for node in /dev/gpiochip*; do
		[ -c "$node" ] || continue
		chown velodrvd:root "$node"
		chmod 0600 "$node"
	done
	if [ -d /run/udev ] && command -v udevadm >/dev/null; then
		udevadm control --reload-rules >/dev/null 2>&1 || true
		udevadm trigger --subsystem-match=gpio --action=change >/dev/null 2>&1 || true
	fi
fi
if [ "$1" = configure ] || [ "$1" = abort-upgrade ] || [ "$1" = abort-deconfigure ] || [ "$1" = abort-remove ]; then
	deb-systemd-helper unmask velodrvd.service >/dev/null || true
	if deb-systemd-helper --quiet was-enabled velodrvd.service; then
		deb-systemd-helper enable velodrvd.service >/dev/null || true
	else
		deb-systemd-helper update-state velodrvd.service >/dev/null || true
	fi
	if [ -d /run/systemd/system ]; then
		systemctl --system daemon-reload >/dev/null || true
		deb-systemd-invoke restart velodrvd.service >/dev/null || true
		# A running bridge has the driver it started with, and the groups it had then.
		deb-systemd-invoke try-restart velodrv-mqtt.service >/dev/null 2>&1 || true
	fi
fi
SCRIPT
  cat >"$tree/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ] && [ "$1" = remove ]; then
	deb-systemd-invoke stop velodrvd.service >/dev/null || true
fi
SCRIPT
  cat >"$tree/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
	systemctl --system daemon-reload >/dev/null || true
fi
if [ "$1" = remove ]; then
	deb-systemd-helper mask velodrvd.service >/dev/null || true
	# Without the owner the chips are root's again, as the kernel makes them.
	for node in /dev/gpiochip*; do
		[ -c "$node" ] || continue
		[ "$(stat -c %U "$node")" = velodrvd ] || continue
		chown root:root "$node"
		chmod 0600 "$node"
	done
	if [ -d /run/udev ] && command -v udevadm >/dev/null; then
		udevadm control --reload-rules >/dev/null 2>&1 || true
	fi
fi
if [ "$1" = purge ]; then
	deb-systemd-helper purge velodrvd.service >/dev/null || true
	deb-systemd-helper unmask velodrvd.service >/dev/null || true
	rmdir /etc/velodrv 2>/dev/null || true
fi
SCRIPT
  chmod 0755 "$tree/DEBIAN/postinst" "$tree/DEBIAN/prerm" "$tree/DEBIAN/postrm"

  local work shlibs
  work=$(mktemp -d)
  mkdir -p "$work/debian"
  printf 'Source: pindeck\n\nPackage: %s\nArchitecture: any\n' "$name" >"$work/debian/control"
  shlibs=$(cd "$work" && dpkg-shlibdeps -O "$tree$driverdir/libvelodrv.so" "$tree/usr/sbin/velodrvd" 2>/dev/null |
             sed -n 's/^shlibs:Depends=//p')
  rm -rf "$work"
  [ -n "$shlibs" ] || { echo "[package] dpkg-shlibdeps found no dependencies of $name" >&2; return 1; }
  deb_control "$tree" "$name" "$shlibs, adduser" \
"Suggests: gpiod
Provides: velodrv-driver
Conflicts: velodrv-driver
Replaces: velodrv-driver" \
"Description: GPIO driver for the isolated 8-line digital I/O card
 The card's driver library, with the same entry points as the card maker's,
 over real lines: eight GPIO lines of the kernel's character devices (USB
 adapters such as the CP2112, industrial PCI cards, a single-board computer's
 header) make each card, as /etc/velodrv/cards.toml says. Pindeck, Tarvel-8A
 Settings, linectl, the Python module and the MQTT bridge use them unchanged.
 .
 velodrvd, a system service, is the lines' one owner: it holds each card's
 lines in its safe state from the start, takes them again when a chip is
 plugged back, and serves them to the members of the group velodrv through a
 Unix socket."
  local deb=$out/${name}_$version-${debian_revision}_$arch.deb
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
  made+=("$deb")
}
