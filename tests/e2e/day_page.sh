#!/usr/bin/env bash
# The appointment page of a day: its screen, typing, saving, the alarm, the help, leaving.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
alarm="$E2E_STATE/kalviro/alarm"

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY  3-15-90' 3
expect_row 0 'THURSDAY  3-15-90  F1 Help'

# 11:45 am with an alarm: typing from column 0 steps over the fixed columns.
type_text '1145ayDentist'
settle
row 4 | grep -q '^11:45 am.y.Dentist' || fail "the appointment line reads '$(row 4)'"

# F1: the title, then the page key help, then the page again with the change.
keys F1
wait_for 'KALVIRO  v. 1.00' 3
keys Escape
wait_for 'ALARMS     are set by putting' 3
keys x
wait_for '^THURSDAY  3-15-90' 3
row 4 | grep -q '^11:45 am.y.Dentist' || fail "the change is gone after the help"

# Esc with changes asks; n stays on the page.
keys Escape
wait_for 'File has not been saved. Exit\? \(y,n\)' 3
keys n
settle
expect_screen_lacks 'Exit\?'

keys F3
wait_for '^MARCH 1990' 3
expect_file_size app03-15.90 2001
[ "$(head -n 1 "$alarm")" = "11:45:02" ] || fail "the alarm file holds '$(cat "$alarm" 2>&1)'"
# Back on the month, the same day is selected.
settle
screen_with_attributes | sed -n 10p | grep -q $'15\e\[7m─' || fail "the 15th is not selected"

# Another day's page arms nothing.
rm -f "$alarm"
keys Tab NPage
wait_for '^FRIDAY  3-16-90' 3
type_text '1150ayLunch'
keys F3
wait_for '^MARCH 1990' 3
expect_file_size app03-16.90 2001
[ ! -e "$alarm" ] || fail "saving another day's page armed the alarm"

# The saved page comes back on the next visit; PgUp without changes leaves at once.
keys BTab NPage
wait_for '^THURSDAY  3-15-90' 3
row 4 | grep -q '^11:45 am.y.Dentist' || fail "the saved page did not come back"
keys PPage
wait_for '^MARCH 1990' 3
keys Escape
expect_exit 0
e2e_finish
