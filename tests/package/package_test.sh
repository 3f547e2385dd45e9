#!/usr/bin/env bash
# The packaging on the build's installed copy: the application folder and the desktop files,
# packed twice (the second time from a copy with other times and a stricter umask) must give
# the same bytes, and the package must install and play as a player's download does.
#   package_test.sh STAGE APP_DIR WORK_FOLDER
set -euo pipefail
stage=$1 app_dir=$2
work=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
pack=$here/../../packaging/pack.py
export SOURCE_DATE_EPOCH=1700000000

rm -rf "$work"
mkdir -p "$work"
# The package's layout from the installed one: the application folder at the top, with share/.
lay_out() {
  mkdir -p "$1"
  cp -R "$stage/$app_dir/." "$1/"
  cp -R "$stage/share" "$1/share"
}
lay_out "$work/one/gloamreach-setup"
python3 "$pack" tar.gz "$work/one/gloamreach-setup" "$work/one.tar.gz" gloamreach-setup
python3 "$pack" zip "$work/one/gloamreach-setup" "$work/one.zip"
(
  umask 077
  lay_out "$work/second copy/gloamreach-setup"
  find "$work/second copy" -exec touch -d '2001-02-03 04:05:06' {} +
  python3 "$pack" tar.gz "$work/second copy/gloamreach-setup" "$work/two.tar.gz" gloamreach-setup
  python3 "$pack" zip "$work/second copy/gloamreach-setup" "$work/two.zip"
)
cmp "$work/one.tar.gz" "$work/two.tar.gz"
cmp "$work/one.zip" "$work/two.zip"
unzip -tq "$work/one.zip"
"$here/check_linux_package.sh" "$work/one.tar.gz" "$work/check"

# Started through its link in bin/, the setup finds its data in the application folder.
if [ "$app_dir" != . ]; then
  cp -R "$stage" "$work/prefix"
  cp -R "$here/../../sample/kit" "$work/link kit"
  "$work/prefix/bin/gloamreach-kit" label "$work/link kit" >/dev/null
  "$work/prefix/bin/gloamreach-kit" bundle "$work/link kit" "$work/prefix/$app_dir" >/dev/null
  "$work/prefix/bin/gloamreach-setup" --extract-only --kit-cache "$work/link cache" \
    --status-log "$work/link.log"
  tail -n 1 "$work/link.log" | grep -q "^Verified Kit: $work/link cache/"
fi
