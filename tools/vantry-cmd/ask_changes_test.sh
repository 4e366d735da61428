#!/usr/bin/env bash
# End to end: Ask's change requests through vantry-cmd on books of their own. A question that
# asks for no change is answered null and touches no proposal; "suggest budgets" files a batch
# for the categories spent on in three months; deciding it with one id approves that one (its
# budget is set) and declines the other, and a second decision is refused. Proposal ids and
# times differ from run to run: the lines compared here write them ID and AT.
#   ask_changes_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-ask.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
data="$scratch/com.cobaltwren.vantry"
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

run() {  # name: the calls on standard input; the answers in $scratch/name.out
  if ! "$runner" --today 2026-03-15 "$data" >"$scratch/$1.out" 2>"$scratch/$1.err"; then
    echo "FAIL: vantry-cmd stopped on $1:" >&2
    cat "$scratch/$1.err" >&2
    exit 1
  fi
}

expect() {  # name, then the expected lines, proposal ids and times written ID and AT
  local name=$1
  shift
  printf '%s\n' "$@" |
    diff -u - <(sed -e 's/"id":"[0-9]\{20\}-[0-9]\{5\}-[0-9]\{5\}"/"id":"ID"/g' \
      -e 's/"at":[0-9]*/"at":AT/g' "$scratch/$name.out") || fail "$name answered otherwise"
}

# Gifts and Home spent on in three of the six months before March, each at another merchant.
{
  echo '{"cmd":"add_manual_account","args":{"name":"Checking","kind":"checking","balanceCents":0}}'
  for month in 2025-11 2025-12 2026-01; do
    for pair in "Gifts:-6000" "Home:-3000"; do
      printf '{"cmd":"add_transaction","args":{"accountId":1,"day":"%s-05","cents":%s,"payee":"%s %s","category":"%s","note":""}}\n' \
        "$month" "${pair#*:}" "${pair%%:*}" "$month" "${pair%%:*}"
    done
  done
} | run books
if grep -q '"error"' "$scratch/books.out"; then
  cat "$scratch/books.out" >&2
  fail "the books could not be set up"
fi

run asked <<'EOF2'
{"cmd":"ask_changes","args":{"question":"Please suggest budgets"}}
{"cmd":"ask_changes","args":{"question":"how much did I spend last month"}}
{"cmd":"pending_suggestions"}
EOF2
proposal() {  # category, amount text, cents
  printf '{"id":"ID","at":AT,"change":{"kind":"budget","category":"%s","monthlyCents":%s},"summary":"Monthly budget of %s for %s","reason":"Suggested by Ask","status":"pending","result":null,"batch":"ask-20260315-0"}' \
    "$1" "$3" "$2" "$1"
}
expect asked \
  "{\"cmd\":\"ask_changes\",\"handled\":true,\"reply\":{\"id\":\"ask-20260315-0\",\"intro\":\"I found 2 changes you might want. Nothing changes until you approve.\",\"proposals\":[$(proposal Gifts '$45.00' 4500),$(proposal Home '$23.00' 2300)]}}" \
  '{"cmd":"ask_changes","handled":true,"reply":null}' \
  '{"cmd":"pending_suggestions","handled":true,"reply":2}'

gifts=$(sed -n '1s/.*"proposals":\[{"id":"\([^"]*\)".*/\1/p' "$scratch/asked.out")
run decided <<EOF2
{"cmd":"decide_ask_batch","args":{"batch":"ask-20260315-0","approve":["$gifts"]}}
{"cmd":"decide_ask_batch","args":{"batch":"ask-20260315-0","approve":[]}}
{"cmd":"pending_suggestions"}
{"cmd":"budget_status","args":{"day":"2026-03-15","grain":"month","side":null}}
EOF2
# The approved budget is set, the declined one is not.
expect decided \
  '{"cmd":"decide_ask_batch","handled":true,"reply":{"approved":1,"declined":1,"failed":[]}}' \
  '{"cmd":"decide_ask_batch","handled":true,"error":"Those suggestions were already decided."}' \
  '{"cmd":"pending_suggestions","handled":true,"reply":0}' \
  '{"cmd":"budget_status","handled":true,"reply":[{"category":"Gifts","budgetCents":4500,"spentCents":0,"remainingCents":4500,"rolloverCents":0,"rolls":false}]}'
exit $status
