# Installs the Debian packages the build needs, only those that are missing. Sourced by
# scripts/run and scripts/test.
PINDECK_PACKAGES="cmake g++ make qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev"

pindeck_missing_packages() {
  local missing="" p
  for p in $PINDECK_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo $missing
}

pindeck_install_deps() {
  local missing
  missing=$(pindeck_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing:$missing" | sed 's/^/[deps] /'
  local sudo=""
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
      echo "[deps] missing packages:$missing; install them as root (apt-get install$missing)" >&2
      return 1
    fi
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

pindeck_build() {
  local dir=$1; shift
  cmake -S "$PINDECK_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
    cmake --build "$dir" -j2
}

# The cross toolchains, Wine and a virtual X server for the Windows builds and their tests.
PINDECK_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb xauth libgtest-dev"

pindeck_install_windows_deps() {
  PINDECK_PACKAGES="cmake make" pindeck_install_deps $PINDECK_WINDOWS_PACKAGES
}
