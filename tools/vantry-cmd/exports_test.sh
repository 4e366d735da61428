#!/usr/bin/env bash
# End to end: the transaction exports through vantry-cmd write their files into the Exports
# folder of the data folder and answer with the files' paths (compared here with the data folder
# written as DATA, since it is a fresh temporary folder each time), never replacing a file.
#   exports_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/exports
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-exports.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/com.cobaltwren.vantry"

if ! "$runner" --today 2026-03-15 "$folder" <"$here/exports.in" >"$scratch/actual" 2>"$scratch/stderr"; then
  echo "FAIL: vantry-cmd stopped:" >&2
  cat "$scratch/stderr" >&2
  exit 1
fi
status=0
sed "s|$folder|DATA|g" "$scratch/actual" | diff -u "$here/exports.out" - || status=1
exports="$folder/Exports"
cmp "$here/transactions.csv" "$exports/vantry-transactions-2026-03-01-to-2026-03-31.csv" || status=1
cmp "$here/transactions.csv" "$exports/vantry-transactions-2026-03-01-to-2026-03-31 (2).csv" ||
  status=1
head -c 4 "$exports/vantry-transactions-2026-03-01-to-2026-03-31.xlsx" | od -An -tx1 |
  grep -q '50 4b 03 04' || { echo "FAIL: the workbook is no ZIP file" >&2; status=1; }
exit $status
