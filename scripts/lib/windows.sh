# The Windows build: cross-compiled with mingw-w64 and tested under Wine.
# Source after scripts/lib/packages.sh; run from the repository root. `windows_test` does it all.

WINDOWS_PACKAGES=(
  cmake ninja-build g++-mingw-w64-x86-64-posix wine64 wine googletest nlohmann-json3-dev
  dpkg-dev  # dpkg-source unpacks the libraries' Debian source packages
  debian-archive-keyring  # checks those source packages' signatures
  python3 openssl  # the online suite's package index and download server, and its authority
  util-linux mount  # unshare and mount: that authority trusted in a mount namespace of its own
  xvfb  # the window tests' private virtual X displays (tests/windows/with_display.sh)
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

# --- the libraries, cross-built from Debian's source packages ------------------------------
# zlib, libzip and libcurl for x86_64-w64-mingw32, installed as
# static libraries into one prefix that the Windows preset searches. Everything lives under the
# Windows build folder, so a machine builds them once: a library whose stamp names the same
# Debian version and build recipe is not built again.
WINDOWS_DEPS_DIR=$PWD/$WINDOWS_BUILD_DIR/deps
WINDOWS_DEPS_PREFIX=$WINDOWS_DEPS_DIR/prefix
# The source packages, in build order. Bump the recipe when a library's options change.
WINDOWS_DEPS=(zlib libzip curl)
WINDOWS_DEPS_RECIPE=1

# apt with a configuration of its own: a deb-src entry for every archive that the system takes
# its packages from, and lists and downloads under the build folder. The system's sources and
# package lists stay as they are. The first argument is apt-get or apt-cache.
windows_apt() {
  local apt=$WINDOWS_DEPS_DIR/apt program=$1
  shift
  "$program" -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
    -o Dir::State="$apt/state" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1 \
    -o APT::Sandbox::User=root "$@"
}

windows_apt_setup() {
  local apt=$WINDOWS_DEPS_DIR/apt
  mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
  # The same archives and suites as the system's own binary packages. The security suite
  # comes last: apt fetches a version that two suites share from the first, and a mirror may
  # serve the security suite's index without its sources.
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' | sort -u |
    awk '{ line = "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " $1 " " $2 " main"
           if ($2 ~ /-security$/) late = late line "\n"; else print line }
         END { printf "%s", late }' >"$apt/sources.list.new"
  if [ ! -s "$apt/sources.list.new" ]; then
    echo "No Debian archive is configured for apt; the Windows libraries cannot be fetched." >&2
    return 1
  fi
  mv "$apt/sources.list.new" "$apt/sources.list"
  windows_apt apt-get update -qq
}

