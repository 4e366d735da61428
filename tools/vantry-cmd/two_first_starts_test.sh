#!/usr/bin/env bash
# Two first starts at once on one empty data folder, round after round: both open the books, the
# keychain ends with exactly one key, and a third start opens the books with it. Without one
# lock over the key lookup and the creation of the file, both starts find no key and both store
# one, and the keychain can end holding the key of the start that did not create the file.
#   two_first_starts_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it clears and reads the keychain of the session.
set -euo pipefail

runner=$1
rounds=${ROUNDS:-10}
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-two-starts.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
call='{"cmd":"app_info"}'
answered='{"cmd":"app_info","handled":true,"reply":'

fail() {
  echo "FAIL (round $round): $*" >&2
  for out in "$folder"/*.out; do
    [ -f "$out" ] && sed "s|^|  $(basename "$out"): |" "$out" >&2
  done
  exit 1
}

# The entries of the database key, whatever their number.
key_entries() {
  secret-tool search --all service app.vantry.desktop account database-key 2>/dev/null |
    grep -c '^secret = ' || true
}

for round in $(seq "$rounds"); do
  folder="$scratch/round-$round"
  mkdir -p "$folder"
  secret-tool clear service app.vantry.desktop account database-key || true

  "$runner" "$folder" <<<"$call" >"$folder/first.out" 2>&1 &
  first=$!
  "$runner" "$folder" <<<"$call" >"$folder/second.out" 2>&1 &
  second=$!
  wait "$first" || fail "the first start failed"
  wait "$second" || fail "the second start failed"
  for out in first second; do
    grep -qF "$answered" "$folder/$out.out" || fail "the $out start did not answer"
  done

  [ "$(key_entries)" -eq 1 ] || fail "the keychain holds $(key_entries) keys"
  key=$(secret-tool lookup service app.vantry.desktop account database-key)
  [[ $key =~ ^[0-9a-f]{64}$ ]] || fail "the stored key is not 64 hex digits"

  "$runner" "$folder" <<<"$call" >"$folder/third.out" 2>&1 || fail "the third start failed"
  grep -qF "$answered" "$folder/third.out" || fail "the third start did not answer"
  [ "$(secret-tool lookup service app.vantry.desktop account database-key)" = "$key" ] ||
    fail "the third start changed the key"
done
echo "two first starts: $rounds rounds passed"
