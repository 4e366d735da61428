#!/usr/bin/env bash
# End to end: the document vault, receipt and bill commands through vantry-cmd. A document
# export goes into the Exports folder of the data folder under its cleaned name and answers with
# the file's path (compared here with the data folder written as DATA); exporting a document that
# is not there makes no Exports folder.
#   vault_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/vault
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-vault.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/com.cobaltwren.vantry"
exports="$folder/Exports"

status=0
for name in vault_missing vault; do
  if ! "$runner" --today 2026-03-15 "$folder" <"$here/$name.in" >"$scratch/actual" \
      2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped on $name.in:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  sed "s|$folder|DATA|g" "$scratch/actual" | diff -u "$here/$name.out" - || status=1
  if [ "$name" = vault_missing ] && [ -e "$exports" ]; then
    echo "FAIL: exporting a missing document made the Exports folder" >&2
    status=1
  fi
done

# The three exports, the first one written twice over the same name, and nothing else.
printf 'vault-12-bank_ march_.pdf\nvault-13-statement\nvault-14-\n' >"$scratch/expected_files"
LC_ALL=C ls -A "$exports" | diff -u "$scratch/expected_files" - || status=1
printf 'March statement of the bank' | cmp - "$exports/vault-12-bank_ march_.pdf" || status=1
printf 'statement text' | cmp - "$exports/vault-13-statement" || status=1
printf 'dots only' | cmp - "$exports/vault-14-" || status=1
exit $status
