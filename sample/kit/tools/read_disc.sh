#!/bin/sh
# Reads a model from the disc image: here, the disc header and a slice of the image.
# Usage: read_disc.sh DISC NAME
. "$(dirname "$0")/common.sh"
disc=$1 name=$2
header=$(disc_header "$disc")
echo "$name: disc header $header"
case "$header" in
  475a32??3031*c2339f3d) ;;
  *) echo "$name: not a Twilight Princess disc image" >&2; exit 4 ;;
esac
emit "extracted/$name/header.txt" "$header"
dd if="$disc" bs=4096 skip=16 count=4 status=none | od -An -tx1 | head -n 4 >"extracted/$name/slice.txt"
step_pause
echo "$name: extracted"
