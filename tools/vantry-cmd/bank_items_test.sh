#!/usr/bin/env bash
# End to end, on books of their own: bank_items answers [] on a fresh data folder, then the list
# stored under "bank.items" (written here straight into the encrypted books with the key from the
# keychain) in stored order with all nine keys, and a list that does not read as the reader's
# message. The connections page reads the same list, and the runner takes --bank-relay URL.
#   bank_items_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it reads the database key from the session's keychain.
set -euo pipefail

runner=$1
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-bank-items.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/com.cobaltwren.vantry"
status=0

call() {
  "$runner" --today 2026-03-15 "$folder" <<<"$1" 2>"$scratch/stderr" || {
    echo "FAIL: vantry-cmd stopped:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  }
}

expect() {
  local got=$1 want=$2 what=$3
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "$what" "$want" "$got" >&2
    status=1
  fi
}

# Stores the text under "bank.items", as the program's own writes would.
store_items() {
  local key quoted
  key=$(secret-tool lookup service app.vantry.desktop account database-key)
  quoted=${1//\'/\'\'}
  printf "PRAGMA key = '%s';\nINSERT INTO setting (key, value) VALUES ('bank.items', '%s')\n  ON CONFLICT (key) DO UPDATE SET value = excluded.value;\n" \
    "$key" "$quoted" | sqlcipher "$folder/vantry.db" >/dev/null
}

expect "$(call '{"cmd":"bank_items"}')" \
  '{"cmd":"bank_items","handled":true,"reply":[]}' "a fresh folder has no bank items"

store_items '[{"itemId":"item-b","institution":"Second Bank","status":"paused","future":{"x":1}},{"itemId":"item-a","institution":"First Bank","cursor":"c-1","status":"active","lastSynced":"2026-03-14","lastError":"","logo":"","color":"#0a0b0c","logoChecked":true}]'
expect "$(call '{"cmd":"bank_items"}')" \
  '{"cmd":"bank_items","handled":true,"reply":[{"itemId":"item-b","institution":"Second Bank","cursor":"","status":"paused","lastSynced":"","lastError":"","logo":"","color":"","logoChecked":false},{"itemId":"item-a","institution":"First Bank","cursor":"c-1","status":"active","lastSynced":"2026-03-14","lastError":"","logo":"","color":"#0a0b0c","logoChecked":true}]}' \
  "the stored list in stored order"
page=$(call '{"cmd":"connections"}')
[[ $page == *'"name":"Bank connections (Plaid)",'*'"inUse":true,'* ]] ||
  { echo "FAIL: the connections page does not show the active bank in use: $page" >&2; status=1; }

store_items '[{"itemId":"item-a","institution":"First Bank"}]'
expect "$(call '{"cmd":"bank_items"}')" \
  '{"cmd":"bank_items","handled":true,"error":"missing field `status` at line 1 column 47"}' \
  "a list without a status"

# --bank-relay names the relay in place of the build's; it needs its address.
expect "$("$runner" --bank-relay https://relay.example.test "$folder" <<<'{"cmd":"bank_items"}' 2>&1 | head -c 60)" \
  '{"cmd":"bank_items","handled":true,"error":"missing field `s' "--bank-relay with an address"
if "$runner" "$folder" --bank-relay </dev/null 2>/dev/null; then
  echo "FAIL: --bank-relay without an address was accepted" >&2
  status=1
fi

exit "$status"
