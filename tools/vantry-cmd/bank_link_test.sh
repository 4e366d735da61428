#!/usr/bin/env bash
# End to end, on books of their own: linking a bank through vantry-cmd against a scripted bank
# sync service on 127.0.0.1 (fake_relay_serve) with a recording xdg-open first on PATH. Connect
# opens the link page, the finish stores the item and its saved sign-in, pause and sync all, then
# unlink takes it all away again; the access token is never written into the data folder.
#   bank_link_test.sh VANTRY_CMD FAKE_RELAY_SERVE
# Run it through scripts/with-keyring: the saved sign-ins live in the session's keychain.
set -euo pipefail

runner=$1
serve=$2
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-bank-link.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/com.cobaltwren.vantry"
export XDG_CONFIG_HOME="$scratch/config"
status=0
token=access-sandbox-secret-77

mkdir -p "$scratch/bin"
cat >"$scratch/bin/xdg-open" <<SCRIPT
#!/usr/bin/env bash
printf '%s|%s\n' "\$#" "\$*" >>"$scratch/opened"
SCRIPT
chmod +x "$scratch/bin/xdg-open"
export PATH="$scratch/bin:$PATH"

cat >"$scratch/replies" <<REPLIES
/link/token 200 {"link_token":"link-sandbox 1"}
/link/exchange 200 {"access_token":"$token","item_id":"item-e2e"}
/transactions/sync 200 {"accounts":[{"account_id":"acc-1","name":"Everyday","mask":"1234","type":"depository","subtype":"checking"}],"added":[{"transaction_id":"t1","account_id":"acc-1","date":"2026-03-10","amount":4.5,"name":"Corner Cafe"}],"next_cursor":"c1"}
/institution 200 {"name":"First Bank","primary_color":"#0A0B0C"}
/transactions/sync 200 {"next_cursor":"c2"}
/item/remove 200 {"removed":true}
REPLIES
coproc RELAY { "$serve" "$scratch/replies" "$scratch/requests"; }
read -r base <&"${RELAY[0]}"

call() {
  "$runner" --today 2026-03-15 --bank-relay "$base" "$folder" <<<"$1" 2>"$scratch/stderr" || {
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

expect "$(call '{"cmd":"bank_connect"}')" '{"cmd":"bank_connect","handled":true,"reply":null}' \
  "bank_connect"
# The browser is started without being waited for.
for _ in $(seq 50); do [ -s "$scratch/opened" ] && break; sleep 0.1; done
opened=$(cat "$scratch/opened" 2>/dev/null || true)
[[ $opened =~ ^1\|${base}/link\?token=link-sandbox%201\&state=[0-9a-f]{32}$ ]] ||
  { echo "FAIL: the link page opened was: $opened" >&2; status=1; }
[[ $(head -n 1 "$scratch/requests") =~ ^/link/token\ \{\"client_user_id\":\"[0-9a-f]{24}\"\}$ ]] ||
  { echo "FAIL: the link token request: $(head -n 1 "$scratch/requests")" >&2; status=1; }

expect "$(call '{"cmd":"bank_relink","args":{"itemId":"item-x"}}')" \
  '{"cmd":"bank_relink","handled":true,"error":"That bank is not linked."}' "relink of no item"
expect "$(call '{"cmd":"bank_finish_link","args":{"publicToken":"public-sandbox-1","institution":" First Bank "}}')" \
  '{"cmd":"bank_finish_link","handled":true,"reply":{"added":1,"updated":0,"removed":0,"skipped":0,"reconciled":0}}' \
  "bank_finish_link"
expect "$(call '{"cmd":"bank_items"}')" \
  '{"cmd":"bank_items","handled":true,"reply":[{"itemId":"item-e2e","institution":"First Bank","cursor":"c1","status":"active","lastSynced":"2026-03-15","lastError":"","logo":"","color":"#0a0b0c","logoChecked":true}]}' \
  "the linked item"
expect "$(secret-tool lookup service app.vantry.desktop account plaid:item-e2e)" "$token" \
  "the saved sign-in"

expect "$(call '{"cmd":"bank_set_paused","args":{"itemId":"item-e2e","paused":true}}')" \
  '{"cmd":"bank_set_paused","handled":true,"reply":null}' "pause"
expect "$(call '{"cmd":"bank_sync_all"}')" '{"cmd":"bank_sync_all","handled":true,"reply":[]}' \
  "sync of all with the one item paused"
expect "$(call '{"cmd":"bank_set_paused","args":{"itemId":"item-e2e","paused":false}}')" \
  '{"cmd":"bank_set_paused","handled":true,"reply":null}' "resume"
expect "$(call '{"cmd":"bank_sync_all"}')" \
  '{"cmd":"bank_sync_all","handled":true,"reply":[{"bank":"First Bank","report":{"added":0,"updated":0,"removed":0,"skipped":0,"reconciled":0},"error":null}]}' \
  "sync of all"

expect "$(call '{"cmd":"bank_unlink","args":{"itemId":"item-e2e"}}')" \
  '{"cmd":"bank_unlink","handled":true,"reply":1}' "bank_unlink"
expect "$(call '{"cmd":"bank_items"}')" '{"cmd":"bank_items","handled":true,"reply":[]}' \
  "no item after the unlink"
if secret-tool lookup service app.vantry.desktop account plaid:item-e2e >/dev/null 2>&1; then
  echo "FAIL: the saved sign-in outlived the unlink" >&2
  status=1
fi

eval "exec ${RELAY[1]}>&-"
wait
user=$(sed -n 's/^\/link\/token {"client_user_id":"\(.*\)"}$/\1/p' "$scratch/requests")
expect "$(cat "$scratch/requests")" "/link/token {\"client_user_id\":\"$user\"}
/link/exchange {\"public_token\":\"public-sandbox-1\"}
/transactions/sync {\"access_token\":\"$token\"}
/institution {\"access_token\":\"$token\"}
/transactions/sync {\"access_token\":\"$token\",\"cursor\":\"c1\"}
/item/remove {\"access_token\":\"$token\"}" "the requests the relay got"

# Neither the access token nor the public token is in any file of the data folder (the log
# included).
[ -n "$(find "$folder" -name '*.log' -print -quit)" ] || { echo "FAIL: no log written" >&2; status=1; }
if grep -rlaF -e "$token" -e public-sandbox-1 "$folder"; then
  echo "FAIL: a token was written into the data folder" >&2
  status=1
fi

exit "$status"
