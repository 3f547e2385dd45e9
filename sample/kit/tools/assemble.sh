#!/bin/sh
# Assembles the payload: the engine, mods and scenery, and payload.json with its file list
# and the identity of the inputs it was built from.
# Usage: assemble.sh KIT DISC DSR SOURCE_FILE...
. "$(dirname "$0")/common.sh"
kit=$1 disc=$2 dsr=$3
shift 3

rm -rf payload
mkdir -p payload/engine payload/mods payload/scenery
cp "$kit/engine/zodazurur.sh" payload/engine/zodazurur.exe
chmod 755 payload/engine/zodazurur.exe
cp -R worlds/. payload/scenery/
cp -R content/. payload/mods/
cp params/stats.txt payload/mods/stats.txt
cp "$kit/data/credits.txt" payload/mods/credits.txt

# JSON text of a string: backslashes and quotation marks escaped.
json_text() { printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }

{
  printf '{\n  "files": ['
  sep=""
  (cd payload && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >payload-files.txt
  while IFS= read -r path; do
    bytes=$(wc -c <"payload/$path" | tr -d ' ')
    sum=$(sha256sum "payload/$path" | cut -d' ' -f1)
    printf '%s\n    {"path": %s, "bytes": %s, "sha256": "%s"}' "$sep" "$(json_text "$path")" "$bytes" "$sum"
    sep=","
  done <payload-files.txt
  printf '\n  ],\n  "source_identity": {\n'
  printf '    "disc": {"path": %s, "sha256": "%s"},\n' "$(json_text "$disc")" "$(sha256sum "$disc" | cut -d' ' -f1)"
  printf '    "dsr": %s,\n    "files": [' "$(json_text "$dsr")"
  sep=""
  for file in "$@"; do
    printf '%s\n      {"path": %s, "sha256": "%s"}' "$sep" "$(json_text "$file")" "$(sha256sum "$dsr/$file" | cut -d' ' -f1)"
    sep=","
  done
  printf '\n    ]\n  }\n}\n'
} >payload.json.tmp
mv payload.json.tmp payload/payload.json
rm -f payload-files.txt
echo "assemble: payload holds $(find payload -type f | wc -l) files"
step_pause
