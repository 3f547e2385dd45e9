#!/bin/sh
# Builds character stats from the game's parameter file.
# Usage: params.sh DSR
. "$(dirname "$0")/common.sh"
params="$1/param/GameParam/GameParam.parambnd.dcx"
echo "rpg: reading $(wc -c <"$params") bytes of parameters"
emit params/stats.txt "vitality=10 endurance=11"
step_pause
