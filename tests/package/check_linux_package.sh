#!/usr/bin/env bash
# A player's road through a Linux package: unpacked into a folder whose name has spaces and
# non-ASCII letters, the sample kit bundled in with the package's own kit tool, an unattended
# installation from the embedded kit, and a game start with --play. Exits non-zero on failure.
#   check_linux_package.sh PACKAGE.tar.gz WORK_FOLDER
set -euo pipefail
package=$(realpath "$1")
work=$(realpath -m "$2")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "check_linux_package: $*" >&2; exit 1; }

rm -rf "$work"
player="$work/Spiele für alle"
place="$player/Gloamreach Setup"
mkdir -p "$place"
tar -xzf "$package" -C "$place"
tops=("$place"/*)
[ ${#tops[@]} -eq 1 ] && [ -d "${tops[0]}" ] || fail "the package holds more than one top folder"
app=${tops[0]}
for shipped in gloamreach-setup gloamreach-kit README.txt support/diagnose_armour.py \
  support/armour-reference.json support/armour-repair/armour_reconstruction.py \
  support/armour-repair/elite_knight_reconstruction.json assets/setup-icon.png \
  share/applications/gloamreach-setup.desktop share/icons/hicolor/256x256/apps/gloamreach-setup.png; do
  [ -f "$app/$shipped" ] || fail "the package has no $shipped"
done

# The kit maker's round: label a copy of the sample kit, bundle it into the unpacked package.
cp -R "$source_dir/sample/kit" "$work/sample kit"
"$app/gloamreach-kit" label "$work/sample kit" >/dev/null
"$app/gloamreach-kit" bundle "$work/sample kit" "$app" >/dev/null

"$source_dir/scripts/make-sample-inputs" "$work/inputs" >/dev/null
run_setup() {
  "$app/gloamreach-setup" --unattended --kit-cache "$player/kit cache" \
    --disc "$work/inputs/disc/GZ2E01.iso" --dsr "$work/inputs/dsr" \
    --destination "$player/Gloamreach" --cache "$player/build" >"$work/setup.out" 2>&1 ||
    { cat "$work/setup.out" >&2; fail "the setup failed"; }
  tail -n 1 "$player/build/setup-status.log"
}
[ "$(run_setup)" = "Installation Complete" ] || fail "the installation did not complete"
# The installation's icon comes from the package's assets folder.
[ -f "$player/Gloamreach/gloamreach.png" ] || fail "the installation has no icon"

"$app/gloamreach-setup" --play "$player/Gloamreach" >"$work/play.out" 2>&1 ||
  { cat "$work/play.out" >&2; fail "--play failed"; }
logs=("$player/Gloamreach/logs"/*/stdout.log)
[ -s "${logs[0]}" ] || fail "the game wrote no log"
echo "installed from the embedded kit and played from $app"
