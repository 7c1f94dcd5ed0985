# Sourced by the scripts: installs what the build and the tests need when it
# is missing (Debian packages), and sets up the Wine environment.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

need_packages() {
  local missing=()
  command -v i686-w64-mingw32-g++-win32 >/dev/null || missing+=(g++-mingw-w64-i686-win32 mingw-w64-i686-dev binutils-mingw-w64-i686)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v g++ >/dev/null || missing+=(g++)
  command -v python3 >/dev/null || missing+=(python3)
  command -v wrestool >/dev/null || missing+=(icoutils)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -d /usr/src/googletest/googletest ] || missing+=(googletest)
  if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
    missing+=(wine wine32:i386)
  fi
  printf '%s\n' "${missing[@]}"
}

install_prerequisites() {
  local missing
  missing=$(need_packages)
  [ -z "$missing" ] && return 0
  echo "installing: $(echo $missing)" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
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
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Twice: the runtime's package is named after the clang the first pass installs.
  for pass in 1 2; do
    missing=$(need_fuzz_packages)
    [ -z "$missing" ] && return 0
    echo "installing: $(echo $missing)" >&2
    [ "$pass" -eq 1 ] && $sudo apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
  done
}

# Wine: a prefix of our own, without the Mono and Gecko installers.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH="${WINEARCH:-win32}"

start_wine() {
  mkdir -p "$WINEPREFIX"
  # Wine saves the registry only now and then, so system.reg is no sign that
  # the prefix is ready; our own mark is, written once wineboot is through.
  if [ ! -f "$WINEPREFIX/.tavrino-ready" ]; then
    echo "creating Wine prefix $WINEPREFIX" >&2
    wineboot -i </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.tavrino-ready"
  fi
  # Keep the server up between programs so each start is quick, and bring up
  # Wine's own services now, detached from our output: started later by a
  # test, they would hold its output pipes open for as long as the server runs.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1 || true
}

stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
}

build_preset() {
  local preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}
