# Debian packages that the build, the tests and the demo need, and a function that installs
# only those that are missing.

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format
  libssl-dev nlohmann-json3-dev libzip-dev zipcmp ziptool zipmerge zlib1g-dev libcurl4-openssl-dev
  qt6-base-dev libgtest-dev libgmock-dev
  python3  # the sample kit's armour steps, the diagnostic script, the test HTTPS server
  # The online kit's tests run the real venv, pip and compileall: Debian's python3 stands in for
  # the pinned Python that winget would install, and python3-venv gives it venv and ensurepip.
  python3-venv
  binutils  # objcopy keeps the programs' debug information apart from the shipped programs
  openssl curl  # the downloads' test certificate authority; curl for bench/download
  unzip  # the release archive read by another ZIP reader than the one that wrote it
  libglib2.0-bin  # gio launch: the desktop entry read and started as a GLib menu would
  perl  # scripts/make-case-tables: the Unicode character database (Unicode::UCD)
  # The window's black-box tests run the real program on a virtual X display with a small
  # window manager, and act as the desktop with wmctrl and xdotool.
  xvfb openbox wmctrl xdotool
  tzdata  # the add-on tests run in several named time zones
)

# What scripts/fuzz needs: clang with libFuzzer and the sanitizers' runtimes.
FUZZ_PACKAGES=(clang libclang-rt-dev)

# What scripts/screenshots needs besides the build's display tools: a screenshot taker.
SCREENSHOT_PACKAGES=(imagemagick)

install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
