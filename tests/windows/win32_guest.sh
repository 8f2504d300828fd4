#!/usr/bin/env bash
# The 32-bit Windows programs under 32-bit Wine, where the kernel runs 32-bit programs: natively,
# or inside scripts/vm32 on a host whose kernel does not. Builds nothing and installs nothing.
#   tests/windows/win32_guest.sh suite                 the 32-bit suite (build-win32's ctest)
#   tests/windows/win32_guest.sh installer SETUP.exe   the 32-bit installer's install, run and uninstall
#   tests/windows/win32_guest.sh shots DIR             screenshots of Pindeck, Settings and the installer's
#                                                      components page, into DIR
# One Wine prefix is made per run of the machine's (kept in build-vm32/ as a tarball, so that
# the next run unpacks it instead of making it again: minutes under emulation) and copied for
# each use.
set -euo pipefail
PINDECK_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:-}
say() { echo "[win32] $*"; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=" WINEARCH=win32 WINELOADER=/usr/lib/wine/wine
work=$(mktemp -d)
xvfb=""
# Leaves the run's status as it was.
cleanup() {
  local p
  for p in "$work"/prefix*; do
    if [ -d "$p" ]; then WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true; fi
  done
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work" || true
}
trap cleanup EXIT

# In scripts/vm32's machine a program mapped from the checkout's share can read as pages of
# zeros (seen: a test crashing on its first instruction): what Wine runs from the builds is
# copied into the machine's memory and put in place of the originals.
if [ -n "${VM32:-}" ]; then
  for d in build-win32/bin build-packages; do
    [ -d "$PINDECK_ROOT/$d" ] || continue
    mkdir -p "/tmp/vm32-copy/$d"
    cp -a "$PINDECK_ROOT/$d/." "/tmp/vm32-copy/$d/"
    mount --bind "/tmp/vm32-copy/$d" "$PINDECK_ROOT/$d"
  done
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")

# The pristine prefix, made once and kept as a tarball in the build tree.
cache=$PINDECK_ROOT/build-vm32/wine32-prefix.tar.gz
pristine=$work/pristine
mkdir -p "$PINDECK_ROOT/build-vm32"
if [ -s "$cache" ]; then
  say "Wine prefix: unpacking the one made before"
  mkdir -p "$pristine" && tar -xzf "$cache" -C "$pristine"
else
  say "Wine prefix: making it (a few minutes under emulation)"
  started=$(date +%s)
  WINEPREFIX=$pristine /usr/lib/wine/wine wineboot --init >/dev/null 2>&1 || true
  WINEPREFIX=$pristine wineserver -w
  tar -czf "$cache.new" -C "$pristine" . && mv "$cache.new" "$cache"
  say "Wine prefix: made in $(($(date +%s) - started)) s"
fi
export PINDECK_WINE32_PRISTINE=$pristine

fresh_prefix() {
  export WINEPREFIX=$work/prefix-$1
  cp -a "$pristine" "$WINEPREFIX"
}

case "$mode" in
  suite)
    fresh_prefix suite
    say "the 32-bit suite"
    ctest --test-dir "$PINDECK_ROOT/build-win32" --output-on-failure -j2
    ;;
  installer)
    say "the 32-bit installer"
    "$PINDECK_ROOT/tests/packaging/installer_test.sh" "$2" 32
    ;;
  shots)
    fresh_prefix shots
    "$PINDECK_ROOT/tests/windows/win32_shots.sh" "$2"
    ;;
  *)
    echo "usage: tests/windows/win32_guest.sh suite | installer SETUP.exe | shots DIR" >&2
    exit 2
    ;;
esac
