#!/usr/bin/env bash
# What a Windows installer holds, read without running it (so also where its programs cannot
# run): the programs and the simulated driver, built for the installer's word size, each with
# its icon, version information and manifest.
#   tests/packaging/installer_contents_test.sh INSTALLER.exe 64|32
set -euo pipefail
installer=$(readlink -f "$1")
bits=$2
fail() { echo "installer_contents_test ($bits-bit): $*" >&2; exit 1; }
triplet=x86_64-w64-mingw32 machine="i386:x86-64,"
[ "$bits" = 32 ] && triplet=i686-w64-mingw32 machine="i386,"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
7zz x -y -o"$work" "$installer" >/dev/null || fail "7zz cannot read the installer"
for f in pindeck.exe settings.exe linectl.exe Velodrv.dll velodrv-sim.exe; do
  [ -f "$work/$f" ] || fail "the installer lacks $f"
  "$triplet-objdump" -f "$work/$f" | grep -q "architecture: $machine" || fail "$f is not a $bits-bit program"
done
"$(dirname "$0")/windows_resources_test.sh" "$triplet-windres" "$work"/{pindeck,settings,linectl,velodrv-sim}.exe >/dev/null ||
  fail "a program lacks its resources"
"$triplet-objdump" -f "$installer" | grep -q "architecture: $machine" || fail "the installer itself is not $bits-bit"
echo "the $bits-bit installer holds its $bits-bit programs"
