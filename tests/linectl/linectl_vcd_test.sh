#!/usr/bin/env bash
# The traces of linectl watch --vcd, read back by Debian's sigrok-cli (the reader PulseView opens
# them with), of changes that velodrv-sim makes:
#   changes  the levels and the direction at the start and after each change, in order, at the
#            times linectl printed, with the simulated library (its watch, where it has one) and
#            with a card maker's (polled); and a trace cut short by a kill, read up to its end
#   pulse    a pulse far shorter than the poll's period, as its two edges: where the library has
#            the watch and velodrv-sim makes pulses, else skipped (status 77) with the reason
#   tests/linectl/linectl_vcd_test.sh changes|pulse LINECTL VELODRV-SIM LIBVELODRV NM MAKER-LIBRARY-DIR
set -euo pipefail
mode=$1 linectl=$2 sim=$3 library=$4 nm=$5 maker=$6
work=$(mktemp -d)
watcher=""
cleanup() {
  if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export VELODRV_SIM_STATE=$work/sim.state
fail() { echo "linectl_vcd_test: $*" >&2; exit 1; }
command -v sigrok-cli >/dev/null || fail "sigrok-cli is missing (scripts/test installs it: apt-get install sigrok-cli)"

# Runs the command until it succeeds, for at most SECONDS.
wait_until() {
  local limit=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $limit ] || return 1
    sleep 0.02
  done
}
started() { grep -qs '^[01]\*$' "$1"; }  # the last variable of the state at the start is written
printed_at_least() { [ "$(wc -l <"$work/out")" -ge "$1" ]; }

# Starts a watch of card 0 that writes TRACE (further arguments: its options; LINECTL_ENV: the
# environment it runs in) and waits until the trace holds the state at its start.
start_watch() {
  local trace=$1
  shift
  rm -f "$trace"  # so that the start looked for is this watch's
  env ${LINECTL_ENV:-} "$linectl" watch 0 --vcd "$trace" "$@" >"$work/out" 2>"$work/err" &
  watcher=$!
  wait_until 10 started "$trace" || fail "no start in the trace after 10 s: $(cat "$work/err")"
}

# Waits for the watch to end by its count, within 20 s.
end_watch() {
  wait_until 20 eval '! kill -0 "$watcher" 2>/dev/null' || fail "the watch did not end by its count: $(cat "$work/out")"
  local code=0
  wait "$watcher" || code=$?
  watcher=""
  [ "$code" = 0 ] || fail "the watch ended with status $code: $(cat "$work/err")"
}

# Makes a change of card 0: input:HEX the inputs' levels, set:HEX the output latch, dir:LOW:HIGH
# the direction (as linectl dir).
change() {
  local what value low high
  IFS=: read -r what value high <<<"$1"
  case "$what" in
    input) "$sim" input 0 "$value" >/dev/null ;;
    set) env ${LINECTL_ENV:-} "$linectl" set 0 "$value" ;;
    dir) env ${LINECTL_ENV:-} "$linectl" dir 0 "$value" "$high" ;;
    *) fail "no such change: $1" ;;
  esac
}

# Makes each change in turn, each once the watch has printed the one before, so that a poll sees
# each on its own.
make_changes() {
  local n=0 c
  for c in "$@"; do
    change "$c"
    n=$((n + 1))
    wait_until 10 printed_at_least $n || fail "change $n ($c) not printed in 10 s${LINECTL_ENV:+ ($LINECTL_ENV)}: $(cat "$work/out" "$work/err")"
  done
}

# The states sigrok-cli reads from a trace, each once, in order: the lines as two hexadecimal
# digits, then the direction register. compress shortens each level's time to a few samples, so
# that a pulse of 1 ns shows as a level of its own.
read_states() {
  sigrok-cli -I vcd:compress=2 -i "$1" -O csv:header=false 2>"$work/sigrok.err" |
    awk -F, '/^[01],/ { v = 0; for (i = 1; i <= 8; i++) v += $i * 2 ^ (i - 1)
                        s = sprintf("%02X %d", v, $9 + 2 * $10); if (s != last) print s; last = s }'
}

# The µs after the start at which sigrok-cli reads each change of a trace, from its samples and
# their rate.
read_change_us() {
  sigrok-cli -I vcd:downsample=1000 -i "$1" -O csv:header=false 2>"$work/sigrok.err" |
    awk -F, '/^META samplerate: / { rate = $0; sub(/.*: /, "", rate) }
             /^[01],/ { if (n && $0 != last) printf "%d\n", n * 1000000 / rate + 0.5; last = $0; n++ }'
}

