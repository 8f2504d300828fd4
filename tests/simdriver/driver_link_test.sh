#!/usr/bin/env bash
# How the driver library meets the programs, read off the files the loader reads:
#   driver_link_test.sh exports LIBRARY NM         the library exports the 33 entries, the masked
#                                                  write and the watch, nothing else
#   driver_link_test.sh bindnow PROGRAM STUBDIR    a library lacking RelOutPortB stops the program at start
#   driver_link_test.sh pe PINDECK_EXE VELODRV_DLL OBJDUMP
#                                                  Windows: Pindeck imports the four plain names from
#                                                  Velodrv.dll; Velodrv.dll exports the 35 plain names only
#   driver_link_test.sh maker LIBRARY NM           the stand-in for a maker's library: the 33 alone
set -euo pipefail
entries="GetNumCards QueryCardInfo QueryBARBase WaitForIRQ COSWaitForIRQ WDGHandleIRQ AbortRequest CloseCard
WDGInit WDGSetTimeout WDGSetResetDuration WDGPet WDGReadTemp WDGReadStatus WDGStart WDGStop EmergencyReboot InPortB
OutPortB InPort OutPort InPortL OutPortL InPortDWord OutPortDWord RelInPortB RelOutPortB RelInPort RelOutPort
RelInPortL RelOutPortL RelInPortDWord RelOutPortDWord"
maker=$(echo $entries | tr ' ' '\n' | sort)
# A maker's library has no masked write and no watch; ours has both.
want=$(echo $entries RelMaskOutPortB WatchLines | tr ' ' '\n' | sort)
defined() { "$2" -D --defined-only "$1" | awk '$2 ~ /^[TtWwDdBbRrVviu]$/ {print $3}' | sort; }
same() {  # what, got, wanted
  if [ "$2" != "$3" ]; then
    echo "$1 differ:"; diff <(echo "$3") <(echo "$2") || true
    exit 1
  fi
}
case "$1" in
  exports) same "exports of $2" "$(defined "$2" "$3")" "$want" ;;
  maker) same "exports of $2" "$(defined "$2" "$3")" "$maker" ;;
  bindnow)
    set +e
    out=$(QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$3" timeout 10 "$2" 2>&1)
    rc=$?
    set -e
    [ $rc = 127 ] || { echo "expected the loader to stop the program (127), got $rc: $out"; exit 1; }
    grep -q "undefined symbol: RelOutPortB" <<<"$out" || { echo "no loader message: $out"; exit 1; }
    ;;
  pe)
    # The import table: the DLL lines, then each name under the DLL that follows.
    imports=$("$4" -p "$2" | awk '/DLL Name:/ {dll=$3} dll=="Velodrv.dll" && /^\t[0-9a-f]+\t *[0-9]+ +[A-Za-z]/ {print $NF}' | sort)
    same "Velodrv.dll imports of $2" "$imports" "$(printf '%s\n' GetNumCards QueryCardInfo RelInPortB RelOutPortB | sort)"
    exports=$("$4" -p "$3" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^\t\[/ {print $NF} t && /^$/ {t=0}' | sort)
    same "exports of $3" "$exports" "$want" ;;
  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
echo "ok: $1"
