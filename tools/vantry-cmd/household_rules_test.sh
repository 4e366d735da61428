#!/usr/bin/env bash
# End to end, on books of their own: two data folders (two computers) and one shared folder, the
# second with an account of its own that has the number the first's joint account has on the
# first. A smart rule the first limits to the joint account files the joint account's lines on
# the second, on every import, and leaves the second's own account alone. Then both import one
# statement before a pass, with a smart rule of the second's filing its lines on each; the first
# files one line again by hand and clears the tags the rule gave another: after the passes both
# hold the first's edits and the rule's values elsewhere, and no conflict is listed. A note both
# edit is listed as each shows the line, and a watch list of a private payee stays home.
#   household_rules_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-household-rules.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
shared="$scratch/shared"
mkdir -p "$shared"
first="$scratch/first/com.cobaltwren.vantry"
second="$scratch/second/com.cobaltwren.vantry"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# call FOLDER JSON: one command on the books in FOLDER, run in the scratch folder (where the
# statements lie); prints the reply line.
call() {
  local out
  out=$(cd "$scratch" && "$runner" --today 2026-03-20 "$1" <<<"$2" 2>"$scratch/stderr") ||
    fail "vantry-cmd stopped on $2: $(cat "$scratch/stderr")"
  printf '%s\n' "$out"
}

expect() {
  [ "$2" = "$3" ] || fail "$1
  expected: $2
  actual:   $3"
}

# The id of the named account on the books in FOLDER.
account_id() {
  sed -n "s/.*\"id\":\([0-9]*\),\"name\":\"$2\".*/\1/p" <<<"$(call "$1" '{"cmd":"accounts"}')"
}

