#!/usr/bin/env bash
# End to end: the backup page's commands through vantry-cmd on a keyed store. Backups now into
# the default folder (two in one second: the second name carries "-2", each an encrypted copy),
# the JSON backup exported twice in one day and restored into fresh books, and the restore's
# refusals. Answers are compared with the scratch folder written as SCRATCH and byte sizes as N.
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
bytes=$(od -An -tu1 -v "$folder/Exports/vantry-backup-2026-03-15.json" | tr -s ' \n' ',' |
  sed -e 's/^,//' -e 's/,$//')
{
  printf '{"cmd":"restore_backup","args":{"bytes":[%s]}}\n' "$bytes"
  printf '{"cmd":"restore_backup","args":{"bytes":[%s]}}\n' "$bytes"
  cat "$here/refusals.in"
} >"$scratch/restore.in"
run "$fresh" "$scratch/restore.in" "$scratch/restore.actual"
written "$scratch/restore.actual" | diff -u "$here/restore.out" - || status=1
exit $status
