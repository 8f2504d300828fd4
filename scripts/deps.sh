# Installs the Debian packages the build needs, only those that are missing. Sourced by
# scripts/run and scripts/test.
# The fonts are those the Windows faces of the windows map to (toolkit/qt/QtFonts.cpp).
PINDECK_PACKAGES="cmake g++ make qt6-base-dev libxcb1-dev libfontconfig-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev libtomlplusplus-dev fonts-dejavu-core fonts-liberation2 fonts-wine"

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

# The desktops the programs are checked on (tests/desktop/session), Qt's Wayland platform, and
# what reads the screen and the windows' state there.
PINDECK_DESKTOP_PACKAGES="openbox xfwm4 mutter dbus-daemon weston xwayland qt6-wayland wmctrl x11-utils imagemagick"

# The cross toolchains, Wine and a virtual X server for the Windows builds and their tests.
PINDECK_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb xauth libgtest-dev binutils"

pindeck_install_windows_deps() {
  PINDECK_PACKAGES="cmake make" pindeck_install_deps $PINDECK_WINDOWS_PACKAGES "$@"
}

# Whether this kernel runs 32-bit x86 programs, found by running the smallest such program (made
# with the host's assembler); says why not on stdout when it does not.
pindeck_host_runs_i386() {
  local d rc=0
  d=$(mktemp -d)
  printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' >"$d/p.s"
  if ! as --32 -o "$d/p.o" "$d/p.s" 2>/dev/null || ! ld -m elf_i386 -o "$d/p" "$d/p.o" 2>/dev/null; then
    echo "cannot make a 32-bit test program (binutils)"; rc=1
  elif ! "$d/p" 2>/dev/null; then
    echo "this kernel does not run 32-bit programs (a static i386 program fails to start: 'Exec format error')"
    rc=1
  fi
  rm -rf "$d"
  return $rc
}

# What scripts/vm32 runs the 32-bit Windows programs in, where this kernel runs no 32-bit code:
# qemu and busybox (the kernel comes unpacked from its package, into the build tree).
pindeck_install_vm32_deps() {
  PINDECK_PACKAGES="" pindeck_install_deps qemu-system-x86 busybox-static xvfb xauth xdotool imagemagick
}

# What scripts/gpiosim-module builds gpio-sim from for the guest kernel of ABI $1: Debian's kernel
# source and that ABI's headers (which bring the compiler the kernel was built with).
pindeck_install_gpiosim_deps() {
  PINDECK_PACKAGES="" pindeck_install_deps make xz-utils linux-source-6.1 "linux-headers-$1"
}

# What scripts/test --gpio needs besides the build's own and the module's (above, installed by
# scripts/gpiosim-module): the machine (scripts/vm32), and what the suite in the machine runs,
# from the host's root: Debian's gpiod tools and pytest, an X server, its tools and a screenshot
# for Pindeck, mosquitto and Paho for the bridge; and mypy for the checks' types.
PINDECK_GPIO_TEST_PACKAGES="qemu-system-x86 busybox-static gpiod python3-pytest mypy xvfb xauth xdotool imagemagick mosquitto python3-paho-mqtt"

# Runs a 32-bit Windows step (tests/windows/win32_guest.sh MODE ...) where it can run: natively where this
# kernel runs 32-bit programs, else in scripts/vm32's machine. Its status, or 3 when neither can
# be had here.
pindeck_run_win32() {
  pindeck_install_wine32 || return 3
  if pindeck_host_runs_i386 >/dev/null; then
    "$PINDECK_ROOT/tests/windows/win32_guest.sh" "$@"
  else
    echo "[test] this kernel runs no 32-bit programs: in a virtual machine (scripts/vm32)"
    pindeck_install_vm32_deps || return 3
    "$PINDECK_ROOT/scripts/vm32" "$PINDECK_ROOT/tests/windows/win32_guest.sh" "$@"
  fi
}

# 32-bit Wine, from the i386 architecture's packages.
pindeck_install_wine32() {
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return 0
  local sudo=""
  [ "$(id -u)" != 0 ] && sudo="sudo"
  echo "[deps] Installing: wine32:i386"
  $sudo dpkg --add-architecture i386 &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
}
