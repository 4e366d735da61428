#!/usr/bin/env bash
# The program's first start and the starts after it, end to end: the real window program on a
# virtual display, in the private keyring session of scripts/with-keyring (whose temporary
# XDG_DATA_HOME it uses).
#   first_start_test.sh PATH-TO-VANTRY
set -euo pipefail
vantry=$1
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
data="$XDG_DATA_HOME/com.cobaltwren.vantry"
log="$data/Logs/vantry.log"
opened='Vantry 0.5.1 opened its database'

# A home of its own: the start-up error file goes there, and nothing of the window program's
# caches reaches the user's home.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-first-start.XXXXXX")
export HOME="$scratch/home"
mkdir -p "$HOME"
export NO_AT_BRIDGE=1
errfile="$HOME/Vantry-startup-error.txt"

launcher=""  # the xvfb-run of the running program
pid=""       # the program itself
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
  if [ -n "$launcher" ]; then wait "$launcher" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "first start test: $*" >&2
  [ -f "$scratch/out" ] && sed 's/^/  vantry: /' "$scratch/out" >&2
  exit 1
}

# Starts the window program on a display of its own; its output goes to $scratch/out.
start() {
  rm -f "$scratch/pid"
  xvfb-run -a -s "-screen 0 1280x900x24" \
    sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$scratch/pid" "$vantry" >"$scratch/out" 2>&1 &
  launcher=$!
  for _ in $(seq 100); do
    [ -s "$scratch/pid" ] && break
    sleep 0.05
  done
  [ -s "$scratch/pid" ] || fail "the program did not start"
  pid=$(cat "$scratch/pid")
}

# Waits (at most 20 s) until the log shows the n-th open of the books and the program runs on.
wait_for_open() {
  local n=$1
  for _ in $(seq 200); do
    if [ -f "$log" ] && [ "$(grep -c "$opened" "$log")" -ge "$n" ]; then
      kill -0 "$pid" 2>/dev/null || fail "the program ended after opening its books"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended before opening its books"
    sleep 0.1
  done
  fail "the books were not opened within 20 s"
}

# Ends the running program with SIGTERM, as a session's end would.
stop() {
  kill -TERM "$pid"
  wait "$launcher" || true
  pid="" launcher=""
}

# Waits (at most 20 s) for the running program to end by itself; its status is in $status.
wait_for_end() {
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end within 20 s"
  status=0
  wait "$launcher" || status=$?
  pid="" launcher=""
}

# The MCP server beside the window: same data folder, so before the first start it has no data.
call='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"any","arguments":{}}}'
mcp() { printf '%s\n' "$call" | timeout 20 "$vantry" --mcp 2>&1 || fail "vantry --mcp failed: $*"; }
reply=$(mcp)
[[ $reply == *"Vantry has no data yet."* ]] || fail "unexpected MCP reply before any data: $reply"
[ -e "$data" ] && fail "the MCP server made the data folder"

# First start: folder, log and an encrypted database, with its key in the keychain.
start
wait_for_open 1
reply=$(mcp)
[[ $reply == *'"id":1'* && $reply != *"no data yet"* && $reply != *"could not open"* ]] ||
  fail "the MCP server beside the window did not open the books: $reply"
[ -s "$data/vantry.db" ] || fail "no database"
head -c 15 "$data/vantry.db" | grep -q 'SQLite format 3' && fail "database is not encrypted"
key=$(secret-tool lookup service app.vantry.desktop account database-key)
[[ $key =~ ^[0-9a-f]{64}$ ]] || fail "no 64-hex key in the keychain"
stop

# The next start opens the same books with the same key.
start
wait_for_open 2
[ "$(secret-tool lookup service app.vantry.desktop account database-key)" = "$key" ] ||
  fail "the key changed"
# A launch while it runs hands its link over and ends at once; it never opens the books.
timeout 20 xvfb-run -a "$vantry" "vantry://open?from=second" >"$scratch/second" 2>&1 ||
  fail "the second launch failed: $(cat "$scratch/second")"
kill -0 "$pid" 2>/dev/null || fail "the running program ended on a second launch"
[ "$(grep -c "$opened" "$log")" -eq 2 ] || fail "the second launch opened the books"
stop

# Without its key the database is refused, untouched, and no new key is made: set-up fails, and
# the program ends through its fatal-error handler.
secret-tool clear service app.vantry.desktop account database-key
before=$(sha256sum <"$data/vantry.db")
start
wait_for_end
[ "$status" -ne 0 ] || fail "opened without its key"
missing="The encryption key for your data is missing from the system keychain"
grep -q "Vantry could not start: $missing" "$scratch/out" || fail "no start-up failure reported"
[ -f "$errfile" ] || fail "no start-up error file"
grep -q '^Vantry crashed: ' "$errfile" || fail "the start-up error file holds no crash text"
grep -q "Failed to setup app: $missing" "$errfile" || fail "unexpected start-up error: $(cat "$errfile")"
[ "$(sha256sum <"$data/vantry.db")" = "$before" ] || fail "the database changed"
if secret-tool lookup service app.vantry.desktop account database-key >/dev/null; then
  fail "a new key was stored"
fi
echo "first start test: passed"
