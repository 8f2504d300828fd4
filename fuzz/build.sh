#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer and runs each for a while:
#   fuzz/build.sh [SECONDS [NAME...]]   (default 60 each; names: richtext layout pindecklist statefile)
# The corpora under fuzz/corpus/ are kept small: seeds and a few finds, not whole runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
seconds=${1:-60}
shift || true
names=${*:-richtext layout pindecklist statefile}
mkdir -p "$out"
# Undefined behaviour stops a fuzzer like a crash does, so that a clean run means none was met.
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
clang++ $flags "$root/fuzz/RichTextFuzzer.cpp" "$root/toolkit/RichText.cpp" "$root/toolkit/CodePages.cpp" "$root/toolkit/Utf8.cpp" \
  "$root/toolkit/Graphics.cpp" -o "$out/richtext_fuzzer"
toolkit=$(ls "$root"/toolkit/*.cpp "$root"/toolkit/headless/*.cpp)
clang++ $flags "$root/fuzz/LayoutFuzzer.cpp" $toolkit -o "$out/layout_fuzzer"
# Pindeck against a driver played from the fuzzer's bytes (no simulator linked).
cmake -DINPUT="$root/linecontrol/MainUnit.layout" -DOUTPUT="$out/MainUnitLayout.cpp" -DSYMBOL=MainUnitLayout \
  -DNAME=MainUnit.layout -DATTACH= -P "$root/cmake/EmbedFile.cmake"
clang++ $flags -I"$root/linecontrol" "$root/fuzz/PindeckListFuzzer.cpp" "$root/linecontrol/MainUnit.cpp" "$root/driver/CardEntry.cpp" \
  "$out/MainUnitLayout.cpp" $toolkit -o "$out/pindecklist_fuzzer"
clang++ $flags "$root/fuzz/StateFileFuzzer.cpp" "$root/simdriver/SimState.cpp" "$root/simdriver/SimStateFile.cpp" \
  "$root/simdriver/SimStatePosix.cpp" -o "$out/statefile_fuzzer"
for f in $names; do
  mkdir -p "$out/corpus-$f"
  mkdir -p "$root/fuzz/corpus/$f"
  "$out/${f}_fuzzer" -max_total_time="$seconds" -max_len=4096 "$out/corpus-$f" "$root/fuzz/corpus/$f"
done
