#!/usr/bin/env bash
# End to end, on books of their own: two data folders (two computers) and one shared folder.
# The first starts a household, the second joins with the code, both show the same safety words,
# the first accepts; then the second leaves and the first removes it. Each call is a runner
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

started=$(call "$first" "{\"cmd\":\"start_household\",\"args\":{\"folder\":\"$shared\"}}")
code=$(sed -n 's/.*"code":"\([0-9A-Z-]*\)".*/\1/p' <<<"$started")
household=$(sed -n 's/.*"folder":"\([^"]*\)".*/\1/p' <<<"$started")
[ ${#code} -eq 30 ] || fail "no code in $started"
case "$household" in
"$shared/Vantry Household/"????????????????) ;;
*) fail "household folder: $started" ;;
esac
[ -f "$household/invite.qvi" ] || fail "no invite in $household"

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

# The keys never reach a reply: no 64-digit hexadecimal text in anything answered.
if grep -Eq '[0-9a-f]{64}' <<<"$started$joined$pending$status_first$status_second"; then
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
expect "status after removing" "{\"cmd\":\"household_status\",\"handled\":true,\"reply\":{\"paired\":false,\"folder\":\"$household\",\"partners\":[],\"partnersGone\":[],\"phrase\":null,\"last\":null}}" \
  "$(call "$first" '{"cmd":"household_status"}')"
ls "$household/devices/"*/snap-000001.qvh >/dev/null 2>&1 || fail "no snapshot under the new key"
invite=$(call "$first" '{"cmd":"new_household_invite"}')
grep -qF "\"folder\":\"$household\"" <<<"$invite" || fail "new invite: $invite"
echo "household: ok"
