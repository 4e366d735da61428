#!/usr/bin/env bash
# End to end: the page's reports through vantry-cmd. A three-page PDF report is saved into the
# Exports folder under its cleaned stem and checked by qpdf and pdftotext (the title with its
# accent and ellipsis, "Page 2 of 3", an amount right-aligned on 558 points); a CSV report is
# saved as "vantry-report.csv"; a refused document or kind writes nothing.
#   reports_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/reports
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-reports.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/com.cobaltwren.vantry"

if ! "$runner" --today 2026-03-15 "$folder" <"$here/reports.in" >"$scratch/actual" 2>"$scratch/stderr"; then
  echo "FAIL: vantry-cmd stopped:" >&2
  cat "$scratch/stderr" >&2
  exit 1
fi
status=0
sed "s|$folder|DATA|g" "$scratch/actual" | diff -u "$here/reports.out" - || status=1
pdf="$folder/Exports/Budget MayJune.pdf"
qpdf --check "$pdf" >/dev/null || { echo "FAIL: qpdf --check refused the report" >&2; status=1; }
pdftotext -layout "$pdf" "$scratch/text"
grep -q 'Café spending …' "$scratch/text" || { echo "FAIL: no title" >&2; status=1; }
grep -q 'Page 2 of 3' "$scratch/text" || { echo "FAIL: no Page 2 of 3" >&2; status=1; }
# The amount column is right-aligned: its words end at the right edge of the text, 558 points.
pdftotext -bbox "$pdf" "$scratch/boxes.html"
right=$(grep '>89.50<' "$scratch/boxes.html" | sed 's/.*xMax="\([0-9.]*\)".*/\1/' | head -n 1)
awk -v x="$right" 'BEGIN { exit !(x > 557.5 && x < 558.5) }' ||
  { echo "FAIL: the amount ends at $right, not 558" >&2; status=1; }
[ "$(cat "$folder/Exports/vantry-report.csv")" = "$(printf 'a,b\r')" ] ||
  { echo "FAIL: the CSV report" >&2; status=1; }
[ ! -e "$folder/Exports/x.CSV" ] || { echo "FAIL: a refused kind was written" >&2; status=1; }
exit $status
