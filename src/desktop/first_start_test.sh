#!/usr/bin/env bash
# The program's first start and the starts after it, end to end. Run through
# scripts/with-keyring, whose private keyring and temporary XDG_DATA_HOME it uses.
#   first_start_test.sh PATH-TO-VANTRY
set -euo pipefail
vantry=$1
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
data="$XDG_DATA_HOME/com.cobaltwren.vantry"
fail() { echo "first start test: $*" >&2; exit 1; }

# First start: folder, log and an encrypted database, with its key in the keychain.
out=$("$vantry") || fail "first start failed"
[[ $out == *"opened $data/vantry.db"* ]] || fail "unexpected report: $out"
[ -s "$data/vantry.db" ] || fail "no database"
head -c 15 "$data/vantry.db" | grep -q 'SQLite format 3' && fail "database is not encrypted"
grep -q 'opened its database' "$data/Logs/vantry.log" || fail "nothing logged"
key=$(secret-tool lookup service app.vantry.desktop account database-key)
[[ $key =~ ^[0-9a-f]{64}$ ]] || fail "no 64-hex key in the keychain"

# The next start opens the same books with the same key.
"$vantry" >/dev/null || fail "second start failed"
[ "$(secret-tool lookup service app.vantry.desktop account database-key)" = "$key" ] ||
  fail "the key changed"

# Without its key the database is refused, untouched, and no new key is made.
secret-tool clear service app.vantry.desktop account database-key
before=$(sha256sum <"$data/vantry.db")
if err=$("$vantry" 2>&1 >/dev/null); then fail "opened without its key"; fi
[[ $err == *"The encryption key for your data is missing from the system keychain"* ]] ||
  fail "unexpected error: $err"
[ "$(sha256sum <"$data/vantry.db")" = "$before" ] || fail "the database changed"
if secret-tool lookup service app.vantry.desktop account database-key >/dev/null; then
  fail "a new key was stored"
fi
echo "first start test: passed"
