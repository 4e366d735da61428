#!/usr/bin/env bash
# End to end: watched folders (added and scanned at once, a CSV folder with its account, paused,
# removed), the receipt folder and the Downloads folder through vantry-cmd, on a data folder of
# its own. The library and the watched folders are made in a scratch folder (written LIB and DIR
# in the files compared here); log and scan times read AT.
#   watch_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/watch
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-watch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
lib="$scratch/lib"
dir="$scratch/dir"
mkdir -p "$lib" "$dir/Downloads" "$dir/Bank" "$dir/Receipts" "$dir/Moved" "$scratch/config"
printf 'A note to self\nbuy stamps\n' >"$dir/Downloads/note.pdf"
printf 'Date,Description,Amount\n2026-03-01,Corner Cafe,-4.50\n2026-03-02,Bakery,-3.25\n' \
  >"$dir/Bank/march.csv"
printf 'Corner Cafe\n2026-03-01\nTotal 4.50\n' >"$dir/Receipts/cafe.txt"
printf 'A note to self\nbuy stamps\n' >"$dir/Moved/note again.pdf"
printf 'Only here\n' >"$dir/Moved/only.pdf"
touch -d '1 minute ago' "$dir"/*/*
# The Downloads folder the system names, through the XDG user directories.
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$dir/Downloads" >"$scratch/config/user-dirs.dirs"

sed -e "s|LIB|$lib|g" -e "s|DIR|$dir|g" "$here/watch.in" >"$scratch/watch.in"
if ! XDG_CONFIG_HOME="$scratch/config" "$runner" --today 2026-03-15 "$scratch/data" \
    <"$scratch/watch.in" >"$scratch/actual" 2>"$scratch/stderr"; then
  echo "FAIL: vantry-cmd stopped on watch.in:" >&2
  cat "$scratch/stderr" >&2
  exit 1
fi
status=0
sed -e "s|$lib|LIB|g" -e "s|$dir|DIR|g" -e 's|"at":"[^"]*"|"at":"AT"|g' \
  -e 's|"lastScan":"[0-9-]* [0-9:]*"|"lastScan":"AT"|g' "$scratch/actual" |
  diff -u "$here/watch.out" - || status=1
# Copy mode leaves the file; move mode deletes what the library holds and keeps what it doesn't.
[ -e "$dir/Downloads/note.pdf" ] || { echo "FAIL: a copied file was deleted" >&2; status=1; }
[ ! -e "$dir/Moved/note again.pdf" ] || { echo "FAIL: a moved file is still there" >&2; status=1; }
[ ! -e "$dir/Moved/only.pdf" ] || { echo "FAIL: a filed moved file is still there" >&2; status=1; }
exit $status
