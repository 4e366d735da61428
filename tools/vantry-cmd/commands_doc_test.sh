#!/usr/bin/env bash
# docs/commands.md is `vantry-cmd --list` with one sentence under each command: a command added,
# removed or given other arguments without its line in the reference fails here.
#   commands_doc_test.sh VANTRY_CMD COMMANDS_MD
set -euo pipefail

runner=$1
doc=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-doc.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

status=0
"$runner" --list >"$scratch/listed"
[ -s "$scratch/listed" ] || { echo "FAIL: --list printed nothing" >&2; exit 1; }
sed -n 's/^- `\(.*\)`$/\1/p' "$doc" >"$scratch/documented"
if ! diff -u "$scratch/documented" "$scratch/listed"; then
  echo "FAIL: $doc differs from vantry-cmd --list (-: the reference, +: the program)" >&2
  status=1
fi
# Each command's line is followed by its sentence.
awk '/^- `/ { name = $2; getline sentence
              if (sentence !~ /^  [A-Z].*\.$/) { print "no sentence under " name; bad = 1 } }
     END { exit bad }' "$doc" >&2 || status=1
exit $status
