#!/usr/bin/env bash
# First starts at once on several new data folders: the keychain keeps one database key for all
# of them, so every start must end up using that one key. Without one lock over the keychain
# entry while it is read or made, each start finds no key and stores its own, and every folder
# but the last one's is keyed with a key the keychain no longer holds: it never opens again.
#   first_starts_on_many_folders_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it clears and reads the keychain of the session.
set -euo pipefail

runner=$1
folders=${FOLDERS:-10}
rounds=${ROUNDS:-1}
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-many-starts.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
call='{"cmd":"app_info"}'
answered='{"cmd":"app_info","handled":true,"reply":'

fail() {
  echo "FAIL (round $round): $*" >&2
  for out in "$scratch/round-$round"/*.out; do
    [ -f "$out" ] && sed "s|^|  $(basename "$out"): |" "$out" >&2
  done
  exit 1
}

key_entries() {
  secret-tool search --all service app.vantry.desktop account database-key 2>/dev/null |
    grep -c '^secret = ' || true
}

for round in $(seq "$rounds"); do
  secret-tool clear service app.vantry.desktop account database-key || true
  pids=()
  for n in $(seq "$folders"); do
    mkdir -p "$scratch/round-$round/folder-$n"
    "$runner" "$scratch/round-$round/folder-$n" <<<"$call" \
      >"$scratch/round-$round/first-$n.out" 2>&1 &
    pids+=($!)
  done
  for n in $(seq "$folders"); do
    wait "${pids[$((n - 1))]}" || fail "the first start on folder $n failed"
    grep -qF "$answered" "$scratch/round-$round/first-$n.out" ||
      fail "the first start on folder $n did not answer"
  done
  [ "$(key_entries)" -eq 1 ] || fail "the keychain holds $(key_entries) keys"

  # Every folder opens again with the one key the keychain holds.
  for n in $(seq "$folders"); do
    "$runner" "$scratch/round-$round/folder-$n" <<<"$call" \
      >"$scratch/round-$round/again-$n.out" 2>&1 || fail "folder $n does not open again"
    grep -qF "$answered" "$scratch/round-$round/again-$n.out" ||
      fail "folder $n did not answer when opened again"
  done
done
echo "first starts on $folders folders: $rounds rounds passed"
