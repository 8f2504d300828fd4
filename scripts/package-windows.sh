# The Windows installers, made with NSIS from release builds of their own (no tests). Sourced
# by scripts/package, which sets PINDECK_ROOT, out, version and collects the paths in made.

package_windows() {
  local arch bits dir triplet installer
  for arch in x86_64 i686; do
    bits=64 triplet=x86_64-w64-mingw32
    [ "$arch" = i686 ] && bits=32 triplet=i686-w64-mingw32
    dir=$out/win$bits
    cmake -S "$PINDECK_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PINDECK_ROOT/cmake/mingw-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DPINDECK_TESTS=OFF >/dev/null
    cmake --build "$dir" -j2 >/dev/null
    "$triplet-strip" --strip-unneeded "$dir"/bin/{pindeck,settings,linectl,velodrv-sim}.exe "$dir/bin/Velodrv.dll"
    installer=$out/pindeck-$version-win$bits-setup.exe
    makensis -V2 -DARCH=$bits -DVERSION="$version" -DBIN="$dir/bin" -DOUTFILE="$installer" \
      "$PINDECK_ROOT/dist/windows/installer.nsi" >/dev/null
    made+=("$installer")
  done
}
