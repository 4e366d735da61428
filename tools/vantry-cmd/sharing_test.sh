#!/usr/bin/env bash
# End to end, on books of their own: two data folders (two computers) paired through one shared
# folder, and sharing that changes while both use it. The partner notes a line of the owner's
# joint account while she makes the account private; she shares it again before her next pass
# sends anything more: the partner's list is hers again, his note not taken. Then she marks a
# line private that the partner's computer already holds: its texts leave his list. The partner's
# own backup keeps that line as hers: restored, it makes no line of it on either computer. Last,
# a line he types just before she shares the account as its balance only goes to his trash,
# named, and a copy of it to hers.
#   sharing_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-sharing.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
shared="$scratch/shared"
mkdir -p "$shared"
owner="$scratch/owner/com.cobaltwren.vantry"
partner="$scratch/partner/com.cobaltwren.vantry"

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

# sync FOLDER: one pass; prints its problem lines, one a line.
sync() {
  local reply
  reply=$(call "$1" '{"cmd":"household_sync_now"}')
  grep -q '^{"cmd":"household_sync_now","handled":true,"reply":{"sent":[0-9]*,"files_read":[0-9]*,"merge":{.*},"problems":\[.*\]}}$' <<<"$reply" ||
    fail "sync: $reply"
  sed -E 's/.*"problems":\[(.*)\]\}\}$/\1/; s/","/"\n"/g' <<<"$reply" | sed -n 's/^"\(.*\)"$/\1/p'
}

# The lines of both computers, without what is each computer's own (row ids, "byHand").
list() {
  call "$1" '{"cmd":"transactions","args":{"from":"2026-01-01","to":"2026-12-31","onlyUncategorized":false}}' |
    sed -E 's/"(id|accountId)":[0-9]+/"\1":_/g; s/"byHand":(true|false)/"byHand":_/g'
}

# The row id of the line paid to PAYEE in FOLDER's list.
line_id() {
  call "$1" '{"cmd":"transactions","args":{"from":"2026-01-01","to":"2026-12-31","onlyUncategorized":false}}' |
    grep -oE "\{\"id\":[0-9]+,[^{}]*\"payee\":\"$2\"" | sed -E 's/^\{"id":([0-9]+),.*/\1/'
}

