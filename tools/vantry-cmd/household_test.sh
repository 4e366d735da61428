#!/usr/bin/env bash
# End to end, on books of their own: two data folders (two computers) and one shared folder.
# The first starts a household, the second joins with the code, both show the same safety words,
# the first accepts; an edit on each side reaches the other through a sync pass on each; then the
# second leaves and the first removes it. Each call is a runner
# process of its own, as each press on the page would be a command of its own.
#   household_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-household.XXXXXX")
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

# call FOLDER JSON: one command on the books in FOLDER; prints the reply line.
call() {
  local out
  out=$("$runner" --today 2026-03-15 "$1" <<<"$2" 2>"$scratch/stderr") ||
    fail "vantry-cmd stopped on $2: $(cat "$scratch/stderr")"
  printf '%s\n' "$out"
}

expect() {
  [ "$2" = "$3" ] || fail "$1
  expected: $2
  actual:   $3"
}

# The runner answers every folder chooser "cancelled"; outside a household a pass runs nowhere.
expect "chooser" '{"cmd":"choose_household_folder","handled":true,"reply":null}' \
  "$(call "$first" '{"cmd":"choose_household_folder"}')"
expect "sync outside" '{"cmd":"household_sync_now","handled":true,"reply":null}' \
  "$(call "$first" '{"cmd":"household_sync_now"}')"
[ -z "$(ls -A "$shared")" ] || fail "a pass outside a household wrote into the shared folder"

started=$(call "$first" "{\"cmd\":\"start_household\",\"args\":{\"folder\":\"$shared\"}}")
code=$(sed -n 's/.*"code":"\([0-9A-Z-]*\)".*/\1/p' <<<"$started")
household=$(sed -n 's/.*"folder":"\([^"]*\)".*/\1/p' <<<"$started")
[ ${#code} -eq 30 ] || fail "no code in $started"
case "$household" in
"$shared/Vantry Household/"????????????????) ;;
*) fail "household folder: $started" ;;
esac
[ -f "$household/invite.qvi" ] || fail "no invite in $household"
# The connections page names the household folder as where household sync goes, in use.
connections=$(call "$first" '{"cmd":"connections"}')
grep -qF "{\"name\":\"Household sync\",\"host\":\"$household\"," <<<"$connections" ||
  fail "connections: $connections"
grep -qE '"name":"Household sync","host":"[^"]*","sends":"[^"]*","inUse":true' <<<"$connections" ||
  fail "household sync not in use: $connections"

expect "start twice" '{"cmd":"start_household","handled":true,"error":"This computer is already in a household."}' \
  "$(call "$first" "{\"cmd\":\"start_household\",\"args\":{\"folder\":\"$shared\"}}")"
expect "a code too short" '{"cmd":"join_household","handled":true,"error":"That code isn'"'"'t right: it has 26 letters and numbers."}' \
  "$(call "$second" "{\"cmd\":\"join_household\",\"args\":{\"folder\":\"$shared\",\"code\":\"ABC\"}}")"

# The code typed in lower case, from the folder the partner chose.
lower=$(tr 'A-Z' 'a-z' <<<"$code")
joined=$(call "$second" "{\"cmd\":\"join_household\",\"args\":{\"folder\":\"$shared\",\"code\":\"$lower\"}}")
phrase=$(sed -n 's/^{"cmd":"join_household","handled":true,"reply":{"phrase":"\([a-z ]*\)"}}$/\1/p' <<<"$joined")
[ "$(wc -w <<<"$phrase")" -eq 6 ] || fail "join: $joined"

pending=$(call "$first" '{"cmd":"household_pending"}')
device=$(sed -n 's/.*"device":"\([0-9a-f]*\)".*/\1/p' <<<"$pending")
expect "pending" "{\"cmd\":\"household_pending\",\"handled\":true,\"reply\":[{\"device\":\"$device\",\"phrase\":\"$phrase\"}]}" "$pending"
[ -d "$household/devices/$device" ] || fail "no folder of the second computer"

expect "accept" '{"cmd":"accept_household_partner","handled":true,"reply":null}' \
  "$(call "$first" "{\"cmd\":\"accept_household_partner\",\"args\":{\"device\":\"$device\"}}")"
[ ! -e "$household/invite.qvi" ] || fail "the invite is still there after accepting"

status_first=$(call "$first" '{"cmd":"household_status"}')
expect "status of the first" "{\"cmd\":\"household_status\",\"handled\":true,\"reply\":{\"paired\":true,\"folder\":\"$household\",\"partners\":[\"$device\"],\"partnersGone\":[],\"phrase\":\"$phrase\",\"last\":null}}" "$status_first"
status_second=$(call "$second" '{"cmd":"household_status"}')
grep -qF "\"paired\":true,\"folder\":\"$household\"" <<<"$status_second" || fail "status of the second: $status_second"
grep -qF "\"phrase\":\"$phrase\"" <<<"$status_second" || fail "phrase of the second: $status_second"

