#!/bin/sh
# Prepares the character tools in the work folder: the armour recipe (reconstruction script and
# data) and local.json, which tells later tools where Blender and the Python packages are.
# Usage: character_tools.sh KIT
. "$(dirname "$0")/common.sh"
kit=$1
mkdir -p tools/gr_character data/equipment
cp "$kit/recipes/armour_reconstruction.py" tools/gr_character/armour_reconstruction.py
cp "$kit/recipes/elite_knight_reconstruction.json" data/equipment/elite_knight_reconstruction.json
# The sample has no Blender: its stand-in runs the Blender scripts with python3.
python3 - "$kit/tools/blender.sh" "$(pwd)/tools" <<'PY'
import json, sys
with open("local.json", "w", encoding="utf-8") as out:
    json.dump({"forgeBlender": sys.argv[1], "soulstructPackages": sys.argv[2]}, out, indent=2)
    out.write("\n")
PY
echo "character tools: armour recipe and local.json ready"
step_pause
