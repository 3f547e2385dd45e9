#!/bin/sh
# A stand-in for the Windows package manager on a test machine. It records every call in
# winget-calls.txt beside itself (each argument on a line, an empty line after each call) and
# "installs" a package by writing a small stand-in program where the discovery looks for it.
# Beside it, rig.conf names the rig's folders, and a file winget-exit-<app> (app: python,
# blender, ffmpeg, cpp) makes the calls for that application exit with the code it holds,
# installing nothing. Called as `winget rig-install <app> <version>` it only installs.
set -eu
rig=$(dirname "$0")
. "$rig/rig.conf"  # LOCAL, PROGRAMS, PROGRAMS_X86, PYTHON3

# program <path> <shell line>: an executable script that runs that line.
program() {
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod 755 "$1"
}

install_app() {
  minor=$(printf '%s' "$2" | cut -d. -f1-2)
  case $1 in
  python)
    program "$PROGRAMS/Python$(printf '%s' "$minor" | tr -d .)/python" "exec '$PYTHON3' \"\$@\""
    ;;
  blender)
    folder="$PROGRAMS/Blender Foundation/Blender $minor"
    program "$folder/blender" "echo 'Blender $2'"
    program "$folder/5.2/python/bin/python" "exec '$PYTHON3' \"\$@\""
    ;;
  ffmpeg)
    package="$LOCAL/Microsoft/WinGet/Packages/Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe"
    program "$package/ffmpeg-$2-full_build/bin/ffmpeg" \
      "echo 'ffmpeg version $2-full_build-www.gyan.dev Copyright (c) 2000-2025 the FFmpeg developers'"
    ;;
  cpp)
    program "$PROGRAMS_X86/Microsoft Visual Studio/Installer/vswhere" \
      "echo 'C:\\Program Files (x86)\\Microsoft Visual Studio\\2022\\BuildTools'"
    ;;
  esac
}

if [ "${1-}" = rig-install ]; then
  install_app "$2" "$3"
  exit 0
fi

{
  for argument in "$@"; do printf '%s\n' "$argument"; done
  printf '\n'
} >>"$rig/winget-calls.txt"

id='' version=''
while [ $# -gt 0 ]; do
  case $1 in
  --id) id=$2 && shift ;;
  --version) version=$2 && shift ;;
  esac
  shift
done
case $id in
*Python*) app=python ;;
*Blender*) app=blender ;;
*FFmpeg*) app=ffmpeg ;;
*BuildTools* | *VisualStudio*) app=cpp ;;
*)
  echo "No package found matching input criteria."
  exit 1
  ;;
esac
if [ -f "$rig/winget-exit-$app" ]; then
  code=$(cat "$rig/winget-exit-$app")
  echo "Installer failed with exit code: $code"
  exit "$code"
fi
echo "Found $id [$version]"
install_app "$app" "$version"
echo "Successfully installed"
