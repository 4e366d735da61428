#!/usr/bin/env bash
# End to end: the backup page's commands through vantry-cmd on a keyed store. Backups now into
# the default folder (two in one second: the second name carries "-2", each an encrypted copy),
# the JSON backup exported twice in one day and restored into fresh books, the restore's
# refusals, and books with a closed account backed up and restored into themselves. Answers are compared with the scratch folder written as SCRATCH and byte sizes as N.
#   backups_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/backup_shell
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-backups.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/books/com.cobaltwren.vantry"
fresh="$scratch/fresh/com.cobaltwren.vantry"
printf 'not a folder' >"$scratch/a-file"

run() {  # run DATA_FOLDER INPUT ACTUAL
  if ! "$runner" --today 2026-03-15 "$1" <"$2" >"$3" 2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
}
restore_of() {  # restore_of FILE: the restore command with the file's bytes
  printf '{"cmd":"restore_backup","args":{"bytes":[%s]}}\n' \
    "$(od -An -tu1 -v "$1" | tr -s ' \n' ',' | sed -e 's/^,//' -e 's/,$//')"
}
written() {  # written ACTUAL
  sed -e "s|$scratch|SCRATCH|g" -e 's/"lastBytes":[0-9]*/"lastBytes":N/g' \
    -e 's/"bytes":[0-9]*/"bytes":N/g' "$1"
}

status=0
sed "s|SCRATCH|$scratch|g" "$here/books.in" >"$scratch/books.in"
run "$folder" "$scratch/books.in" "$scratch/books.actual"
written "$scratch/books.actual" | diff -u "$here/books.out" - || status=1

for name in vantry-backup-2026-03-15-120000.db vantry-backup-2026-03-15-120000-2.db; do
  copy="$folder/Backups/$name"
  if [ ! -s "$copy" ]; then
    echo "FAIL: no backup $name" >&2
    status=1
  elif head -c 16 "$copy" | cmp -s - <(printf 'SQLite format 3\0'); then
    echo "FAIL: $name is not encrypted" >&2
    status=1
  fi
done
for name in vantry-backup-2026-03-15.json "vantry-backup-2026-03-15 (2).json"; do
  mode=$(stat -c %a "$folder/Exports/$name")
  [ "$mode" = 600 ] || { echo "FAIL: $name has mode $mode" >&2; status=1; }
done

# The exported file into fresh books, twice, then bytes that are no backup.
{
  restore_of "$folder/Exports/vantry-backup-2026-03-15.json"
  restore_of "$folder/Exports/vantry-backup-2026-03-15.json"
  cat "$here/refusals.in"
} >"$scratch/restore.in"
run "$fresh" "$scratch/restore.in" "$scratch/restore.actual"
written "$scratch/restore.actual" | diff -u "$here/restore.out" - || status=1

# A backup with a closed account restored into fresh books: the account comes back closed, with
# its lines (the account list leaves it out, the line list names no closed account). Those books
# exported and their file restored into them add nothing: no account, no line, the same net
# worth.
closed="$scratch/closed/com.cobaltwren.vantry"
{ restore_of "$here/closed.json"; cat "$here/closed_books.in"; } >"$scratch/closed.in"
run "$closed" "$scratch/closed.in" "$scratch/closed.actual"
written "$scratch/closed.actual" | diff -u "$here/closed_books.out" - || status=1
exported="$closed/Exports/vantry-backup-2026-03-15.json"
if grep -q '"account": ""' "$exported"; then
  echo "FAIL: the closed account's lines are written without its name" >&2
  status=1
fi
{ restore_of "$exported"; cat "$here/closed_again.in"; } >"$scratch/again.in"
run "$closed" "$scratch/again.in" "$scratch/again.actual"
written "$scratch/again.actual" | diff -u "$here/closed_again.out" - || status=1
exit $status
