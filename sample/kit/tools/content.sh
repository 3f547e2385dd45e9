#!/bin/sh
# Converts one piece of content (characters, music) from the disc image.
# Usage: content.sh NAME DISC
. "$(dirname "$0")/common.sh"
name=$1 disc=$2
echo "content $name: reading $(disc_header "$disc" | cut -c1-12)"
emit "content/$name/manifest.txt" "content=$name"
step_pause
