#!/usr/bin/env bash
# End to end: vantry-cmd as a person uses it. --help and the bad command lines; the library
# folder chosen in one run and a document filed into it in the next (the runner opens the books
# as the window does); file arguments written {"@file": "path"}; the nearest names for a mistyped
# command. The scratch folder is written SCRATCH in the lines compared here.
#   person_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-person.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
data="$scratch/data"
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

# --- The command line ---------------------------------------------------------------------------
"$runner" --help >"$scratch/help" || fail "--help did not exit 0"
for text in '{"cmd": "add_manual_account", "args":' '"handled":true,"reply":' '{"event":"name"' \
    '--today YYYY-MM-DD' '{"@file": "path"}' 'docs/commands.md'; do
  grep -qF -- "$text" "$scratch/help" || fail "--help does not say $text"
done
# Each refused with one line on standard error and status 2, before anything is opened.
for args in "--bogus $data" "$data $scratch/other" "--today" "--today 2026-02-30 $data" \
    "--today march $data"; do
  code=0
  # shellcheck disable=SC2086
  "$runner" $args </dev/null >/dev/null 2>"$scratch/stderr" || code=$?
  [ "$code" -eq 2 ] || fail "vantry-cmd $args ended with $code, not 2"
  [ "$(wc -l <"$scratch/stderr")" -eq 1 ] || fail "vantry-cmd $args wrote other than one line"
done
[ ! -e "$data" ] || fail "a refused command line opened the books"

# --- Runs -----------------------------------------------------------------------------------------
run() {  # name: the calls on standard input; the answers in $scratch/name.out, errors in .err
  if ! (cd "$scratch" && "$runner" --today 2026-03-15 "$data") >"$scratch/$1.raw" \
      2>"$scratch/$1.err"; then
    echo "FAIL: vantry-cmd stopped on $1:" >&2
    cat "$scratch/$1.err" >&2
    exit 1
  fi
  sed "s|$scratch|SCRATCH|g" "$scratch/$1.raw" >"$scratch/$1.out"
}

expect() {  # name, then the expected lines
  local name=$1
  shift
  printf '%s\n' "$@" | diff -u - "$scratch/$name.out" || fail "$name answered otherwise"
}

# The library folder set in the first run is the one of the next: a document files into it and a
# watched folder inside it is refused.
mkdir -p "$scratch/lib/Taxes"
printf '{"cmd":"set_library_folder","args":{"path":"%s/lib"}}\n' "$scratch" | run first
expect first '{"cmd":"set_library_folder","handled":true,"reply":"SCRATCH/lib"}'

printf 'Dear neighbour,\nthe garden meeting is on Tuesday.\n' >"$scratch/letter.txt"
run second <<EOF2
{"cmd":"library_folder"}
{"cmd":"file_document","args":{"name":"letter.txt","bytes":{"@file":"letter.txt"}}}
{"cmd":"add_watched_folder","args":{"path":"$scratch/lib/Taxes","mode":"copy","onlyFinancial":false}}
EOF2
grep -q '^{"cmd":"library_folder","handled":true,"reply":"SCRATCH/lib"}$' "$scratch/second.out" ||
  fail "the library folder of the first run was not the second's"
grep -q '"filedAs":"Other/Undated/letter.txt"' "$scratch/second.out" ||
  fail "the document was not filed into the library"
cmp -s "$scratch/letter.txt" "$scratch/lib/Other/Undated/letter.txt" ||
  fail "the filed document is not the file's bytes"
grep -q '^{"cmd":"add_watched_folder","handled":true,"error":' "$scratch/second.out" ||
  fail "a watched folder inside the library was accepted"

# File arguments: a file that can't be read is an error line naming it and the call is not made;
# an object that is not exactly one "@file" text is the command's own argument.
printf 'Date,Description,Amount\n2026-03-02,COFFEE CART,-4.50\n' >"$scratch/march.csv"
mkdir -p "$scratch/a folder.csv"
run files <<'EOF2'
{"cmd":"add_manual_account","args":{"name":"Checking","kind":"checking","balanceCents":50000}}
{"cmd":"import_statement","args":{"bytes":{"@file":"missing.csv"},"account":"Checking","kind":"checking"}}
{"cmd":"import_statement","args":{"bytes":{"@file":"a folder.csv"},"account":"Checking","kind":"checking"}}
{"cmd":"csv_preview","args":{"bytes":{"@file":7}}}
{"cmd":"csv_preview","args":{"bytes":{"@file":"march.csv","more":1}}}
{"cmd":"import_statement","args":{"bytes":{"@file":"march.csv"},"account":"Checking","kind":"checking"}}
{"cmd":"accounts"}
EOF2
expect files \
  '{"cmd":"add_manual_account","handled":true,"reply":1}' \
  '{"cmd":"import_statement","handled":false,"error":"could not read the file missing.csv for \"bytes\": there is no such file"}' \
  '{"cmd":"import_statement","handled":false,"error":"could not read the file a folder.csv for \"bytes\": it is a folder"}' \
  '{"cmd":"csv_preview","handled":true,"error":"invalid args `bytes` for command `csv_preview`: invalid type: map, expected a sequence"}' \
  '{"cmd":"csv_preview","handled":true,"error":"invalid args `bytes` for command `csv_preview`: invalid type: map, expected a sequence"}' \
  '{"cmd":"import_statement","handled":true,"reply":{"account":"Checking","parsed":1,"added":1,"skippedDuplicates":0,"uncategorized":1,"totalCents":-450,"periodEnd":"2026-03-02","filedAs":null,"statementBalanceCents":null,"balanceAfterCents":49550,"reconciled":null,"differenceCents":null}}' \
  '{"cmd":"accounts","handled":true,"reply":[{"id":1,"name":"Checking","kind":"checking","balanceCents":49550,"openingCents":50000,"amountsReversed":null,"side":"personal","owner":"joint","group":null,"visibility":"shared"}]}'

# A mistyped name: the nearest names on standard error, the entry's own answer on the line.
run typo <<'EOF2'
{"cmd":"add_manual_acount"}
{"cmd":"set_budgett","args":{}}
{"cmd":"zzzzzz"}
EOF2
expect typo \
  '{"cmd":"add_manual_acount","handled":false,"error":"Command add_manual_acount not found"}' \
  '{"cmd":"set_budgett","handled":false,"error":"Command set_budgett not found"}' \
  '{"cmd":"zzzzzz","handled":false,"error":"Command zzzzzz not found"}'
printf '%s\n' 'vantry-cmd: add_manual_acount: did you mean add_manual_account?' \
  'vantry-cmd: set_budgett: did you mean set_budget?' |
  diff -u - "$scratch/typo.err" || fail "the suggestions differ"
exit $status
