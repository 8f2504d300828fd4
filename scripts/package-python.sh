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
