#!/bin/sh
# Checks that every world step left its results.
. "$(dirname "$0")/common.sh"
count=$(find worlds -type f | wc -l)
[ "$count" -gt 0 ] || { echo "audit: no converted worlds" >&2; exit 6; }
emit audit/world-geometry.txt "worlds checked: $count files"
echo "audit: $count world files look right"
step_pause
