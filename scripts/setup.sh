# Sourced by the scripts: finds out what the host can run, installs what the
# build and the tests need when it is missing (Debian packages), and sets up
# Wine in prefixes of our own. Sets no shell options: each script sets its own.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- what the host runs ---------------------------------------------------

# Whether this kernel runs 32-bit x86 programs. Some kernels run 64-bit user
# code only: every i386 program, Wine's 32-bit loader included, then fails
# with "Exec format error". Asked of a 95-byte static i386 program that only
# exits with status 42, so no package is needed yet.
# TAVRINO_NO_32BIT=1 makes any host count as one that cannot.
HOST_32BIT=""
HOST_32BIT_WHY=""
detect_host() {
  [ -n "$HOST_32BIT" ] && return 0
  if [ "${TAVRINO_NO_32BIT:-}" = 1 ]; then
    HOST_32BIT=no
    HOST_32BIT_WHY="TAVRINO_NO_32BIT=1 is set"
    return 0
  fi
  local probe status
  probe="$(mktemp "${TMPDIR:-/tmp}/tavrino-i386-XXXXXX")"
  # ELF header, one loadable segment, then the code:
  # xor ebx,ebx; mov bl,42; mov eax,1 (exit); int 0x80.
  local elf=(
    7f 45 4c 46 01 01 01 00 00 00 00 00 00 00 00 00
    02 00 03 00 01 00 00 00 54 80 04 08 34 00 00 00
    00 00 00 00 00 00 00 00 34 00 20 00 01 00 00 00
    00 00 00 00
    01 00 00 00 00 00 00 00 00 80 04 08 00 80 04 08
    5f 00 00 00 5f 00 00 00 05 00 00 00 00 10 00 00
    31 db b3 2a b8 01 00 00 00 cd 80)
  printf "$(printf '\\x%s' "${elf[@]}")" >"$probe"
  chmod +x "$probe"
  status=0
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  if [ "$status" -eq 42 ]; then
    HOST_32BIT=yes
    HOST_32BIT_WHY="a static i386 program ran"
  else
    HOST_32BIT=no
    HOST_32BIT_WHY="a static i386 program could not run (status $status; the kernel runs 64-bit code only)"
  fi
}

# One line on how the Windows-side tests run here, and why.
say_host() {
  detect_host
  if [ "$HOST_32BIT" = yes ]; then
    echo "host: 32-bit programs run ($HOST_32BIT_WHY): Windows-side and end-to-end tests run the 32-bit build under 32-bit Wine" >&2
  else
    echo "host: no 32-bit programs ($HOST_32BIT_WHY): Windows-side and end-to-end tests run the x86-64 build under 64-bit Wine; the 32-bit build is checked statically and its executables run under 32-bit Wine in a full-system emulator" >&2
  fi
}

# --- packages ---------------------------------------------------------------

need_packages() {
  detect_host
  local missing=()
  command -v i686-w64-mingw32-g++-win32 >/dev/null || missing+=(g++-mingw-w64-i686-win32 mingw-w64-i686-dev binutils-mingw-w64-i686)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v g++ >/dev/null || missing+=(g++)
  command -v python3 >/dev/null || missing+=(python3)
  command -v wrestool >/dev/null || missing+=(icoutils)
  command -v flock >/dev/null || missing+=(util-linux)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -d /usr/src/googletest/googletest ] || missing+=(googletest)
  # wine32 everywhere: where the kernel cannot run it, the emulator's guest does.
  if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
    missing+=(wine wine32:i386)
  fi
  if [ "$HOST_32BIT" = no ]; then
    command -v x86_64-w64-mingw32-g++-win32 >/dev/null ||
      missing+=(g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)
    [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
  fi
  printf '%s\n' "${missing[@]}"
}

