#!/usr/bin/env bash
# linectl.exe itself under Wine, through the Velodrv.dll beside it: the list, a write seen by
# velodrv-sim.exe, a read, a card that is not there (exit 1, one line, nothing written), and a
# watch's trace (--vcd) written under Wine and read on this side.
#   tests/linectl/linectl_windows_test.sh WINE LINECTL.exe VELODRV-SIM.exe
set -euo pipefail
wine=$1 linectl=$2 sim=$3
work=$(mktemp -d)
watcher=""
cleanup() {
  if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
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

# Runs the command until it succeeds, for at most SECONDS (Wine starts programs slowly, more so
# emulated).
wait_until() {
  local limit=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $limit ] || return 1
    sleep 0.05
  done
}
printed_at_least() { [ "$(wc -l <"$work/watch.out")" -ge "$1" ]; }
# The state at the start and after each later time of a trace, as "LINES DIRECTION" in
# hexadecimal, each once.
trace_states() {
  awk 'function set(v, i, b,  p) { p = 2 ^ i; return int(v / p) % 2 == b ? v : b ? v + p : v - p }
       function state() { return sprintf("%02X %d", lines, dir) }
       $1 == "$var" { name[$4] = $5; next }
       $1 == "$enddefinitions" { body = 1; next }
       !body { next }
       /^#/ { if (started) print state(); started = 1; next }
       /^[01]/ { n = name[substr($0, 2)]; b = substr($0, 1, 1) + 0
                 if (n ~ /^line[0-7]$/) lines = set(lines, substr(n, 5) + 0, b)
                 else if (n ~ /^direction[01]$/) dir = set(dir, substr(n, 10) + 0, b) }
       END { print state() }' "$1" | uniq
}
trace=$work/watch.vcd
"$wine" "$linectl" watch 1 --count 2 --vcd 'Z:'${trace//\//\\} >"$work/watch.out" 2>"$work/watch.err" &
watcher=$!
wait_until 120 grep -qs '^[01]\*$' "$trace" || fail "watch --vcd wrote no start in 120 s: $(cat "$work/watch.err")"
run "$linectl" set 1 5A
wait_until 60 printed_at_least 1 || fail "watch did not print the write: $(cat "$work/watch.out")"
run "$linectl" dir 1 in out
wait_until 60 eval '! kill -0 $watcher 2>/dev/null' || fail "watch did not end by its count: $(cat "$work/watch.out")"
code=0
wait $watcher || code=$?
watcher=""
[ "$code" = 0 ] || fail "watch --vcd: exit $code: $(cat "$work/watch.err")"
# Lines 0-3 made inputs read their levels (0): 50, the direction 2.
[ "$(trace_states "$trace")" = "$(printf 'A5 3\n5A 3\n50 2')" ] || fail "the trace reads as $(trace_states "$trace" | tr '\n' ,)"
grep '^#' "$trace" | tr -d '#' | awk 'NR > 1 && $1 <= last { exit 1 } { last = $1 }' || fail "the trace's times do not rise"
! grep -q "$(printf '\r')" "$trace" || fail "the trace has CR LF line ends"
echo "linectl.exe lists, writes, reads and writes a watch's trace through Velodrv.dll"
