#!/bin/sh
# The sample engine: shows what it was started with, notes the start in its log folder and
# exits. A real kit carries the game engine here.
echo "Gloamreach sample engine"
echo "Command line:"
for argument in "$0" "$@"; do echo "  $argument"; done
echo "Working folder: $(pwd)"
echo "Environment:"
env | grep '^GR_' | LC_ALL=C sort | sed 's/^/  /'
log_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --log-dir) log_dir=$2; shift ;;
  esac
  shift
done
if [ -n "$log_dir" ]; then
  echo "sample engine started at $(date '+%Y-%m-%d %H:%M:%S')" >>"$log_dir/engine.log"
fi
exit 0
