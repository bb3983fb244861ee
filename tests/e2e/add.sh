#!/usr/bin/env bash
# kalviro add while the full screen is open on the same day with unsaved typing: add
# goes past the lines being typed in, and the screen's F3 merges both, on the page and
# in the month's block.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
# A Monday: tomorrow is Tuesday the 12th, "wednesday" the 13th.
when='2027-01-11 10:00:00'
recovery="$E2E_STATE/kalviro/recovery"

# Runs `kalviro ARGS` in a window of its own, as from another terminal, with the
# screen's clock and state folder; its output lands in add.out, its status in
# add.status.
add_elsewhere() {
    rm -f "$E2E_DIR/add.out" "$E2E_DIR/add.status"
    local words="" word
    for word in "$@"; do words+=" '$word'"; done
    tm new-window -d -t e2e -n other \
        "cd '$E2E_DIR' && env -i PATH=/usr/bin:/bin HOME='$E2E_DIR' LANG=C.UTF-8 \
         XDG_STATE_HOME='$E2E_STATE' LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' \
         '$KALVIRO' add$words > '$E2E_DIR/add.out' 2>&1; echo \$? > '$E2E_DIR/add.status'"
    wait_true 10 "[ -s '$E2E_DIR/add.status' ]"
}
expect_added() {
    [ "$(cat "$E2E_DIR/add.status")" = 0 ] || fail "add ended $(cat "$E2E_DIR/add.status"): $(cat "$E2E_DIR/add.out")"
    [ "$(cat "$E2E_DIR/add.out")" = "$1" ] || fail "add said '$(cat "$E2E_DIR/add.out")', expected '$1'"
}
# A recovery copy of the file holding the text: the screen's unsaved typing is out.
copy_holds() {
    local copy
    for copy in "$recovery"/*-"$1".*.rec; do
        [ -f "$copy" ] && grep -q "$2" "$copy" && return 0
    done
    return 1
}
agenda_of() {
    (cd "$E2E_DIR" && env XDG_STATE_HOME="$E2E_STATE" LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$when" \
        "$KALVIRO" agenda "$1")
}

e2e_start "$KALVIRO" "$when"
wait_for '^JANUARY 2027' 3

# The page of the 12th, a line typed on the first appointment line, not saved.
keys Tab NPage
wait_for '^TUESDAY  1-12-27' 3
type_text '1030ayLunch with Ann'
settle
row 4 | grep -q '^10:30 am.y.Lunch with Ann' || fail "the typed line reads '$(row 4)'"
wait_true 10 "copy_holds app01-12.127 'Lunch with Ann'"

add_elsewhere tomorrow 3pm Dentist
expect_added '2027-01-12 page line 5'
# The screen still shows only its own line until it saves.
row 5 | grep -q Dentist && fail "the screen shows the added line before its save"

keys F3
wait_for '^JANUARY 2027' 3
keys NPage
wait_for '^TUESDAY  1-12-27' 3
row 4 | grep -q '^10:30 am.y.Lunch with Ann' || fail "row 4 after the save reads '$(row 4)'"
row 5 | grep -q '^03:00 pm. .Dentist' || fail "row 5 after the save reads '$(row 5)'"
agenda=$(agenda_of 2027-01-12)
grep -q '^10:30 am  y  Lunch with Ann$' <<<"$agenda" || fail "the file lacks the typed line: $agenda"
grep -q '^03:00 pm     Dentist$' <<<"$agenda" || fail "the file lacks the added line: $agenda"
keys PPage
wait_for '^JANUARY 2027' 3

# The block of the 13th: a note typed on its first line, not saved; an entry without a
# time goes to the next note line, and the month's F3 keeps both.
keys Tab
settle
type_text 'Choir'
settle
wait_true 10 "copy_holds CAL1.127 'Choir'"
add_elsewhere wednesday Call mum
expect_added '2027-01-13 block line 2'
keys F3
settle
agenda=$(agenda_of 2027-01-13)
[ "$agenda" = $'Wednesday 13 January 2027\nChoir\nCall mum' ] || fail "the 13th holds: $agenda"

# A day with no room left: exit 1 and the reason, the file unchanged.
for n in $(seq 1 21); do
    add_elsewhere 2027-01-20 "0$((n % 10))00" "Line $n"
done
before=$(md5sum < "$E2E_DIR/app01-20.127")
add_elsewhere 2027-01-20 9pm One too many
[ "$(cat "$E2E_DIR/add.status")" = 1 ] || fail "a full day ended $(cat "$E2E_DIR/add.status")"
[ "$(cat "$E2E_DIR/add.out")" = 'kalviro add: 2027-01-20: no blank appointment line left on that page' ] ||
    fail "a full day said '$(cat "$E2E_DIR/add.out")'"
[ "$(md5sum < "$E2E_DIR/app01-20.127")" = "$before" ] || fail "a full day's page changed"

# A flagged entry on today's page arms the alarm, as a save on the page does.
add_elsewhere today --loud 3pm Call the bank
expect_added '2027-01-11 page line 4'
[ "$(head -n 1 "$E2E_STATE/kalviro/alarm")" = "15:00:02" ] ||
    fail "the alarm file holds '$(cat "$E2E_STATE/kalviro/alarm" 2>&1)'"

keys Escape
expect_exit 0
e2e_finish
