#!/usr/bin/env bash
# End to end: the household workbook through vantry-cmd. Without --save-as the save chooser is
# cancelled and the command answers null; with it, the workbook is written there (".xlsx" added)
# and every part of the file is checked by unzip and xmllint, the nine sheets named in order.
#   workbook_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/workbook
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-workbook.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/com.cobaltwren.vantry"
status=0

run() {
  if ! "$runner" --today 2026-03-15 "$@" <"$here/workbook.in" >"$scratch/actual" 2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  sed "s|$scratch|SCRATCH|g" "$scratch/actual"
}

run "$folder" | diff -u "$here/cancelled.out" - || status=1
run --save-as "$scratch/out/household" "$scratch/other" | diff -u "$here/saved.out" - || status=1

book="$scratch/out/household.xlsx"
unzip -tq "$book" >/dev/null || { echo "FAIL: unzip -t refused the workbook" >&2; status=1; }
mkdir "$scratch/parts"
unzip -q "$book" -d "$scratch/parts"
while IFS= read -r -d '' part; do
  xmllint --noout "$part" || { echo "FAIL: $part is not well-formed XML" >&2; status=1; }
done < <(find "$scratch/parts" -type f \( -name '*.xml' -o -name '*.rels' \) -print0)
sheets=$(grep -o '<sheet name="[^"]*"' "$scratch/parts/xl/workbook.xml" | sed 's/<sheet name="//; s/"$//' |
  paste -sd '|')
expected='Summary|Accounts|Transactions|By category|Mine Yours Ours|Budgets|Plan|Projection|Scenarios'
[ "$sheets" = "$expected" ] || { echo "FAIL: sheets $sheets" >&2; status=1; }
exit $status
