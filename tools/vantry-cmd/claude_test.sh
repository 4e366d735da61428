#!/usr/bin/env bash
# The assistants page and Claude Desktop registration end to end, on books of their own, with
# HOME and the settings folder (XDG_CONFIG_HOME) in a scratch folder: testdata/claude/*.in in
# name order, each answered as its .out says (the window program beside the runner, which the
# entry names, written as <vantry>, the scratch folder as <scratch>), with the settings file,
# its copy and the MCP server that the registered command line starts checked between them.
#   claude_test.sh VANTRY_CMD VANTRY
# Run it through scripts/with-keyring: the runner and the MCP server share the data folder of
# its XDG_DATA_HOME and the key in its keychain.
set -euo pipefail

runner=$1
vantry=$2
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
cases="$here/testdata/claude"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-claude-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME"
folder="$XDG_DATA_HOME/com.cobaltwren.vantry"
# The runner serves no MCP: the entry names the window program beside it.
server="$(dirname "$(realpath "$runner")")/vantry"
settings="$XDG_CONFIG_HOME/Claude/claude_desktop_config.json"
copy="$XDG_CONFIG_HOME/Claude/claude_desktop_config.json.vantry-backup"

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

run_case() {
  local name=$1
  if [ -f "$cases/$name.sql" ]; then
    local key
    key=$(secret-tool lookup service app.vantry.desktop account database-key)
    { printf "PRAGMA key = '%s';\n" "$key"; cat "$cases/$name.sql"; } |
      sqlcipher "$folder/vantry.db" >/dev/null
  fi
  if ! "$runner" --today 2026-03-15 "$folder" <"$cases/$name.in" >"$scratch/actual" \
      2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped on claude/$name.in:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  sed -e "s|$server\([\\\"]\)|<vantry>\1|g" -e "s|$scratch|<scratch>|g" "$scratch/actual" \
    >"$scratch/normalised"
  diff -u "$cases/$name.out" "$scratch/normalised" || fail "claude/$name.in answered otherwise"
}

# The settings file as this program writes it for the runner.
registered() {
  sed "s|<vantry>|$server|" "$cases/registered.json"
}

# No settings file yet: the folder is made, the file holds the entry alone, no copy.
run_case a_register
registered | diff -u - "$settings" || fail "the new settings file differs"
[ -e "$copy" ] && fail "a copy was kept of a file that did not exist"
[ "$(stat -c %a "$settings")" = 600 ] || fail "the new settings file is not 0600"
grep -q ' INFO  assistants Added Vantry to Claude Desktop settings$' "$folder/Logs/vantry.log" ||
  fail "no record of the registration in the log"

# Another program's entry and a member of Claude Desktop's own: both kept, the old text copied,
# the file's mode kept.
printf '{"theme": "dark", "mcpServers": {"notes": {"command": "/usr/bin/notes", "args": []}}}\n' \
  >"$settings"
chmod 640 "$settings"
cp "$settings" "$scratch/before"
run_case b_again
cmp -s "$scratch/before" "$copy" || fail "the copy is not the old settings text"
jq -e '.theme == "dark" and .mcpServers.notes.command == "/usr/bin/notes"' "$settings" \
  >/dev/null || fail "the other members were not kept"
[ "$(stat -c %a "$settings")" = 640 ] && [ "$(stat -c %a "$copy")" = 640 ] ||
  fail "the settings file or its copy changed its mode"

run_case c_decide
run_case d_access

# The registered command line starts the MCP server on the same books: it answers ping, echoes
# an id beyond 64-bit integers as it was sent, and with access switched off a tool call gets the
# access-off sentence.
command=$(jq -r '.mcpServers.vantry.command' "$settings")
[ "$command" = "$(realpath "$vantry")" ] ||
  fail "the registered command $command is not the window program $vantry"
mapfile -t args < <(jq -r '.mcpServers.vantry.args[]' "$settings")
calls='{"jsonrpc":"2.0","id":1,"method":"ping"}
{"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"accounts","arguments":{}}}'
reply=$(printf '%s\n' "$calls" | timeout 20 "$command" "${args[@]}" 2>&1) ||
  fail "the registered command line failed: $reply"
[[ $reply == *'{"id":1,"jsonrpc":"2.0","result":{}}'* ]] || fail "no answer to ping: $reply"
[[ $reply == *'{"id":-9223372036854775809,"jsonrpc":"2.0","result":{}}'* ]] ||
  fail "the large id was not echoed as sent: $reply"
[[ $reply == *'Assistant access is off in Vantry.'* ]] ||
  fail "a tool call with access off was not refused: $reply"

run_case e_clear

# Settings that are not JSON are refused and left as they were, the copy too.
printf '{"mcpServers": ' >"$settings"
cp "$copy" "$scratch/copy-before"
run_case f_refused
[ "$(cat "$settings")" = '{"mcpServers": ' ] || fail "refused settings were changed"
cmp -s "$copy" "$scratch/copy-before" || fail "a refused registration changed the copy"

exit "$status"