# Unpacks one source package (Debian's patches applied) into `folder`.
windows_dep_source() {
  local name=$1 version=$2 folder=$3
  [ -f "$folder/.unpacked" ] && return 0
  local download=$WINDOWS_DEPS_DIR/download
  rm -rf "$folder" "$download"
  mkdir -p "$download" "$(dirname "$folder")"
  (cd "$download" && windows_apt apt-get source -qq --download-only "$name=$version") &&
    dpkg-source --no-check --no-copy -x "$download"/*.dsc "$folder" >/dev/null &&
    touch "$folder/.unpacked" || return 1
  rm -rf "$download"
}

# The versions that the private lists offer for a source package, newest first.
windows_dep_versions() {
  windows_apt apt-cache showsrc --only-source "$1" 2>/dev/null |
    awk '/^Version:/ { print $2 }' | sort -u -V -r
}

# Configures and builds one CMake project for mingw-w64 (static libraries); the arguments after
# the two folders go to the configuration.
windows_dep_configure() {
  local source=$1 build=$2
  shift 2
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja --log-level=WARNING -Wno-dev -Wno-deprecated \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$WINDOWS_DEPS_PREFIX" -DGR_WINDOWS_DEPS_PREFIX="$WINDOWS_DEPS_PREFIX" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

windows_dep_build() {
  local name=$1 source=$2
  local build=$WINDOWS_DEPS_DIR/build/$name
  case $name in
    zlib)
      # Only the static library: Debian's source leaves out the files of zlib's DLL. Users
      # link -lz or libz.a.
      windows_dep_configure "$source" "$build" &&
        cmake --build "$build" --target zlibstatic >/dev/null || return 1
      mkdir -p "$WINDOWS_DEPS_PREFIX/lib" "$WINDOWS_DEPS_PREFIX/include"
      cp "$build/libzlibstatic.a" "$WINDOWS_DEPS_PREFIX/lib/libz.a" &&
        cp "$source/zlib.h" "$build/zconf.h" "$WINDOWS_DEPS_PREFIX/include/" || return 1
      ;;
    libzip)
      windows_dep_configure "$source" "$build" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF \
        -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_LIBRARY="$WINDOWS_DEPS_PREFIX/lib/libz.a" \
        -DZLIB_INCLUDE_DIR="$WINDOWS_DEPS_PREFIX/include" &&
        cmake --build "$build" >/dev/null && cmake --install "$build" >/dev/null || return 1
      ;;
    curl)
      # HTTPS through Windows' own TLS (schannel) and so its certificate store; HTTP only, no
      # other protocol, no optional library. No default certificate bundle: left to itself,
      # curl would build in the build machine's bundle path, which Windows does not have.
      windows_dep_configure "$source" "$build" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=OFF \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DENABLE_UNIX_SOCKETS=OFF \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_ALTSVC=ON \
        -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NETRC=ON \
        -DPICKY_COMPILER=OFF &&
        cmake --build "$build" >/dev/null && cmake --install "$build" >/dev/null || return 1
      ;;
  esac
  rm -rf "$build"
}

windows_dep_built() {
  grep -qx ".* recipe $WINDOWS_DEPS_RECIPE" "$WINDOWS_DEPS_PREFIX/stamps/$1" 2>/dev/null
}

# Builds what the prefix lacks, from the newest source version that the archive serves (a
# suite's index can name a version whose files its mirror no longer has). A library already
# built with the same recipe is kept.
windows_deps() {
  local name version source missing=()
  for name in "${WINDOWS_DEPS[@]}"; do
    windows_dep_built "$name" || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Building the Windows libraries: ${missing[*]}"
  windows_apt_setup || return 1
  mkdir -p "$WINDOWS_DEPS_PREFIX/stamps"
  for name in "${WINDOWS_DEPS[@]}"; do
    windows_dep_built "$name" && continue
    for version in $(windows_dep_versions "$name"); do
      # The folder's name leaves out the version's epoch ("1:"), which a path should not carry.
      source=$WINDOWS_DEPS_DIR/src/$name-${version#*:}
      windows_dep_source "$name" "$version" "$source" 2>/dev/null || continue
      windows_dep_build "$name" "$source" ||
        { echo "Building $name $version for Windows failed." >&2; return 1; }
      echo "$version recipe $WINDOWS_DEPS_RECIPE" >"$WINDOWS_DEPS_PREFIX/stamps/$name"
      break
    done
    windows_dep_built "$name" ||
      { echo "Debian's archive serves no source package $name." >&2; return 1; }
  done
}

windows_build() {
  windows_deps
  cmake --preset windows >/dev/null
  cmake --build --preset windows
}

# Wine very rarely fails to start a process, so each failed test gets one more run.
windows_ctest() {
  (cd "$WINDOWS_BUILD_DIR" &&
    ctest --output-on-failure --timeout 300 -j2 --repeat until-pass:2)
}

# Marks the start of a phase where the caller times them (scripts/test defines `phase`).
windows_phase() {
  if declare -F phase >/dev/null; then phase "$1"; fi
}

windows_test() {
  windows_install
  windows_phase "windows libraries"
  windows_deps
  windows_phase "windows build"
  windows_build
  windows_phase "windows tests"
  windows_wine_start
  windows_ctest
  windows_wine_stop
  trap - EXIT
}
