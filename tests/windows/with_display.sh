#!/bin/sh
# Runs a command (here: a window test program under Wine) with a private virtual X display of
# its own, which ends with the command. The Wine suite otherwise runs without a display, so
# that nothing else can open a window by mistake.
#   with_display.sh COMMAND [ARGUMENT...]
set -u
folder=$(mktemp -d "${TMPDIR:-/tmp}/gr-display.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" \
  >"$folder/xvfb.log" 2>&1 &
server=$!
tries=100
until [ -s "$folder/display" ]; do
  tries=$((tries - 1))
  if [ "$tries" -le 0 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "with_display.sh: the virtual X display did not start:" >&2
    cat "$folder/xvfb.log" >&2
    kill "$server" 2>/dev/null
    rm -rf "$folder"
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$folder/display")"
export DISPLAY
unset WAYLAND_DISPLAY
"$@"
code=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$folder"
exit "$code"
