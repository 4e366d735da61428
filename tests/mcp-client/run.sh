#!/usr/bin/env bash
# The MCP server through the protocol's own client (mcp_client.test.mjs), in the private keyring
# session of scripts/with-keyring, whose temporary XDG_DATA_HOME holds the books it prepares.
#   run.sh PATH-TO-VANTRY PATH-TO-VANTRY-CMD
# Without the client package (scripts/setup installs it with npm ci) the test is skipped, except
# on CI, where that is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "${VANTRY_PRIVATE_KEYRING:-}" = "1" ] || { echo "run me through scripts/with-keyring" >&2; exit 1; }
if [ ! -f "$here/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  echo "mcp client: the client package is not installed in $here; scripts/setup installs it" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
export VANTRY=$1 VANTRY_CMD=$2
cd "$here"
exec node --test --test-reporter=spec mcp_client.test.mjs
