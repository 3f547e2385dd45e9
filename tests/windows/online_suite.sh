#!/bin/sh
# Runs the online kit's Windows tests under Wine against the online rig:
#
#   online_suite.sh SOURCE_DIR WINE TEST_PROGRAM [TEST_ARGUMENTS...]
#
# The rig's HTTPS server (package index and download server) runs here on 127.0.0.1. Its
# certificate authority is made trusted the way a Windows PC trusts one, through the system's
# store: Wine builds its Root store from the host's trust bundle, so the test program runs in a
# mount namespace of its own in which that bundle also holds the rig's authority. Nothing
# outside the namespace changes, and the program under test has no switch for it. Wine reads the
# bundle once per wineserver, when a program first opens the Root store, and keeps that store
# until the server ends: the other Windows tests open no Root store, and the suite's own test
# of the store says so if one ever does first.
set -eu
source_dir=$1 wine=$2 program=$3
shift 3
work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/rig/server"
python3 "$source_dir/tests/support/https_server.py" "$work/rig/server" >"$work/server.log" 2>&1 &
server=$!
tries=0
while [ ! -f "$work/rig/server/port" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "The rig's HTTPS server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
port=$(cat "$work/rig/server/port")
python3 "$source_dir/tests/support/online_rig.py" "$work/rig" "https://127.0.0.1:$port/files" \
  "$source_dir"

bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$work/rig/server/ca.pem" >"$work/trusted.crt"
ONLINE_RIG="Z:$(printf '%s' "$work/rig" | tr / '\\')"
export ONLINE_RIG
# Wine hands the host's variables to Windows programs: a bundle named here would take the place
# of the system's store.
unset CURL_CA_BUNDLE SSL_CERT_FILE SSL_CERT_DIR REQUESTS_CA_BUNDLE
unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && "$@"' trust "$work/trusted.crt" "$bundle" \
  "$wine" "$program" "$@"
