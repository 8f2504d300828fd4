#!/usr/bin/env bash
# Each Windows program carries what Windows users see of it: its icon (the group MAINICON, which
# the windows and the shortcuts show), version information naming the product, and a manifest
# asking for the current common controls and saying how it handles dense screens.
#   tests/packaging/windows_resources_test.sh WINDRES EXE...
set -euo pipefail
windres=$1
shift
for exe in "$@"; do
  name=$(basename "$exe")
  rc=$("$windres" -i "$exe" -O rc 2>/dev/null) || { echo "$name: no resources"; exit 1; }
  grep -q '"MAINICON" 14 /\* RT_GROUP_ICON \*/' <<<"$rc" || { echo "$name: no MAINICON icon group"; exit 1; }
  [ "$(grep -c '/\* RT_ICON \*/' <<<"$rc")" -ge 6 ] || { echo "$name: fewer than six icon images"; exit 1; }
  grep -q '^1 VERSIONINFO' <<<"$rc" || { echo "$name: no version information"; exit 1; }
  for v in '"ProductName", "Pindeck"' '"CompanyName", "Norvane"' "\"OriginalFilename\", \"$name\"" '"FileVersion", "1.0.0.0"'; do
    grep -qF "VALUE $v" <<<"$rc" || { echo "$name: version information lacks $v"; exit 1; }
  done
  grep -q '^1 24 /\* RT_MANIFEST \*/' <<<"$rc" || { echo "$name: no application manifest"; exit 1; }
  # The manifest is kept as it was written, so its words are in the file.
  for w in 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">unaware</dpiAwareness>' 'level="asInvoker"'; do
    grep -qF "$w" "$exe" || { echo "$name: the manifest lacks $w"; exit 1; }
  done
done
echo "resources in $#"
