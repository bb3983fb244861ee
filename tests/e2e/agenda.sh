#!/usr/bin/env bash
# kalviro agenda on a small folder: the exact text and JSON of a day, the status-line
# form, days without anything, and bad arguments that write nothing.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
FIXTURE="python3 $(dirname "$0")/calendar_fixture.py"
MODEL="$(dirname "$0")/../../MODEL.APT"

# Runs kalviro in the folder at a fixed time, TZ=UTC unless E2E_TZ says otherwise.
at() {
    local when=$1; shift
    (cd "$E2E_DIR" && env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$when" TZ="${E2E_TZ:-UTC}" \
        XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" "$@")
}
folder_listing() { ls -lA --time-style=full-iso "$E2E_DIR" | grep -v ' \.state$'; }  # not .., which others change

$FIXTURE month "$E2E_DIR" 1990 3 '15=Dentist|3 pm' '20=|  Café ½|'
$FIXTURE page "$E2E_DIR" 1990 3 15 "$MODEL" '4=11:45 am│Y│Dentist, bring the X-rays' \
    '5=02:00 pm│ │Call "Bob" \ back' '7=04:30 pm│y│Train ─ platform 2' '9=  :    m│ │No time yet'
$FIXTURE page "$E2E_DIR" 1990 3 16 "$MODEL"
cp "$MODEL" "$E2E_DIR/MODEL.APT"

expected='Thursday 15 March 1990
Dentist
3 pm
11:45 am  Y  Dentist, bring the X-rays
02:00 pm     Call "Bob" \ back
04:30 pm  y  Train ─ platform 2
             No time yet'
actual=$(at '1990-03-15 11:00:00' agenda)
[ "$actual" = "$expected" ] || fail "agenda of today printed:
$actual"
actual=$(at '1990-03-14 08:00:00' agenda tomorrow)
[ "$actual" = "$expected" ] || fail "agenda tomorrow printed:
$actual"

# Two days with something among a week; a blank line between them.
actual=$(at '1990-03-15 11:00:00' agenda 1990-03-15 --days 7)
[ "$actual" = "$expected

Tuesday 20 March 1990
  Café ½" ] || fail "a week printed:
$actual"

json=$(at '1990-03-15 11:00:00' agenda 1990-03-15 --json)
expected_json='[
  {"date": "1990-03-15", "notes": ["Dentist", "3 pm"], "appointments": [{"time": "11:45", "shown": "11:45 am", "alarm": "Y", "text": "Dentist, bring the X-rays"}, {"time": "14:00", "shown": "02:00 pm", "alarm": "", "text": "Call \"Bob\" \\ back"}, {"time": "16:30", "shown": "04:30 pm", "alarm": "y", "text": "Train ─ platform 2"}, {"time": "", "shown": "", "alarm": "", "text": "No time yet"}]}
]'
[ "$json" = "$expected_json" ] || fail "agenda --json printed:
$json"
# And any JSON reader takes it.
echo "$json" | python3 -c '
import json, sys
days = json.load(sys.stdin)
assert [d["date"] for d in days] == ["1990-03-15"], days
assert days[0]["appointments"][1]["text"] == "Call \"Bob\" \\ back", days
' || fail "the JSON does not read back"

# The status-line form: the next flagged line still to come, nothing after the last.
[ "$(at '1990-03-15 11:20:00' agenda --next)" = '11:45 am  Dentist, bring the X-rays (in 25 min)' ] ||
    fail "agenda --next at 11:20: $(at '1990-03-15 11:20:00' agenda --next)"
[ "$(at '1990-03-15 12:00:00' agenda --next)" = '04:30 pm  Train ─ platform 2 (in 270 min)' ] ||
    fail "agenda --next at noon"
[ -z "$(at '1990-03-15 17:00:00' agenda --next)" ] || fail "agenda --next after the last alarm"

# Nothing to show is no error; the model page and an empty page show nothing.
status=0; out=$(at '1990-03-15 11:00:00' agenda 1990-03-16 --days 3) || status=$?
[ "$status" = 0 ] && [ -z "$out" ] || fail "an empty day gave status $status, '$out'"
[ "$(at '1990-03-15 11:00:00' agenda 1990-04-01 --json)" = '[]' ] || fail "empty JSON"

# Bad arguments: one line, status 2, nothing written.
before=$(folder_listing)
for arguments in '1990-02-30' '2100-02-29' '--days 0' '--days x' 'today tomorrow' '--next --json' '--bogus'; do
    status=0
    # shellcheck disable=SC2086
    at '1990-03-15 11:00:00' agenda $arguments > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
    [ "$status" = 2 ] || fail "agenda $arguments gave status $status"
    [ ! -s "$E2E_STATE/out" ] || fail "agenda $arguments printed to standard output"
    grep -q '^kalviro agenda: ' "$E2E_STATE/err" || fail "agenda $arguments: $(cat "$E2E_STATE/err")"
done
[ "$(at '1990-03-15 11:00:00' agenda 1990-02-30 2>&1 | wc -l)" = 1 ] || fail "a bad date takes more than a line"
[ "$(folder_listing)" = "$before" ] || fail "a bad argument changed the folder"

e2e_finish
