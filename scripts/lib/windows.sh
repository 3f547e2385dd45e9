# The Windows build: cross-compiled with mingw-w64 and tested under Wine.
# Source after scripts/lib/packages.sh; run from the repository root. `windows_test` does it all.

WINDOWS_PACKAGES=(
  cmake ninja-build g++-mingw-w64-x86-64-posix wine64 wine googletest nlohmann-json3-dev
)
WINDOWS_BUILD_DIR=build-windows

windows_install() {
  install_missing "${WINDOWS_PACKAGES[@]}"
}

# The 64-bit Wine loader and server, taken directly: Debian's wrappers look for a 32-bit Wine
# first and warn without it.
windows_wine_programs() {
  WINE=/usr/lib/wine/wine64
  [ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
  WINESERVER=/usr/lib/wine/wineserver64
  [ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
  export WINELOADER=$WINE
}

# A private, headless Wine prefix: no display, no debug output, and no offer to install Mono
# or Gecko. One persistent wineserver serves every test, so each test starts quickly.
windows_wine_start() {
  windows_wine_programs
  export WINEPREFIX=${WINEPREFIX:-$PWD/$WINDOWS_BUILD_DIR/wine-prefix}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$WINEPREFIX"
  trap windows_wine_stop EXIT
  # The server outlives this call: its output goes nowhere, so no caller's pipe stays open.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1
  timeout 300 "$WINE" wineboot --init </dev/null >/dev/null 2>&1
}

windows_wine_stop() {
  [ -n "${WINESERVER:-}" ] && [ -n "${WINEPREFIX:-}" ] || return 0
  timeout 30 "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}

windows_build() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows
}

# Wine very rarely fails to start a process, so each failed test gets one more run.
windows_ctest() {
  (cd "$WINDOWS_BUILD_DIR" &&
    ctest --output-on-failure --timeout 300 -j2 --repeat until-pass:2)
}

windows_test() {
  windows_install
  windows_build
  windows_wine_start
  windows_ctest
  windows_wine_stop
  trap - EXIT
}