# A trace of changes, read back equal to them, at the times printed for them.
check_changes() {
  local what=$1 trace=$work/changes-$2.vcd
  "$sim" reset >/dev/null
  # Lines 0-3 inputs at 0A, lines 4-7 outputs at 8: 8A, direction 2.
  change input:5A && change dir:in:out && change set:80
  start_watch "$trace" --count 6
  make_changes input:05 input:00 set:F0 input:0A input:0F dir:out:out
  end_watch
  local expected
  expected=$(printf '8A 2\n85 2\n80 2\nF0 2\nFA 2\nFF 2\nF0 3')
  [ "$(read_states "$trace")" = "$expected" ] ||
    fail "$what: sigrok-cli read $(read_states "$trace" | tr '\n' ',') for $(echo "$expected" | tr '\n' ','): $(cat "$work/sigrok.err")"
  # The printed times have 6 decimals (the driver's stamps) or 3 (polled): sigrok-cli's µs are
  # the same times, to within the printed ones' rounding.
  local decimals tolerance
  decimals=$(awk 'NR == 1 { split($1, t, "."); print length(t[2]) }' "$work/out")
  tolerance=1
  [ "$decimals" = 3 ] && tolerance=501
  paste <(awk '{ printf "%d\n", $1 * 1000000 + 0.5 }' "$work/out") <(read_change_us "$trace") |
    awk -v tol=$tolerance 'NF != 2 { exit 1 } { d = $1 - $2; if (d < 0) d = -d; if (d > tol) exit 1 } END { if (NR != 6) exit 1 }' ||
    fail "$what: sigrok-cli's times (µs) $(read_change_us "$trace" | tr '\n' ' ') are not those printed: $(cat "$work/out")"
  echo "$what: $(wc -l <"$work/out") changes read back by sigrok-cli, at the times printed ($decimals decimals)"
}

# A watch killed leaves its trace readable up to its last change: sigrok-cli reads every level but
# the last, which has no length until a later time is written, and the last is in the file whole.
check_kill() {
  local trace=$work/killed.vcd
  "$sim" reset >/dev/null
  start_watch "$trace"
  make_changes input:0F input:1E
  kill -KILL "$watcher"
  wait "$watcher" 2>/dev/null || true
  watcher=""
  [ "$(read_states "$trace")" = "$(printf '00 0\n0F 0')" ] || fail "a killed watch's trace reads as $(read_states "$trace" | tr '\n' ',')"
  # 0F to 1E: line0 falls, line4 rises.
  tail -n 3 "$trace" | { read -r time && read -r l0 && read -r l4 && [ "${time:0:1}" = "#" ] && [ "$l0 $l4" = "0! 1%" ]; } ||
    fail "a killed watch's trace does not end with its last change: $(tail -n 3 "$trace" | tr '\n' ' ')"
  echo "a killed watch's trace reads back up to its last change"
}

case "$mode" in
  changes)
    check_changes "the simulated library" simulated
    LINECTL_ENV="LD_LIBRARY_PATH=$maker" check_changes "a card maker's library (polled)" maker
    check_kill
    ;;
  pulse)
    "$nm" -D --defined-only "$library" | grep -qw WatchLines ||
      { echo "skipped: $library exports no WatchLines, so a watch polls and a short pulse is not seen"; exit 77; }
    "$sim" help 2>&1 | grep -q '^  pulse ' || { echo "skipped: this velodrv-sim makes no pulses (velodrv-sim help)"; exit 77; }
    "$sim" reset >/dev/null
    start_watch "$work/pulse.vcd" --period 1000 --count 2
    "$sim" pulse 0 10 20 >/dev/null
    end_watch
    [ "$(tr -s ' ' <"$work/out" | cut -d' ' -f2-)" = "$(printf '10 4=1\n00 4=0')" ] || fail "the pulse printed as: $(cat "$work/out")"
    [ "$(read_states "$work/pulse.vcd")" = "$(printf '00 0\n10 0\n00 0')" ] ||
      fail "the pulse read back as $(read_states "$work/pulse.vcd" | tr '\n' ',')"
    echo "a pulse shorter than the period reads back as its two edges"
    ;;
  *) fail "usage: linectl_vcd_test.sh changes|pulse LINECTL VELODRV-SIM LIBVELODRV NM MAKER-LIBRARY-DIR" ;;
esac