# The lines of the books in FOLDER, one "account|payee|category|tags" each, in day order.
lines() {
  call "$1" '{"cmd":"transactions","args":{"from":"2026-01-01","to":"2026-12-31","onlyUncategorized":false}}' |
    jq -r '.reply | sort_by(.day, .payee) | .[] |
      [.account, .payee, (.category // ""), (.tags | join(","))] | join("|")'
}

sync_now() {
  local reply
  reply=$(call "$1" '{"cmd":"household_sync_now"}')
  grep -q '^{"cmd":"household_sync_now","handled":true,"reply":{"sent":[0-9]*,"files_read":[0-9]*,"merge":{.*},"problems":\[\]}}$' <<<"$reply" ||
    fail "sync: $reply"
}

import() {  # FOLDER ACCOUNT FILE
  local reply
  reply=$(call "$1" "{\"cmd\":\"import_statement\",\"args\":{\"bytes\":{\"@file\":\"$3\"},\"account\":\"$2\",\"kind\":\"checking\"}}")
  grep -q '"handled":true,"reply":{"account":' <<<"$reply" || fail "import into $2: $reply"
}

# Each computer's first account: the second's own wallet has the number of the first's joint
# account.
call "$first" '{"cmd":"add_manual_account","args":{"name":"Joint checking","kind":"checking","balanceCents":0}}' >/dev/null
call "$second" '{"cmd":"add_manual_account","args":{"name":"Wallet","kind":"cash","balanceCents":0}}' >/dev/null
joint=$(account_id "$first" "Joint checking")
[ "$joint" = "$(account_id "$second" "Wallet")" ] || fail "the first accounts have different ids"

# Pairing, as household_test.sh does it.
started=$(call "$first" "{\"cmd\":\"start_household\",\"args\":{\"folder\":\"$shared\"}}")
code=$(sed -n 's/.*"code":"\([0-9A-Z-]*\)".*/\1/p' <<<"$started")
[ -n "$code" ] || fail "no code in $started"
call "$second" "{\"cmd\":\"join_household\",\"args\":{\"folder\":\"$shared\",\"code\":\"$code\"}}" >/dev/null
device=$(sed -n 's/.*"device":"\([0-9a-f]*\)".*/\1/p' <<<"$(call "$first" '{"cmd":"household_pending"}')")
expect "accept" '{"cmd":"accept_household_partner","handled":true,"reply":null}' \
  "$(call "$first" "{\"cmd\":\"accept_household_partner\",\"args\":{\"device\":\"$device\"}}")"
sync_now "$first"
sync_now "$second"
sync_now "$first"
joint_there=$(account_id "$second" "Joint checking")
[ -n "$joint_there" ] && [ "$joint_there" != "$joint" ] ||
  fail "the joint account on the second: $(call "$second" '{"cmd":"accounts"}')"

# --- A rule limited to an account -------------------------------------------------------------
saved=$(call "$first" "{\"cmd\":\"save_smart_rule\",\"args\":{\"rule\":{\"id\":0,\"name\":\"Coffee\",\"enabled\":true,\"when\":{\"merchant\":{\"how\":\"contains\",\"text\":\"coffee\"},\"accounts\":[$joint]},\"then\":{\"category\":\"Coffee\"}}}}")
grep -q '"summary":"When merchant contains \\"coffee\\", 1 account: file under Coffee"' <<<"$saved" ||
  fail "save: $saved"
sync_now "$first"
sync_now "$second"
rules_there=$(call "$second" '{"cmd":"smart_rules"}')
grep -qF "\"accounts\":[$joint_there]" <<<"$rules_there" || fail "the rule on the second: $rules_there"

printf 'Date,Description,Amount\n2026-03-06,COFFEE KIOSK,-3.00\n' >"$scratch/wallet.csv"
printf 'Date,Description,Amount\n2026-03-06,COFFEE CART,-3.50\n' >"$scratch/joint.csv"
import "$second" "Wallet" wallet.csv
import "$second" "Joint checking" joint.csv
expect "the rule on the second's imports" "Joint checking|COFFEE CART|Coffee|
Wallet|COFFEE KIOSK||" "$(lines "$second")"
# The first still holds the rule for its joint account, and nothing of it came back changed.
sync_now "$second"
sync_now "$first"
grep -qF "\"accounts\":[$joint]" <<<"$(call "$first" '{"cmd":"smart_rules"}')" ||
  fail "the rule on the first: $(call "$first" '{"cmd":"smart_rules"}')"

# --- A shared smart rule on both imports of one statement -------------------------------------
saved=$(call "$second" '{"cmd":"save_smart_rule","args":{"rule":{"id":0,"name":"Fuel","enabled":true,"when":{"merchant":{"how":"contains","text":"gas"}},"then":{"category":"Fuel","addTags":["car"]}}}}')
grep -q '"handled":true,"reply":{"id":2,' <<<"$saved" || fail "save on the second: $saved"
sync_now "$second"
sync_now "$first"
printf 'Date,Description,Amount\n2026-03-10,GAS ONE,-40.00\n2026-03-11,GAS TWO,-41.00\n2026-03-12,GAS THREE,-42.00\n' >"$scratch/gas.csv"
import "$first" "Joint checking" gas.csv
import "$second" "Joint checking" gas.csv
line_id() {  # FOLDER PAYEE
  call "$1" '{"cmd":"transactions","args":{"from":"2026-01-01","to":"2026-12-31","onlyUncategorized":false}}' |
    jq -r --arg payee "$2" '.reply[] | select(.payee == $payee) | .id'
}
refiled=$(call "$first" "{\"cmd\":\"set_category\",\"args\":{\"id\":$(line_id "$first" "GAS ONE"),\"category\":\"Gas\",\"remember\":false}}")
grep -qF '{"cmd":"set_category","handled":true,"reply":{"category":"Gas","alsoUpdated":0,' <<<"$refiled" ||
  fail "refile: $refiled"
expect "clear the tags" '{"cmd":"set_note_tags","handled":true,"reply":null}' \
  "$(call "$first" "{\"cmd\":\"set_note_tags\",\"args\":{\"id\":$(line_id "$first" "GAS TWO"),\"note\":\"\",\"tags\":\"\"}}")"
sync_now "$first"
sync_now "$second"
sync_now "$first"
sync_now "$second"
gas_lines=$(lines "$first" | grep '|GAS ')
expect "the statement's lines on the first" "Joint checking|GAS ONE|Gas|car
Joint checking|GAS TWO|Fuel|
Joint checking|GAS THREE|Fuel|car" "$gas_lines"
expect "the statement's lines on the second" "$gas_lines" "$(lines "$second" | grep '|GAS ')"
for folder in "$first" "$second"; do
  expect "conflicts" '{"cmd":"household_conflicts","handled":true,"reply":[]}' \
    "$(call "$folder" '{"cmd":"household_conflicts"}')"
done

# --- A conflict is named as each computer shows the line --------------------------------------
three=$(line_id "$first" "GAS THREE")
call "$first" "{\"cmd\":\"set_note_tags\",\"args\":{\"id\":$three,\"note\":\"first\",\"tags\":\"car\"}}" >/dev/null
call "$second" "{\"cmd\":\"set_note_tags\",\"args\":{\"id\":$(line_id "$second" "GAS THREE"),\"note\":\"second\",\"tags\":\"car\"}}" >/dev/null
for folder in "$first" "$second" "$first"; do sync_now "$folder"; done
listed=$(call "$first" '{"cmd":"household_conflicts"}'; call "$second" '{"cmd":"household_conflicts"}')
grep -qF '"label":"2026-03-12, Joint checking, -$42.00, GAS THREE"' <<<"$listed" ||
  fail "no conflict named as the line shows: $listed"
grep -qE '"h:[0-9a-f]{32}"' <<<"$(jq -r '.reply[].label' <<<"$listed" 2>/dev/null)" &&
  fail "a conflict named by its id: $listed"

# --- A watch list of a private line's payee stays on its computer -----------------------------
printf 'Date,Description,Amount\n2026-03-20,OBSIDIAN AUCTION HOUSE,-99.00\n' >"$scratch/private.csv"
import "$first" "Joint checking" private.csv
auction=$(line_id "$first" "OBSIDIAN AUCTION HOUSE")
call "$first" "{\"cmd\":\"set_txn_private\",\"args\":{\"id\":$auction,\"private\":true}}" >/dev/null
call "$first" '{"cmd":"save_watch_lists","args":{"lists":[{"name":"Auction","query":"obsidian auction house"},{"name":"Fuel","query":"gas"}]}}' >/dev/null
for folder in "$first" "$second"; do sync_now "$folder"; done
theirs=$(call "$second" '{"cmd":"watch_lists"}')
grep -qiF 'obsidian' <<<"$theirs" && fail "the private payee's watch list reached the second: $theirs"
grep -qF '"query":"gas"' <<<"$theirs" || fail "the shared watch list did not travel: $theirs"
grep -qiF 'obsidian' <<<"$(call "$first" '{"cmd":"watch_lists"}')" || fail "the first lost its watch list"
echo "household rules: ok"
