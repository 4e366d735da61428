#!/usr/bin/env bash
# End to end: filing added files and scans, the Inbox pass, the Inbox folder, opening the
# library in the file manager and the scanning program through vantry-cmd. Books that never
# chose a library folder use "Vantry" in their data folder (written DATA/Vantry); the chosen
# library folder is made in a scratch folder (written LIB in the files compared here) and log
# times read AT;
# xdg-open and simple-scan are recording fakes put first on PATH.
#   inbox_test.sh VANTRY_CMD
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
here=$(cd "$(dirname "$0")" && pwd)/testdata/inbox
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-inbox.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
lib="$scratch/lib"
fakes="$scratch/bin"
record="$scratch/started"
mkdir -p "$lib/Inbox" "$fakes"
for program in xdg-open simple-scan; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$program" "$record" >"$fakes/$program"
  chmod +x "$fakes/$program"
done
printf 'Lunch Spot\n2026-03-09\nSubtotal 16.00\nTotal 18.00\n' >"$lib/Inbox/lunch.txt"
printf 'not a document' >"$lib/Inbox/.hidden.txt"
touch -d '1 minute ago' "$lib/Inbox/lunch.txt" "$lib/Inbox/.hidden.txt"

status=0
run() {  # name, data folder
  sed "s|LIB|$lib|g" "$here/$1.in" >"$scratch/$1.in"
  if ! PATH="$fakes:$PATH" "$runner" --today 2026-03-15 "$2" <"$scratch/$1.in" \
      >"$scratch/actual" 2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped on $1.in:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  sed -e "s|$lib|LIB|g" -e "s|$scratch/default|DATA|g" -e 's|"at":"[^"]*"|"at":"AT"|g' \
    "$scratch/actual" |
    diff -u "$here/$1.out" - || status=1
}

run default_library "$scratch/default"
run inbox "$scratch/data"

# The fakes run on by themselves: wait for every start (xdg-open three times, then simple-scan).
for _ in $(seq 50); do
  [ "$(wc -l <"$record" 2>/dev/null || echo 0)" -ge 4 ] && break
  sleep 0.1
done
printf 'xdg-open DATA/Vantry/Inbox\nxdg-open LIB/Inbox\nxdg-open LIB\nsimple-scan \n' \
  >"$scratch/expected_starts"
sed -e "s|$lib|LIB|g" -e "s|$scratch/default|DATA|g" "$record" | sort |
  diff -u <(sort "$scratch/expected_starts") - || status=1
[ -e "$lib/Inbox/.hidden.txt" ] || { echo "FAIL: a hidden file was taken" >&2; status=1; }
[ ! -e "$lib/Inbox/lunch.txt" ] || { echo "FAIL: the filed Inbox file is still there" >&2; status=1; }
exit $status
