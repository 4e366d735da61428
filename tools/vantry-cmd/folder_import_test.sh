#!/usr/bin/env bash
# End to end: the folder import, the mapped CSV import and the file import through vantry-cmd,
# over a folder of statements made here (with a subfolder named like a CSV file, a link and a
# file over the size limit beside the files in testdata) and a library folder in the same
# scratch folder. The scratch folder is a fresh temporary folder each time, so the replies are
# compared with it written as SCRATCH.
#   folder_import_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/folder_import
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-folder-import.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/com.cobaltwren.vantry"
statements="$scratch/statements"
library="$scratch/library"

cp -R "$here/statements" "$statements"
mkdir "$statements/x.csv"
cp "$here/statements/apple.csv" "$statements/x.csv/inner.csv"
printf 'Date,Description,Amount\n2026-02-12,LINKED,-9.00\n' >"$scratch/outside.csv"
ln -s "$scratch/outside.csv" "$statements/link.csv"
cp "$here/statements/apple.csv" "$statements/big.csv"
truncate -s 20000001 "$statements/big.csv"

sed -e "s|LIBRARY|$library|g" -e "s|STATEMENTS|$statements|g" "$here/folder_import.in" >"$scratch/in"
if ! "$runner" --today 2026-03-15 "$folder" <"$scratch/in" >"$scratch/actual" 2>"$scratch/stderr"; then
  echo "FAIL: vantry-cmd stopped:" >&2
  cat "$scratch/stderr" >&2
  exit 1
fi
status=0
sed "s|$scratch|SCRATCH|g" "$scratch/actual" | diff -u "$here/folder_import.out" - || status=1
# What was filed, and that nothing was written beside the statements.
(cd "$library" && find . -type f | LC_ALL=C sort) | diff -u "$here/library_files.txt" - || status=1
cmp "$scratch/outside.csv" <(printf 'Date,Description,Amount\n2026-02-12,LINKED,-9.00\n') || status=1
exit $status
