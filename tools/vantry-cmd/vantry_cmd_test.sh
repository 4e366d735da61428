#!/usr/bin/env bash
# End to end: vantry-cmd opens a fresh data folder (making the database key in the keychain),
# answers the calls of testdata/*.in line for line as testdata/*.out says, logs each command,
# and opens the same folder again with the key it stored.
#   vantry_cmd_test.sh VANTRY_CMD [VANTRY_CMD_PROBE]
# With the runner's test build, also the asynchronous forms of testdata/probe/*.in: each call
# waited for, its event lines before its answer.
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
probe=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-cmd-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# No user directories: the default library folder is "Vantry" in the data folder, never the
# Documents folder of whoever runs the tests.
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/com.cobaltwren.vantry"

status=0
for input in "$here"/testdata/*.in; do
  expected="${input%.in}.out"
  if ! "$runner" --today 2026-03-15 "$folder" <"$input" >"$scratch/actual" 2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped on $(basename "$input"):" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  if ! sed "s|$scratch|<scratch>|g" "$scratch/actual" | diff -u "$expected" -; then
    echo "FAIL: $(basename "$input") answered otherwise" >&2
    status=1
  fi
done

test -f "$folder/vantry.db" || { echo "FAIL: no database was made" >&2; exit 1; }
# One "cmd" record per call that named a command, through the program's own log.
records=$(grep -c ' INFO  cmd app_info$' "$folder/Logs/vantry.log" || true)
if [ "$records" -lt 2 ]; then
  echo "FAIL: expected the app_info calls in the log, found $records" >&2
  status=1
fi

# The second start finds the key the first one stored.
echo '{"cmd":"app_info"}' | "$runner" "$folder" >"$scratch/again" 2>"$scratch/stderr" || {
  echo "FAIL: the second start could not open the folder:" >&2
  cat "$scratch/stderr" >&2
  exit 1
}
head -n 1 "$here/testdata/app_info.out" | diff -u - "$scratch/again" || status=1

# Bad command lines are refused before anything is opened.
if "$runner" --today 2026-02-30 "$folder" </dev/null 2>/dev/null; then
  echo "FAIL: an impossible --today was accepted" >&2
  status=1
fi
if "$runner" </dev/null 2>/dev/null; then
  echo "FAIL: a missing data folder was accepted" >&2
  status=1
fi

# The log commands on a log of their own, so the tail is only what these calls wrote: the
# times of its lines and the scratch folder are written as <time> and <scratch>.
logs="$scratch/logs/com.cobaltwren.vantry"
for input in "$here"/testdata/log/*.in; do
  expected="${input%.in}.out"
  if ! env -u VANTRY_LOG "$runner" --today 2026-03-15 "$logs" <"$input" >"$scratch/actual" \
      2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped on log/$(basename "$input"):" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z/<time>/g' \
    -e "s|$scratch|<scratch>|g" "$scratch/actual" >"$scratch/normalised"
  if ! diff -u "$expected" "$scratch/normalised"; then
    echo "FAIL: log/$(basename "$input") answered otherwise" >&2
    status=1
  fi
done

# Cases on books of their own, so that their figures do not hang on what the other cases
# stored before them: savings progress, plan versus actual and portfolio years; the books taken
# into the plan, estimated payments and the withholding check; the plan check and refinement; the
# survivor, timeline and estate pages; the plan runs and explorers; the retire-when search and the
# plan previews; the household's sync conflicts and what the partner sees; the assistants'
# proposals and the cloud assistant's status; the what-if questions, keeping their changes and
# saving them as a scenario; questions asked over the books and the model's small jobs without a
# model; amounts that would take a balance past what it holds. Each folder's cases share its books
# in name order. A case's .sql beside its .in is run on the books first (keyed with the database
# key from the keychain): rows no command writes, such as stored proposals.
for books in progress planlink refine estate planruns previews household assistant whatif ask \
    amounts; do
  books_folder="$scratch/$books/com.cobaltwren.vantry"
  for input in "$here"/testdata/"$books"/*.in; do
    expected="${input%.in}.out"
    if [ -f "${input%.in}.sql" ]; then
      key=$(secret-tool lookup service app.vantry.desktop account database-key)
      { printf "PRAGMA key = '%s';\n" "$key"; cat "${input%.in}.sql"; } |
        sqlcipher "$books_folder/vantry.db" >/dev/null
    fi
    if ! "$runner" --today 2026-03-15 "$books_folder" <"$input" >"$scratch/actual" \
        2>"$scratch/stderr"; then
      echo "FAIL: vantry-cmd stopped on $books/$(basename "$input"):" >&2
      cat "$scratch/stderr" >&2
      exit 1
    fi
    if ! diff -u "$expected" "$scratch/actual"; then
      echo "FAIL: $books/$(basename "$input") answered otherwise" >&2
      status=1
    fi
  done
done

# The model commands on books of their own, with a data folder of their own for the shared
# models folder. The choice hangs on this computer's memory (8 GB or more is assumed): its
# figures and the chosen file's name are written as <ram>, <chosen> and <file>.
books_folder="$scratch/models/com.cobaltwren.vantry"
for input in "$here"/testdata/models/*.in; do
  expected="${input%.in}.out"
  if ! XDG_DATA_HOME="$scratch/models-data" "$runner" --today 2026-03-15 "$books_folder" \
      <"$input" >"$scratch/actual" 2>"$scratch/stderr"; then
    echo "FAIL: vantry-cmd stopped on models/$(basename "$input"):" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  sed -E -e 's/"ramGb":[0-9]+,"id":"[^"]*","name":"[^"]*","sizeMb":[0-9]+/"ramGb":<ram>,<chosen>/' \
    -e 's/qwen3-[48]b-instruct-q4_k_m\.gguf/<file>/' -e "s|$scratch|<scratch>|g" \
    "$scratch/actual" >"$scratch/normalised"
  if ! diff -u "$expected" "$scratch/normalised"; then
    echo "FAIL: models/$(basename "$input") answered otherwise" >&2
    status=1
  fi
done

if [ -n "$probe" ]; then
  # A panicking body is recorded in the start-up error file of HOME: a home of its own here.
  mkdir -p "$scratch/home"
  for input in "$here"/testdata/probe/*.in; do
    expected="${input%.in}.out"
    if ! HOME="$scratch/home" "$probe" --today 2026-03-15 "$folder" <"$input" >"$scratch/actual" \
        2>"$scratch/stderr"; then
      echo "FAIL: the probe runner stopped on $(basename "$input"):" >&2
      cat "$scratch/stderr" >&2
      exit 1
    fi
    if ! diff -u "$expected" "$scratch/actual"; then
      echo "FAIL: probe $(basename "$input") answered otherwise" >&2
      status=1
    fi
  done
  if ! grep -qx 'task 4 of command bootstrap panicked:' "$scratch/home/Vantry-startup-error.txt"; then
    echo "FAIL: the panicking body left no start-up error record" >&2
    status=1
  fi
fi

exit "$status"
