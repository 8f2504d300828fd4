#!/usr/bin/env bash
# linectl.exe itself under Wine, through the Velodrv.dll beside it: the list, a write seen by
# velodrv-sim.exe, a read, and a card that is not there (exit 1, one line, nothing written).
#   tests/linectl_windows_test.sh WINE LINECTL.exe VELODRV-SIM.exe
set -euo pipefail
wine=$1 linectl=$2 sim=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VELODRV_SIM_STATE='Z:'${work//\//\\}'\sim.state'
fail() { echo "linectl_windows_test: $*" >&2; exit 1; }
run() { "$wine" "$@" 2>"$work/err" | tr -d '\r'; }

run "$sim" reset >/dev/null
[ "$(run "$linectl" list)" = "$(printf 'Simulated Tarvel-8A #0[0C60] @0\nSimulated Tarvel-8A #1[0C61] @1')" ] ||
  fail "list: $(run "$linectl" list)"
run "$linectl" dir 1 out out
run "$linectl" set 1 A5
[ "$(run "$sim" writes | cut -d' ' -f1-3)" = "$(printf '1 17 03\n1 16 A5')" ] || fail "writes: $(run "$sim" writes)"
[ "$(run "$linectl" get 1 7 6)" = "1 0" ] || fail "get: $(run "$linectl" get 1 7 6)"
set +e
"$wine" "$linectl" get 3 >"$work/out" 2>"$work/err"
code=$?
set -e
[ "$code" = 1 ] || fail "a missing card: exit $code"
[ "$(tr -d '\r' <"$work/err")" = "linectl: no card 3 (linectl list shows the cards)" ] || fail "a missing card says: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "a missing card printed: $(cat "$work/out")"
[ "$(run "$sim" writes | wc -l)" = 2 ] || fail "a missing card wrote something"
echo "linectl.exe lists, writes and reads through Velodrv.dll"
