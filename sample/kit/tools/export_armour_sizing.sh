#!/bin/sh
# Rebuilds the armour sizes with the armour recipe and checks them against the accepted
# geometry. The details go to a nested log, named on the first line, and are repeated here.
# Usage: export_armour_sizing.sh KIT
. "$(dirname "$0")/common.sh"
kit=$1
nested="$(pwd)/logs/export_armour_sizing.log"
mkdir -p logs armour
echo "WORLD_BEGIN export_armour_sizing $nested"
code=0
python3 tools/gr_character/armour_reconstruction.py \
  data/equipment/elite_knight_reconstruction.json armour/elite_knight_sizing.json \
  >"$nested" 2>&1 || code=$?
if [ "$code" -ne 0 ]; then
  echo "export_armour_sizing: the armour recipe failed (code $code)" >>"$nested"
elif cmp -s armour/elite_knight_sizing.json "$kit/data/accepted-armour.json"; then
  echo "export_armour_sizing: the armour sizes match the accepted geometry" >>"$nested"
else
  code=7
  {
    echo "Rebuilt armour differs from the accepted geometry"
    diff "$kit/data/accepted-armour.json" armour/elite_knight_sizing.json || true
  } >>"$nested"
fi
cat "$nested"
[ "$code" -eq 0 ] || exit "$code"
step_pause