# One edit on each side and a pass on each, twice: the first sends its account and line, the
# second takes them and adds a line of its own, which its next pass sends and the first's takes.
call "$first" '{"cmd":"add_manual_account","args":{"name":"Joint checking","kind":"checking","balanceCents":0}}' >/dev/null
account=$(sed -n 's/.*"id":\([0-9]*\),"name":"Joint checking".*/\1/p' <<<"$(call "$first" '{"cmd":"accounts"}')")
[ -n "$account" ] || fail "no account on the first: $(call "$first" '{"cmd":"accounts"}')"
call "$first" "{\"cmd\":\"add_transaction\",\"args\":{\"accountId\":$account,\"day\":\"2026-03-10\",\"cents\":-1250,\"payee\":\"Corner Grocer\",\"note\":\"\"}}" >/dev/null
synced=""
sync_now() {
  local reply
  reply=$(call "$1" '{"cmd":"household_sync_now"}')
  grep -q '^{"cmd":"household_sync_now","handled":true,"reply":{"sent":[0-9]*,"files_read":[0-9]*,"merge":{.*},"problems":\[\]}}$' <<<"$reply" ||
    fail "sync: $reply"
  synced+=$reply
}
sync_now "$first"
sync_now "$second"
accounts_second=$(call "$second" '{"cmd":"accounts"}')
theirs=$(sed -n 's/.*"id":\([0-9]*\),"name":"Joint checking".*/\1/p' <<<"$accounts_second")
[ -n "$theirs" ] || fail "the account did not reach the second: $accounts_second"
call "$second" "{\"cmd\":\"add_transaction\",\"args\":{\"accountId\":$theirs,\"day\":\"2026-03-12\",\"cents\":-4000,\"payee\":\"Hardware Store\",\"note\":\"\"}}" >/dev/null
sync_now "$second"
sync_now "$first"
# Row ids are each computer's own, and so is whether a line was typed on this computer
# ("byHand"); everything else of the two lists is the same.
list() {
  call "$1" '{"cmd":"transactions","args":{"from":"2026-01-01","to":"2026-12-31","onlyUncategorized":false}}' |
    sed -E 's/"(id|accountId)":[0-9]+/"\1":_/g; s/"byHand":(true|false)/"byHand":_/g'
}
list_first=$(list "$first")
expect "both lists" "$list_first" "$(list "$second")"
grep -qF '"Corner Grocer"' <<<"$list_first" && grep -qF '"Hardware Store"' <<<"$list_first" ||
  fail "a line is missing: $list_first"
last=$(call "$first" '{"cmd":"household_status"}')
grep -qE '"last":\{"atMs":[0-9]+,"sent":[0-9]+,"received":[1-9][0-9]*,"conflicts":0,"problems":\[\],"error":null\}' <<<"$last" ||
  fail "no last pass in the status: $last"

# The keys never reach a reply: no 64-digit hexadecimal text in anything answered.
if grep -Eq '[0-9a-f]{64}' <<<"$started$joined$pending$status_first$status_second$synced$last"; then
  fail "a key in a reply"
fi

# The second leaves (twice: the second time there is nothing left to do); the first then sees
# its partner gone and removes it.
expect "leave" '{"cmd":"leave_household","handled":true,"reply":null}' "$(call "$second" '{"cmd":"leave_household"}')"
expect "leave again" '{"cmd":"leave_household","handled":true,"reply":null}' "$(call "$second" '{"cmd":"leave_household"}')"
[ ! -e "$household/devices/$device" ] || fail "the second computer's folder stayed"
expect "status after leaving" '{"cmd":"household_status","handled":true,"reply":{"paired":false,"folder":null,"partners":[],"partnersGone":[],"phrase":null,"last":null}}' \
  "$(call "$second" '{"cmd":"household_status"}')"
grep -qF "\"partnersGone\":[\"$device\"]" <<<"$(call "$first" '{"cmd":"household_status"}')" ||
  fail "the first does not see its partner gone"

expect "remove" '{"cmd":"remove_household_partner","handled":true,"reply":null}' \
  "$(call "$first" "{\"cmd\":\"remove_household_partner\",\"args\":{\"device\":\"$device\"}}")"
expect "remove again" '{"cmd":"remove_household_partner","handled":true,"error":"That device isn'"'"'t in this household."}' \
  "$(call "$first" "{\"cmd\":\"remove_household_partner\",\"args\":{\"device\":\"$device\"}}")"
after=$(call "$first" '{"cmd":"household_status"}')
grep -qF "{\"cmd\":\"household_status\",\"handled\":true,\"reply\":{\"paired\":false,\"folder\":\"$household\",\"partners\":[],\"partnersGone\":[],\"phrase\":null,\"last\":{" <<<"$after" ||
  fail "status after removing: $after"
# Everything the first shares is written again under the new key, as one snapshot numbered past
# its earlier files.
first_id=$(ls "$household/devices")
ls "$household/devices/$first_id/"snap-*.qvh >/dev/null 2>&1 || fail "no snapshot under the new key"
[ -z "$(ls "$household/devices/$first_id/" | grep -E '^[0-9]+\.qvh$')" ] || fail "change files stayed after the new key"
invite=$(call "$first" '{"cmd":"new_household_invite"}')
grep -qF "\"folder\":\"$household\"" <<<"$invite" || fail "new invite: $invite"
echo "household: ok"
