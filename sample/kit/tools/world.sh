#!/bin/sh
# Reads or builds one world of the conversion.
# Usage: world.sh REGION OPERATION DSR
. "$(dirname "$0")/common.sh"
region=$1 operation=$2 dsr=$3
out="worlds/$region/$operation"
mkdir -p "$out"
case "$operation" in
  source)
    # The source map of the region, from the player's game folder.
    map="$dsr/map/MapStudio/m10_02_00_00.msb"
    [ "$region" = firelink ] && map="$dsr/map/MapStudio/m18_01_00_00.msb"
    echo "$region: reading $(basename "$map") ($(wc -c <"$map") bytes)"
    sha256sum <"$map" | cut -d' ' -f1 >"$out/map.sha256"
    ;;
  *)
    src="worlds/$region/source/map.sha256"
    [ -f "$src" ] || { echo "$region: the source step has not run" >&2; exit 5; }
    echo "$region: building $operation from $(cat "$src")"
    printf 'region=%s\noperation=%s\nsource=%s\n' "$region" "$operation" "$(cat "$src")" >"$out/scene.txt"
    ;;
esac
step_pause
