#!/bin/sh
# Stands in for Blender, which the sample cannot carry: runs the script given with --python by
# python3 and hands it Blender's whole argument list, so that the script finds its own
# arguments after "--" as it would inside Blender.
# Usage: blender.sh [--background] [--factory-startup] [--python-exit-code N] --python SCRIPT -- ARGS...
script=""
previous=""
for argument in "$@"; do
  [ "$argument" = "--" ] && break
  [ "$previous" = "--python" ] && script=$argument
  previous=$argument
done
[ -n "$script" ] || { echo "blender stand-in: no --python script given" >&2; exit 2; }
echo "blender stand-in: running $script"
exec python3 "$script" "$@"