apt_install() {
  echo "installing: $*" >&2
  # Through env: sudo would drop the setting from the environment.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

install_prerequisites() {
  local missing
  missing=$(need_packages)
  [ -z "$missing" ] && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -q
  # shellcheck disable=SC2086
  apt_install $missing
}

# The fuzz preset: clang with its libFuzzer and sanitizer runtimes.
need_fuzz_packages() {
  local missing=()
  command -v clang++ >/dev/null || missing+=(clang)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  if command -v clang++ >/dev/null &&
     ! compgen -G "$(clang++ -print-resource-dir)/lib/*/libclang_rt.fuzzer*.a" >/dev/null; then
    missing+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
  fi
  printf '%s\n' "${missing[@]}"
}

install_fuzz_prerequisites() {
  local missing pass
  # Twice: the runtime's package is named after the clang the first pass installs.
  for pass in 1 2; do
    missing=$(need_fuzz_packages)
    [ -z "$missing" ] && return 0
    [ "$pass" -eq 1 ] && as_root apt-get update -q
    # shellcheck disable=SC2086
    apt_install $missing
  done
}

# --- Wine -------------------------------------------------------------------

# The Wine of one word size, in a prefix of its own under build/. Debian's
# "wine" picks the 32-bit loader whenever wine32 is installed, so each loader
# is called by its own path.
wine_env() {
  local arch="${1:-win32}"
  # Wine names host files in the locale's character set: under one that is
  # not UTF-8 (as with LANG unset) names such as "é.txt" cannot be made.
  export LC_ALL=C.UTF-8
  export WINEARCH="$arch"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG="${WINEDEBUG:--all}"
  if [ "$arch" = win64 ]; then
    export TAVRINO_WINE=/usr/lib/wine/wine64
    export WINELOADER=/usr/lib/wine/wine64
    export WINEPREFIX="$ROOT/build/wineprefix64"
  else
    export TAVRINO_WINE=/usr/lib/wine/wine
    unset WINELOADER
    export WINEPREFIX="$ROOT/build/wineprefix"
  fi
}

# The build whose Windows programs this host can run.
runnable_arch() {
  detect_host
  if [ "$HOST_32BIT" = yes ]; then echo win32; else echo win64; fi
}

# The server's socket for the current prefix; it exists while a server runs.
# Debian's Wine keeps the server's folder in a temporary folder of its own
# (under TMPDIR or /tmp) named in the prefix's "wineserver" file; upstream
# Wine in /tmp/.wine-<uid>.
wine_socket() {
  local base="/tmp/.wine-$(id -u)" named
  if [ -r "$WINEPREFIX/wineserver" ] && named=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) &&
     [ -n "$named" ] && [ "${named#*/}" = "$named" ]; then
    base="${TMPDIR:-/tmp}/$named"
  fi
  printf '%s/server-%x-%x/socket' "$base" "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")"
}

# Makes the prefix once (marked by a file of our own, as Wine writes its
# registry late) and keeps a server up between programs so each start is
# quick. Every user of a prefix takes its lock, so only one sets it up; the
# lock's descriptor is closed for Wine's programs, as the server and services
# they leave running would hold the lock for good. A prefix that fails to
# initialise is never marked: the script stops with the command, its output
# and a hint.
WINE_SERVER_OURS=""
start_wine() {
  mkdir -p "$WINEPREFIX"
  local out="$WINEPREFIX.setup.log" status=0
  [ -S "$(wine_socket)" ] || WINE_SERVER_OURS="$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.tavrino-ready" ]; then
      echo "creating Wine prefix $WINEPREFIX ($WINEARCH)" >&2
      if ! "$TAVRINO_WINE" wineboot -i </dev/null >"$out" 2>&1 9>&-; then
        wine_failed "$TAVRINO_WINE wineboot -i" "$out"
        exit 1
      fi
      wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
      touch "$WINEPREFIX/.tavrino-ready"
    fi
    # Wine's own services are brought up now, detached from our output:
    # started later by a test, they would hold its output pipes open for as
    # long as the server runs.
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    if ! "$TAVRINO_WINE" wineboot </dev/null >"$out" 2>&1 9>&-; then
      wine_failed "$TAVRINO_WINE wineboot" "$out"
      exit 1
    fi
  ) 9>"$WINEPREFIX.lock" || status=$?
  return $status
}

wine_failed() {
  local command="$1" out="$2"
  {
    echo "error: Wine cannot start ($WINEARCH, prefix $WINEPREFIX)"
    echo "command: WINEARCH=$WINEARCH WINEPREFIX=$WINEPREFIX $command"
    echo "output:"
    sed 's/^/  /' "$out" | tail -n 20
    if grep -q "Exec format error" "$out"; then
      echo "hint: this kernel runs no 32-bit programs; the scripts use the x86-64 build and 64-bit Wine on such hosts (TAVRINO_NO_32BIT=1 forces that)"
    else
      echo "hint: check that wine (and wine32:i386 or wine64) are installed, and remove the prefix to make it anew"
    fi
  } >&2
}

# Ends the server only where these scripts started it for their own prefix.
stop_wine() {
  if [ -n "$WINE_SERVER_OURS" ] && [ "$WINE_SERVER_OURS" = "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
}

build_preset() {
  local preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}
