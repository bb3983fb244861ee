#!/usr/bin/env bash
# Repeating entries: a weekly and a yearly one made with `kalviro add --every`, seen on
# the pages eleven months ahead; one occurrence edited on its page and another blanked
# become an override and an EXDATE in the series' file once the full screen's start
# syncs the store, as khal (pointed at the store) shows; the window moves on when the
# full screen starts months later; `repeats --remove` keeps the edited occurrence.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/khal_lib.sh"
KALVIRO=$(realpath "$1")
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
when='2027-01-11 10:00:00' # a Monday
khal_setup repeats "$E2E_DIR/repeats"
# `kalviro ARGS` typed in the pane's shell at the clock's time; output in out.txt.
in_pane() {
    local words="" word
    for word in "$@"; do words+=" '$word'"; done
    rm -f "$E2E_DIR/out.txt"
    run_in_shell "clear; TZ=UTC LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' '$KALVIRO'$words > out.txt 2>&1; echo command-status=\$?"
    wait_for '^command-status=' 10
    expect_screen_has '^command-status=0$'
}
out_is() { [ "$(cat "$E2E_DIR/out.txt")" = "$1" ] || fail "said '$(cat "$E2E_DIR/out.txt")', expected '$1'"; }
agenda_of() {
    (cd "$E2E_DIR" && env TZ=UTC XDG_STATE_HOME="$E2E_STATE" LD_PRELOAD="$FAKETIME_LIB" \
        FAKETIME="@$when" "$KALVIRO" agenda "$@")
}
series_file() { grep -l "SUMMARY:$1" "$E2E_DIR"/repeats/*.ics; }
# The page of the day `tabs` days after the 11th, from the month screen.
open_page() {
    local n
    for ((n = 0; n < $1; n++)); do keys Tab; done
    keys NPage
    wait_for "^$2" 3
}
leave_page_saved() {
    keys F3
    wait_for '^JANUARY 2027' 3
    settle
    keys Escape
    expect_exit 0
}

e2e_shell
in_pane add tuesday 7pm --every week Choir
grep -Eq '^repeats/[0-9a-f-]{36}\.ics: FREQ=WEEKLY, 53 placed, 2027-01-12 to 2028-01-11$' "$E2E_DIR/out.txt" ||
    fail "add --every week said: $(cat "$E2E_DIR/out.txt")"
in_pane add 2027-03-04 --every year Birthday Ann
grep -Eq '^repeats/[0-9a-f-]{36}\.ics: FREQ=YEARLY, 1 placed, 2027-03-04 to 2027-03-04$' "$E2E_DIR/out.txt" ||
    fail "add --every year said: $(cat "$E2E_DIR/out.txt")"
[ "$(ls "$E2E_DIR/repeats" | wc -l)" = 2 ] || fail "the store holds: $(ls "$E2E_DIR/repeats")"
grep -q $'^RRULE:FREQ=WEEKLY\r$' "$(series_file Choir)" || fail "the weekly file: $(cat "$(series_file Choir)")"

# Eleven months ahead, on the page and in the block.
[ "$(agenda_of 2027-12-07)" = $'Tuesday 7 December 2027\n07:00 pm     Choir' ] ||
    fail "the 7th of December holds: $(agenda_of 2027-12-07)"
agenda_of 2027-03-04 | grep -q '^Birthday' || fail "the 4th of March holds: $(agenda_of 2027-03-04)"
in_pane repeats
grep -Eq '^1  Birthday Ann  \|  FREQ=YEARLY  \|  next 2027-03-04  \|  repeats/.*\.ics$' "$E2E_DIR/out.txt" ||
    fail "repeats listed: $(cat "$E2E_DIR/out.txt")"
grep -Eq '^2  Choir  \|  FREQ=WEEKLY  \|  next 2027-01-12  \|  repeats/.*\.ics$' "$E2E_DIR/out.txt" ||
    fail "repeats listed: $(cat "$E2E_DIR/out.txt")"
in_pane repeats --json
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert [s["text"] for s in d]==["Birthday Ann","Choir"] and d[1]["next"]=="2027-01-12", d' \
    "$E2E_DIR/out.txt" || fail "repeats --json: $(cat "$E2E_DIR/out.txt")"

# The 19th's choir moves to 7:30 with a new text; the 26th's is blanked.
E2E_ENV='TZ=UTC' e2e_start "$KALVIRO" "$when"
wait_for '^JANUARY 2027' 3
open_page 8 'TUESDAY  1-19-27'
wait_for_row 4 '07:00 pm│ │Choir'
type_text '0730p Choir at Ann'
settle
leave_page_saved
E2E_ENV='TZ=UTC' e2e_start "$KALVIRO" "$when"
wait_for '^JANUARY 2027' 3
open_page 15 'TUESDAY  1-26-27'
wait_for_row 4 '07:00 pm│ │Choir'
type_text '           '
settle
expect_row 4 '  :    m│ │'
leave_page_saved

# The next start of the full screen syncs the store in the background, silently.
E2E_ENV='TZ=UTC' e2e_start "$KALVIRO" "$when"
wait_for '^JANUARY 2027' 3
choir=$(series_file Choir)
wait_true 10 "grep -q '^EXDATE:20270126T190000Z' '$choir'"
wait_true 10 "grep -q '^RECURRENCE-ID:20270119T190000Z' '$choir'"
expect_screen_lacks 'kalviro|sync|up, |failed'
keys Escape
expect_exit 0
listed=$(khal_in list 2027-01-18 16d)
# khal marks an occurrence of a series with a trailing sign of its own.
grep -Eq '^19:30-20:30 Choir at Ann( .)?$' <<<"$listed" || fail "khal lists: $listed"
grep -Eq '^19:00-20:00 Choir( .)?$' <<<"$listed" || fail "khal lists: $listed"
[ "$(grep -c 'Choir' <<<"$listed")" = 2 ] || fail "khal lists: $listed" # the 19th and 2 February
grep -q '^Tuesday, 2027-01-26' <<<"$listed" && fail "khal still lists the 26th: $listed"
grep -q '^Tuesday, 2027-02-02' <<<"$listed" || fail "khal lists: $listed"

# Five months on, the full screen's start places the weeks that came into the window.
when='2027-06-01 10:00:00'
[ -z "$(agenda_of 2028-05-30 | sed 1d)" ] || fail "placed ahead of the window: $(agenda_of 2028-05-30)"
E2E_ENV='TZ=UTC' e2e_start "$KALVIRO" "$when"
wait_for '^JUNE 2027' 3
wait_true 10 "agenda_of 2028-05-30 | grep -q '^07:00 pm     Choir$'"
wait_true 10 "agenda_of 2028-03-04 | grep -q '^Birthday'"
keys Escape
expect_exit 0

# Removing the weekly entry takes its untouched occurrences (the 73 Tuesdays from
# 2027-01-12 to 2028-05-30 but the blanked 26th and the edited 19th) and keeps the
# edited one.
in_pane repeats --remove 2
grep -Eq '^removed Choir \(repeats/.*\.ics\): 71 occurrences blanked, 1 kept$' "$E2E_DIR/out.txt" ||
    fail "--remove said: $(cat "$E2E_DIR/out.txt")"
[ -z "$(agenda_of 2027-02-02 | sed 1d)" ] || fail "the 2nd of February holds: $(agenda_of 2027-02-02)"
[ -z "$(agenda_of 2028-05-30 | sed 1d)" ] || fail "the 30th of May 2028 holds: $(agenda_of 2028-05-30)"
agenda_of 2027-01-19 | grep -q '^07:30 pm     Choir at Ann$' || fail "the edit went: $(agenda_of 2027-01-19)"
in_pane repeats
grep -q 'Choir' "$E2E_DIR/out.txt" && fail "repeats still lists: $(cat "$E2E_DIR/out.txt")"
[ "$(ls "$E2E_DIR/repeats" | wc -l)" = 1 ] || fail "the store holds: $(ls "$E2E_DIR/repeats")"
e2e_finish
