#!/usr/bin/env bash
# The checks on real GPIO lines, inside scripts/vm32's machine (as root, on its own kernel):
# loads configfs and gpio-sim from build-vm32 (scripts/gpiosim-module makes it on the host), then
# runs tests/gpio with Debian's Python and pytest, with the arguments given (pytest's).
#   scripts/vm32 tests/gpio/guest.sh [PYTEST ARGS...]
# A run in which no test ran fails (pytest says 5), as does one outside such a machine.
set -euo pipefail
PINDECK_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${VM32:-}" ] || { echo "tests/gpio/guest.sh runs in scripts/vm32's machine (scripts/test --gpio)" >&2; exit 2; }
cd "$PINDECK_ROOT"
/usr/bin/python3 tests/gpio/gpiosim.py load
echo "[gpio] $(uname -r); gpio-sim loaded"
# The checks use the project's Python module as a script would, against build/ (as ctest's do).
export PYTHONPATH=$PINDECK_ROOT/python PINDECK_BUILD=${PINDECK_BUILD:-$PINDECK_ROOT/build}
# Nothing left behind in the checkout by root: no caches, no bytecode.
rc=0
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -p no:cacheprovider -ra tests/gpio "$@" || rc=$?
[ $rc = 5 ] && echo "[gpio] no test ran" >&2
exit $rc
