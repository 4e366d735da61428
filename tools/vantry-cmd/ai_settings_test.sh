#!/usr/bin/env bash
# End to end, on books of their own: a model server on this computer (fake_relay_serve on
# 127.0.0.1, answering in the generate style) set with set_model, the AI settings it implies, a
# refused save that writes nothing, a what-if answered by that server through the model parser,
# and the activity log and notice that follow. One runner process, so the in-memory log lasts.
#   ai_settings_test.sh VANTRY_CMD FAKE_SERVE
# Run it through scripts/with-keyring: it uses the keychain of the session.
set -euo pipefail

runner=$1
serve=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantry-ai-settings.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
folder="$scratch/com.cobaltwren.vantry"

# The model's one answer: a change the phrase rules would never read out of the question.
cat >"$scratch/replies" <<'REPLIES'
/api/generate 200 {"response":"{\"changes\":[{\"kind\":\"spending\",\"cents\":5000000}]}"}
REPLIES
coproc MODEL { "$serve" "$scratch/replies" "$scratch/requests"; }
read -r base <&"${MODEL[0]}"

settings='"features":[{"feature":"assistant","engine":"cloud"},{"feature":"categorize","engine":"local"},{"feature":"explain","engine":"cloud"}],"consented":false,"minimize":true}'
"$runner" --today 2026-03-15 "$folder" >"$scratch/actual" 2>"$scratch/stderr" <<CALLS || {
{"cmd":"ai_settings"}
{"cmd":"set_model","args":{"endpoint":" $base/api/generate ","name":" m "}}
{"cmd":"ai_settings"}
{"cmd":"set_ai_settings","args":{"input":["Cloud",[],false,null]}}
{"cmd":"ai_settings"}
{"cmd":"model_settings"}
{"cmd":"whatif","args":{"text":"what if I retire at 62","runs":20}}
{"cmd":"ai_activity"}
{"cmd":"clear_ai_activity"}
{"cmd":"ai_activity"}
{"cmd":"ai_notice"}
CALLS
  echo "FAIL: vantry-cmd stopped:" >&2
  cat "$scratch/stderr" >&2
  exit 1
}
eval "exec ${MODEL[1]}>&-"

# The what-if reply is long: only its changes are compared. The activity entry's time and
# duration are the clock's.
sed -E -e 's/^(\{"cmd":"whatif","handled":true,"reply":\{"understood":true,"message":"[^"]*","changes":\[[^]]*\]).*/\1…/' \
  -e 's/"at":"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"/"at":"<time>"/' \
  -e 's/"millis":[0-9]+/"millis":<ms>/' \
  -e 's/"promptChars":[0-9]+/"promptChars":<n>/' \
  -e "s|$base|<server>|g" "$scratch/actual" >"$scratch/normalised"

cat >"$scratch/expected" <<EXPECTED
{"cmd":"ai_settings","handled":true,"reply":{"mode":"",$settings}
{"cmd":"set_model","handled":true,"reply":{"endpoint":"<server>/api/generate","name":"m"}}
{"cmd":"ai_settings","handled":true,"reply":{"mode":"local",$settings}
{"cmd":"set_ai_settings","handled":true,"error":"Choose on this computer, Plover AI cloud, or no AI."}
{"cmd":"ai_settings","handled":true,"reply":{"mode":"local",$settings}
{"cmd":"model_settings","handled":true,"reply":{"endpoint":"<server>/api/generate","name":"m"}}
{"cmd":"whatif","handled":true,"reply":{"understood":true,"message":"Here is what changes: Spend \$50,000 a year.","changes":[{"kind":"spending","cents":5000000}]…
{"cmd":"ai_activity","handled":true,"reply":[{"at":"<time>","task":"whatif","ok":true,"millis":<ms>,"promptChars":<n>,"replyChars":49,"error":null,"engine":"local","credits":null}]}
{"cmd":"clear_ai_activity","handled":true,"reply":null}
{"cmd":"ai_activity","handled":true,"reply":[]}
{"cmd":"ai_notice","handled":true,"reply":null}
EXPECTED

status=0
diff -u "$scratch/expected" "$scratch/normalised" || status=1

# The one request the server saw was the generate-style request for the model "m".
if ! grep -q '^/api/generate {"format":"json","model":"m","options":{"temperature":0},"prompt":"You turn a household' "$scratch/requests"; then
  echo "FAIL: the server saw otherwise:" >&2
  cat "$scratch/requests" >&2
  status=1
fi
[ "$(wc -l <"$scratch/requests")" -eq 1 ] || { echo "FAIL: the server was asked more than once" >&2; status=1; }
exit $status
