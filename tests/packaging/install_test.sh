#!/usr/bin/env bash
# Installs into a fresh prefix and checks that the installed programs find the driver
# library beside them and run.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/pindeck bin/tarvel-settings bin/linectl bin/velodrv-sim lib/libvelodrv.so \
         share/man/man1/linectl.1 share/man/man1/pindeck.1 share/man/man1/tarvel-settings.1 share/man/man1/velodrv-sim.1 \
         share/applications/com.norvane.Pindeck.desktop share/applications/com.norvane.TarvelSettings.desktop \
         share/metainfo/com.norvane.Pindeck.metainfo.xml share/icons/hicolor/scalable/apps/pindeck.svg \
         share/icons/hicolor/256x256/apps/tarvel-settings.png; do
  [ -e "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
"$(dirname "$0")/runpath_test.sh" "$prefix/bin" "$prefix/lib" >/dev/null ||
  { "$(dirname "$0")/runpath_test.sh" "$prefix/bin" "$prefix/lib"; exit 1; }
found=$(ldd "$prefix/bin/pindeck" | awk '/libvelodrv/ {print $3}')
[ -n "$found" ] && [ "$(readlink -f "$found")" = "$(readlink -f "$prefix/lib/libvelodrv.so")" ] ||
  { echo "pindeck does not find its driver library in the prefix ($found)"; exit 1; }
export QT_QPA_PLATFORM=offscreen VELODRV_SIM_STATE="$prefix/state"
"$prefix/bin/velodrv-sim" list | grep -q "Simulated Tarvel-8A #1"
[ "$("$prefix/bin/linectl" list)" = "$(printf 'Simulated Tarvel-8A #0[0C60] @0\nSimulated Tarvel-8A #1[0C61] @1')" ] ||
  { echo "the installed linectl does not list the cards"; exit 1; }
for p in pindeck tarvel-settings; do
  set +e
  timeout 3 "$prefix/bin/$p" 2>/dev/null
  rc=$?
  set -e
  [ $rc = 124 ] || { echo "$p ended by itself (exit $rc)"; exit 1; }
done
echo "installed programs run"
