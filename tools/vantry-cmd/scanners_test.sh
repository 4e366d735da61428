#!/usr/bin/env bash
# End to end: scanning with a network scanner into the library through vantry-cmd. The scanner
# is a scripted eSCL scanner on 127.0.0.1 that jams after three pages (its base URL is written
# ORIGIN in the files compared here); the library folder is a scratch folder (LIB) and log times
# read AT. Listing scanners is left out: it would ask the network by multicast.
#   scanners_test.sh VANTRY_CMD ESCL_TEST_SCANNER_SERVE
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
serve=$2
here=$(cd "$(dirname "$0")" && pwd)/testdata/scanners
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-scanners.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
lib="$scratch/lib"
mkdir -p "$lib"

coproc SCANNER { "$serve"; }
read -r origin <&"${SCANNER[0]}"

status=0
sed -e "s|LIB|$lib|g" -e "s|ORIGIN|$origin|g" "$here/scan.in" >"$scratch/scan.in"
if ! "$runner" --today 2026-03-15 "$scratch/data" <"$scratch/scan.in" >"$scratch/actual" \
    2>"$scratch/stderr"; then
  echo "FAIL: vantry-cmd stopped on scan.in:" >&2
  cat "$scratch/stderr" >&2
  exit 1
fi
sed -e "s|$origin|ORIGIN|g" -e "s|$lib|LIB|g" -e 's|"at":"[^"]*"|"at":"AT"|g' "$scratch/actual" |
  diff -u "$here/scan.out" - || status=1

# Closing its input ends the scanner, which then lists the requests it got.
eval "exec ${SCANNER[1]}>&-"
cat <&"${SCANNER[0]}" >"$scratch/requests"
wait
diff -u "$here/requests.txt" "$scratch/requests" || status=1
[ -f "$lib/Other/Undated/Scan 2026-03-15 1030.pdf" ] ||
  { echo "FAIL: the scan is not in the library" >&2; status=1; }
exit $status
