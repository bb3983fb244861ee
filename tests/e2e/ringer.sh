#!/usr/bin/env bash
# The ringer and the calendar's own ring: arming from a saved page, ringing on row 24
# and restoring it, taking a blanked line's alarm back, `kalviro alarms` ringing a
# missed alarm at once and the next on time, one ringer a user, SIGTERM, and nothing
# ringing twice.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/ringer_lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"

# ---- The calendar: save today's page, ring on row 24 at the time ----------------
e2e_start "$KALVIRO" '2026-03-15 11:44:54'
keys NPage
wait_for '^SUNDAY  3-15-26' 3
type_text '1145ayDentist, bring the X-rays'
keys F3
wait_for '^MARCH 2026' 3
[ "$(cat "$ALARM")" = "11:45:02
2026-03-15
$E2E_DIR" ] || fail "the alarm setting holds '$(cat "$ALARM" 2>&1)'"
settle
before=$(screen)
wait_for '^11:45 am  Dentist, bring the X-rays' 12
screen_with_attributes | sed -n 25p | grep -q $'\e\[7m11:45 am  Dentist' ||
    fail "the ring is not in reverse video: $(screen_with_attributes | sed -n 25p | cat -v)"
# No ringer runs, so the calendar armed what comes next: nothing, the setting goes.
wait_true 3 '[ ! -e "$ALARM" ]'
# The key that dismisses the ring types nothing; the screen comes back whole.
keys x
wait_true 3 '[ "$(screen)" = "$before" ]'
settle
[ "$(screen)" = "$before" ] || fail "the screen after the ring is not the one before it"
keys Escape
expect_exit 0

# ---- Blanking the line and saving takes the alarm back -------------------------
e2e_start "$KALVIRO" '2026-03-15 11:40:00'
keys NPage
wait_for '^SUNDAY  3-15-26' 3
keys F3
wait_for '^MARCH 2026' 3
[ "$(head -n 1 "$ALARM")" = "11:45:02" ] || fail "saving did not arm 11:45"
keys NPage
wait_for '^SUNDAY  3-15-26' 3
type_text '    '
settle
row 4 | grep -q '^  :   am.y.Dentist' || fail "the line reads '$(row 4)'"
keys F3
wait_for '^MARCH 2026' 3
[ ! -e "$ALARM" ] || fail "the blanked line's alarm is still set: $(cat "$ALARM")"
keys Escape
expect_exit 0

# ---- A loud alarm rings the terminal's bell with its line ----------------------
e2e_start "$KALVIRO" '2026-03-15 11:44:54'
tm pipe-pane -o -t e2e "cat > '$E2E_STATE/pane-output'"
keys NPage
wait_for '^SUNDAY  3-15-26' 3
type_text '1145aYDentist'
keys F3
wait_for '^MARCH 2026' 3
wait_for '^11:45 am  Dentist' 12
wait_true 3 'grep -q $'"'"'\a'"'"' "$E2E_STATE/pane-output"'
keys x
wait_for '^MARCH 2026' 3
keys Escape
expect_exit 0
tm pipe-pane -t e2e

# ---- kalviro alarms: missed alarms at once, the next on time -------------------
# What the calendar rang above is in the record the ringer keeps too; from none here.
rm -f "$E2E_STATE/kalviro/rung"
# Armed for 11:30 and asleep since: 11:30 and 11:40, which was never armed, ring as
# missed, in time order though the page has them the other way round.
write_page "$TODAY_PAGE" "11:40 am${BAR}y${BAR}Coffee" "11:30 am${BAR}y${BAR}Standup" \
    "11:45 am${BAR}Y${BAR}Dentist, bring the X-rays"
write_setting 11:30:02
run_ringer '2026-03-15 11:44:57'
wait_for '^2026-03-15 11:30 am  Standup \(missed\)$' 5
wait_for '^2026-03-15 11:40 am  Coffee \(missed\)$' 5
wait_true 3 '[ "$(head -n 1 "$ALARM" 2>/dev/null)" = "11:45:02" ]'

# One ringer a user: the second says who runs and ends with 1.
pid=$(program_pid)
set +e
second=$(cd "$E2E_DIR" && env -i PATH=/usr/bin:/bin HOME="$E2E_DIR" XDG_STATE_HOME="$E2E_STATE" \
    "$KALVIRO" alarms 2>&1)
status=$?
set -e
[ "$status" = 1 ] || fail "the second ringer ended with $status"
[ "$second" = "kalviro alarms: a ringer is already running (pid $pid)" ] ||
    fail "the second ringer said '$second'"

wait_for '^2026-03-15 11:45 am  Dentist, bring the X-rays$' 10
[ "$(ring_lines)" = "2026-03-15 11:30 am  Standup (missed)
2026-03-15 11:40 am  Coffee (missed)
2026-03-15 11:45 am  Dentist, bring the X-rays" ] || fail "the rings were: $(ring_lines)"
# Nothing is left to arm on the page.
wait_true 3 '[ ! -e "$ALARM" ]'
kill -TERM "$(program_pid)"
wait_for '^status=0$' 5

# ---- Nothing rings twice, even after a restart ---------------------------------
# The setting armed for 11:45 again and the last check forgotten: the record alone
# keeps the three from ringing again.
write_setting 11:45:02
rm "$CHECKED"
run_ringer '2026-03-15 11:46:00'
wait_true 5 '[ -s "$CHECKED" ]'
[ -z "$(ring_lines)" ] || fail "rang again: $(ring_lines)"
kill -INT "$(program_pid)"
wait_for '^status=0$' 5

# ---- An earlier day's setting is dropped; nothing rings from a setting alone -----
mkdir -p "$E2E_STATE/kalviro"
printf '09:00:02\n2026-03-14\n%s\n' "$E2E_DIR" > "$ALARM"
run_ringer '2026-03-15 11:46:00'
wait_true 3 '[ ! -e "$ALARM" ]'
[ -z "$(screen | grep -E '^2026-03-1' || true)" ] || fail "rang from the setting: $(screen)"
kill -TERM "$(program_pid)"
wait_for '^status=0$' 5
e2e_finish
