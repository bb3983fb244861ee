#!/usr/bin/env bash
# Going to a date: kalviro [--dir DIR] DATE, F2 and F4 on the month screen; the editing
# keys Home, End and Delete in both editors; the title naming the folder; a state folder
# that can't be made said on the first screen.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
CALENDAR="$E2E_DIR/my calendar"
mkdir "$CALENDAR"

# The pane starts programs from a path alone, so a small script adds the arguments.
with_arguments() {
    local script="$E2E_STATE/with-arguments"
    printf '#!/bin/sh\nexec "%s"' "$KALVIRO" > "$script"
    printf ' "%s"' "$@" >> "$script"
    printf '\n' >> "$script"
    chmod +x "$script"
    echo "$script"
}

# Whether the block whose line 0 is on screen row (0-24) and starts at column shows the
# day selected: its number normal, its rule in reverse.
selected() { screen_with_attributes | sed -n "$(($1 + 1))p" | grep -q "$2"$'\e\\[7m─'; }
expect_selected() { wait_until 3 "the $2th selected on row $1" selected "$1" "$2"; }

# ---- kalviro --dir DIR DATE opens DATE's month with its day selected ----------------
e2e_start "$(with_arguments --dir "$CALENDAR" 2027-11-19)" '2027-01-02 11:00:00'
expect_row 0 'NOVEMBER 2027  F1 Help'
# 1 November 2027 is a Monday: the 19th, a Friday, is in week 2.
expect_selected 9 19
# The title names the folder chosen.
keys F1
wait_for 'KALVIRO  v. 1.00' 3
expect_screen_has "^Notes and pages are kept in $CALENDAR\.$"
keys x
wait_for 'Key Help' 3
expect_screen_has '^F2         asks for a date and goes there; F4 goes to today\.'
keys x
wait_for '^NOVEMBER 2027' 3

# ---- F2 asks for a date, F4 goes to today ----------------------------------------------
keys F2
wait_for_row 24 'Go to date (mm-dd-yy or today):' 3
type_text ' 3-15-90'
settle
expect_screen_has '^Go to date \(mm-dd-yy or today\):  3-15-90'
keys Enter
wait_for '^MARCH 1990' 3
expect_selected 9 15
keys F2
wait_for 'Go to date' 3
type_text '2-30-90'
keys Enter
wait_for '^Not a date: 2-30-90' 3
keys Right
keys F4
wait_for '^JANUARY 2027' 3
# 2 January 2027 is a Saturday in week 0.
expect_selected 1 ' 2'

# ---- Home, End and Delete on a note line -----------------------------------------------
type_text 'abcd'
keys Home Right DC
settle
row 2 | grep -q '│acd *$' || fail "Delete on the month gave '$(row 2)'"
keys End
type_text 'e'
settle
row 2 | grep -q '│acde *$' || fail "End on the month gave '$(row 2)'"
keys F3
settle
keys Escape
expect_exit 0
grep -q 'acde' "$CALENDAR/CAL1.127" || fail "the note is not in CAL1.127"

# ---- Home, End and Delete on a page line; the month marks days with appointments ------
# A page of the 5th with a loud alarm, written before the start.
python3 - "$CALENDAR/app01-05.127" <<'PY'
import sys
lines = [b""] * 25
lines[4] = b"09:00 am\xb3Y\xb3Loud"
open(sys.argv[1], "wb").write(b"".join(l.ljust(78) + b"\r\n" for l in lines) + b"\x1a")
PY
e2e_start "$(with_arguments --dir "$CALENDAR" today)" '2027-01-02 11:00:00'
expect_selected 1 ' 2'
# The 5th, a Tuesday of week 1: its day-number line ends with the loud mark and the
# appointments' mark; the 2nd, with no page, with its rule.
row 5 | grep -q '^ 3───────── 4───────── 5───────♪•' || fail "the 5th is not marked: '$(row 5)'"
row 1 | grep -q ' 2─────────$' || fail "the 2nd is marked: '$(row 1)'"
keys NPage
wait_for '^SATURDAY  1- 2-27' 3
type_text '1145ayDentist Smith'
keys Home DC End
type_text '!'
keys Enter Up DC
settle
row 4 | grep -q '^1 :45 am│y│entist Smith!' || fail "the page line reads '$(row 4)'"
keys F3
wait_for '^JANUARY 2027' 3
# Saved, the 2nd's page is marked at once.
wait_until 3 "the 2nd marked" eval "row 1 | grep -q ' 2────────•\$'"
LC_ALL=C grep -aq '1 :45 am.y.entist Smith!' "$CALENDAR/app01-02.127" || fail "the page line was not saved"
keys Escape
expect_exit 0

# ---- a word that is neither a command nor a date ---------------------------------------
status=0
"$KALVIRO" --dir "$CALENDAR" 2027-02-30 2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && grep -q '^kalviro: no such command: 2027-02-30' "$E2E_STATE/err" ||
    fail "a bad date gave $status: $(cat "$E2E_STATE/err")"

# ---- a state folder that can't be made is said at the start ----------------------------
: > "$E2E_DIR/not-a-folder"
E2E_ENV="XDG_STATE_HOME=$E2E_DIR/not-a-folder/state" e2e_start "$KALVIRO" '2027-01-02 11:00:00'
wait_for "^Can't make .*: Not a directory\. No recovery copies or alarms\." 3
keys Escape
expect_exit 0
# A state folder whose folder list can't be written: said with the reason and the folder.
mkdir -p "$E2E_DIR/state2/kalviro/folders/in-the-way"
chmod 700 "$E2E_DIR/state2" "$E2E_DIR/state2/kalviro"
E2E_ENV="XDG_STATE_HOME=$E2E_DIR/state2" e2e_start "$KALVIRO" '2027-01-02 11:00:00'
# The folder's name gives up its middle to fit the row.
wait_for "^Alarms can't ring: Is a directory \(/tmp/.*state2/kalviro\)" 3
keys Escape
expect_exit 0
# A command says which folder's alarms can't ring.
printf 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//e2e//EN\r\nBEGIN:VEVENT\r\nUID:a@e2e\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270105T100000\r\nSUMMARY:Call\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' > "$E2E_DIR/one.ics"
XDG_STATE_HOME="$E2E_DIR/not-a-folder/state" "$KALVIRO" --dir "$CALENDAR" import "$E2E_DIR/one.ics" \
    > /dev/null 2> "$E2E_STATE/import.err" || true
grep -qF "kalviro import: alarms can't ring from this folder: Not a directory ($CALENDAR)" \
    "$E2E_STATE/import.err" || fail "import said: $(cat "$E2E_STATE/import.err")"

e2e_finish