# Pairing, as the household page does it.
started=$(call "$owner" "{\"cmd\":\"start_household\",\"args\":{\"folder\":\"$shared\"}}")
code=$(sed -n 's/.*"code":"\([0-9A-Z-]*\)".*/\1/p' <<<"$started")
[ ${#code} -eq 30 ] || fail "no code in $started"
call "$partner" "{\"cmd\":\"join_household\",\"args\":{\"folder\":\"$shared\",\"code\":\"$code\"}}" >/dev/null
device=$(sed -n 's/.*"device":"\([0-9a-f]*\)".*/\1/p' <<<"$(call "$owner" '{"cmd":"household_pending"}')")
[ -n "$device" ] || fail "the partner did not answer the invite"
expect "accept" '{"cmd":"accept_household_partner","handled":true,"reply":null}' \
  "$(call "$owner" "{\"cmd\":\"accept_household_partner\",\"args\":{\"device\":\"$device\"}}")"

# The owner's joint account with two lines, on both computers.
call "$owner" '{"cmd":"add_manual_account","args":{"name":"Joint checking","kind":"checking","balanceCents":0}}' >/dev/null
account=$(sed -n 's/.*"id":\([0-9]*\),"name":"Joint checking".*/\1/p' <<<"$(call "$owner" '{"cmd":"accounts"}')")
[ -n "$account" ] || fail "no account on the owner's computer"
call "$owner" "{\"cmd\":\"add_transaction\",\"args\":{\"accountId\":$account,\"day\":\"2026-03-02\",\"cents\":-5410,\"payee\":\"Corner Garage\",\"note\":\"\"}}" >/dev/null
call "$owner" "{\"cmd\":\"add_transaction\",\"args\":{\"accountId\":$account,\"day\":\"2026-03-04\",\"cents\":-4200,\"payee\":\"Pharmacy\",\"note\":\"for mum\"}}" >/dev/null
[ -z "$(sync "$owner")" ] || fail "the first pass had problems"
[ -z "$(sync "$partner")" ] || fail "the partner's first pass had problems"
[ -z "$(sync "$owner")" ] || fail "the owner's second pass had problems"
before=$(list "$owner")
expect "both lists at the start" "$before" "$(list "$partner")"

# 1. The partner notes the garage line; before his next pass the owner makes the account private.
garage=$(line_id "$partner" "Corner Garage")
[ -n "$garage" ] || fail "no garage line on the partner's computer"
call "$partner" "{\"cmd\":\"set_note_tags\",\"args\":{\"id\":$garage,\"note\":\"for the car\",\"tags\":\"\"}}" >/dev/null
expect "private" '{"cmd":"set_account_visibility","handled":true,"reply":null}' \
  "$(call "$owner" "{\"cmd\":\"set_account_visibility\",\"args\":{\"accountId\":$account,\"visibility\":\"private\"}}")"
[ -z "$(sync "$owner")" ] || fail "the withdrawing pass had problems"
expect "the partner is told" "Your change to a line of Joint checking (2026-03-02, -\$54.10) wasn't kept: your partner stopped sharing that account." \
  "$(sync "$partner")"
expect "the owner is told" "Your partner's change to a line of Joint checking (2026-03-02, -\$54.10) wasn't kept here: you keep that account private." \
  "$(sync "$owner")"
grep -qF 'Joint checking' <<<"$(call "$partner" '{"cmd":"accounts"}')" && fail "the private account is still on the partner's computer"
# She shares it again before her next pass: every line comes back to him as she holds it.
call "$owner" "{\"cmd\":\"set_account_visibility\",\"args\":{\"accountId\":$account,\"visibility\":\"shared\"}}" >/dev/null
for folder in "$owner" "$partner" "$owner" "$partner"; do
  [ -z "$(sync "$folder")" ] || fail "a pass after sharing again had problems"
done
expect "the owner's list after sharing again" "$before" "$(list "$owner")"
expect "the partner's list after sharing again" "$before" "$(list "$partner")"

# 2. A mark set after the partner's computer already holds the line: what came from the owner
#    leaves his list.
pharmacy=$(line_id "$owner" "Pharmacy")
expect "mark" '{"cmd":"set_txn_private","handled":true,"reply":null}' \
  "$(call "$owner" "{\"cmd\":\"set_txn_private\",\"args\":{\"id\":$pharmacy,\"private\":true}}")"
[ -z "$(sync "$owner")" ] || fail "the marking pass had problems"
[ -z "$(sync "$partner")" ] || fail "the partner's pass after the mark had problems"
theirs=$(list "$partner")
grep -qF '"Pharmacy"' <<<"$theirs" && fail "the partner still holds the payee: $theirs"
grep -qF 'for mum' <<<"$theirs" && fail "the partner still holds the note: $theirs"
grep -qE '"payee":"Private"' <<<"$theirs" || fail "no masked line on the partner's computer: $theirs"
grep -qF '"Pharmacy"' <<<"$(list "$owner")" || fail "the owner lost her own payee"
# Cleared, the real texts come back.
call "$owner" "{\"cmd\":\"set_txn_private\",\"args\":{\"id\":$pharmacy,\"private\":false}}" >/dev/null
[ -z "$(sync "$owner")" ] || fail "the clearing pass had problems"
[ -z "$(sync "$partner")" ] || fail "the partner's pass after the clearing had problems"
expect "both lists after the mark is cleared" "$before" "$(list "$partner")"

# 3. The partner's own backup holds her private line as hers: restored after she deleted it, it
#    makes no line on either computer, and her own restore brings back one line on both.
call "$owner" "{\"cmd\":\"set_txn_private\",\"args\":{\"id\":$pharmacy,\"private\":true}}" >/dev/null
[ -z "$(sync "$owner")" ] || fail "the marking pass had problems"
[ -z "$(sync "$partner")" ] || fail "the partner's pass after the mark had problems"
masked=$(list "$partner")
call "$partner" '{"cmd":"export_backup"}' >/dev/null
backup="$partner/Exports/vantry-backup-2026-03-15.json"
[ -s "$backup" ] || fail "no backup on the partner's computer"
grep -qF '"partnersMark": true' "$backup" || fail "the backup holds the masked line as a line of its own"
call "$owner" "{\"cmd\":\"delete_transactions\",\"args\":{\"ids\":[$pharmacy]}}" >/dev/null
[ -z "$(sync "$owner")" ] || fail "the deleting pass had problems"
[ -z "$(sync "$partner")" ] || fail "the partner's pass after the delete had problems"
restore=$(printf '{"cmd":"restore_backup","args":{"bytes":[%s]}}' \
  "$(od -An -tu1 -v "$backup" | tr -s ' \n' ',' | sed -e 's/^,//' -e 's/,$//')")
call "$partner" "$restore" | grep -q '"handled":true,"reply"' || fail "the partner's restore failed"
for folder in "$partner" "$owner" "$partner"; do
  [ -z "$(sync "$folder")" ] || fail "a pass after the partner's restore had problems"
done
grep -qF '"Private"' <<<"$(list "$owner")" && fail "the restore made a Private line on the owner's computer"
grep -qF '"Private"' <<<"$(list "$partner")" && fail "the restore made a Private line of the masked copy"
trashed=$(call "$owner" '{"cmd":"recently_deleted"}' | grep -oE '"id":[0-9]+,[^{}]*"Pharmacy"' | sed -E 's/^"id":([0-9]+),.*/\1/')
[ -n "$trashed" ] || fail "the owner's line is not in her trash"
call "$owner" "{\"cmd\":\"restore_transaction\",\"args\":{\"id\":$trashed}}" >/dev/null
for folder in "$owner" "$partner" "$owner"; do
  [ -z "$(sync "$folder")" ] || fail "a pass after the owner's restore had problems"
done
expect "the partner's list after her restore" "$masked" "$(list "$partner")"
expect "one pharmacy line on the owner's computer" 1 "$(list "$owner" | grep -oF '"Pharmacy"' | wc -l)"

# 4. A line he types just before she shares the account as its balance only: it leaves his books
#    for his trash, named, and she keeps a copy in hers.
joint=$(sed -n 's/.*"id":\([0-9]*\),"name":"Joint checking".*/\1/p' <<<"$(call "$partner" '{"cmd":"accounts"}')")
[ -n "$joint" ] || fail "no joint account on the partner's computer"
call "$partner" "{\"cmd\":\"add_transaction\",\"args\":{\"accountId\":$joint,\"day\":\"2026-03-06\",\"cents\":-1200,\"payee\":\"Hardware Store\",\"note\":\"\"}}" >/dev/null
call "$owner" "{\"cmd\":\"set_account_visibility\",\"args\":{\"accountId\":$account,\"visibility\":\"balance\"}}" >/dev/null
[ -z "$(sync "$owner")" ] || fail "the owner's pass after balance only had problems"
told=$(sync "$partner"; sync "$owner"; sync "$partner")
grep -qF 'Joint checking (2026-03-06, -$12.00, Hardware Store)' <<<"$told" ||
  fail "the partner's line is not named: $told"
grep -qF 'It is in Recently deleted.' <<<"$told" || fail "no word of where the line is: $told"
grep -qF 'Hardware Store' <<<"$(call "$partner" '{"cmd":"recently_deleted"}')" ||
  fail "the partner's line is not in his trash"
grep -qF 'Hardware Store' <<<"$(list "$partner")" && fail "the partner's line is still in the account"
grep -qF 'Hardware Store' <<<"$(call "$owner" '{"cmd":"recently_deleted"}')" ||
  fail "the owner keeps no copy of the partner's line"
echo "ok"
