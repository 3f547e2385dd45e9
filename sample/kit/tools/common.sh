# Shared by the sample kit's steps: small helpers, and a pause so that progress is visible.
set -eu

step_pause() { sleep "${SAMPLE_STEP_SECONDS:-0.4}"; }

# Prints the 32-byte disc header as hexadecimal digits.
disc_header() { od -An -tx1 -N32 "$1" | tr -d ' \n'; }

# Writes "$2" into file "$1", creating its folder.
emit() {
  mkdir -p "$(dirname "$1")"
  printf '%s\n' "$2" >"$1"
}
