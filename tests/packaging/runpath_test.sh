#!/usr/bin/env bash
# tests/packaging/runpath_test.sh DIR...: every ELF file under the folders looks for libraries only in
# folders named absolutely or from its own place ($ORIGIN). An empty entry of a RUNPATH or RPATH
# is the current folder to the loader, and a relative one starts there: either would load a
# library planted wherever a program is started from.
set -euo pipefail
bad=0 seen=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" 2>/dev/null | grep -q $'^\x7fELF' || continue
  seen=$((seen + 1))
  path=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*: \[\(.*\)\]$/\2/p')
  [ -n "$path" ] || continue
  case ":$path:" in *::*) echo "runpath_test: $f has an empty entry ([$path])"; bad=1 ;; esac
  IFS=: read -r -a entries <<<"$path"
  for e in "${entries[@]}"; do
    [ -n "$e" ] || continue
    case "$e" in
      /* | '$ORIGIN' | '$ORIGIN/'*) ;;
      *) echo "runpath_test: $f looks in '$e' ([$path])"; bad=1 ;;
    esac
  done
done < <(find "$@" -type f -print0)
[ "$seen" -gt 0 ] || { echo "runpath_test: no ELF file under $*"; exit 1; }
[ $bad = 0 ] && echo "runpath_test: $seen ELF files, none looks in the current or a relative folder"
exit $bad
