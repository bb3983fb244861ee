#!/usr/bin/env bash
# kalviro sync --vdir beside khal on the same folder of .ics files: an event made with
# `khal new` comes onto the page, a line typed on the page shows in `khal list`, and an
# edit on either side reaches the other.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/khal_lib.sh"
KALVIRO=$(realpath "$1")
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
when='2027-01-11 10:00:00'
vdir="$E2E_DIR/khal/home"
mkdir -p "$vdir"
khal_setup home "$vdir"
# A sync run from the shell in the pane, as the user types it; its output in sync.out.
sync_in_pane() {
    rm -f "$E2E_DIR/sync.out"
    run_in_shell "clear; TZ=UTC LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' '$KALVIRO' sync --vdir khal/home > sync.out 2>&1; echo sync-status=\$?"
    wait_for '^sync-status=' 10
    expect_screen_has '^sync-status=0$'
}
open_page_of_12th() {
    E2E_ENV='TZ=UTC' e2e_start "$KALVIRO" "$when"
    wait_for '^JANUARY 2027' 3
    keys Tab NPage
    wait_for '^TUESDAY  1-12-27' 3
}

# Types LINE on the page's second line, saves the page with F3 and leaves.
type_under_first_and_save() {
    keys Down
    type_text "$1"
    settle
    keys F3
    wait_for '^JANUARY 2027' 3
    settle
    keys Escape
    expect_exit 0
}

khal_in new -a home 2027-01-12 15:00 16:00 Dentist >/dev/null
e2e_shell
sync_in_pane
grep -q '^0 up, 1 down, 0 conflicts kept both, 0 failed$' "$E2E_DIR/sync.out" ||
    fail "the first sync said: $(cat "$E2E_DIR/sync.out")"

# The khal event on the page; a new line typed under it.
open_page_of_12th
wait_for_row 4 '03:00 pm│ │Dentist'
type_under_first_and_save '0900a Passport office'
sync_in_pane
grep -q '^1 up, 0 down' "$E2E_DIR/sync.out" || fail "the sync up said: $(cat "$E2E_DIR/sync.out")"
listed=$(khal_in list 2027-01-12 1d)
grep -q '^09:00-10:00 Passport office$' <<<"$listed" || fail "khal lists: $listed"
grep -q '^15:00-16:00 Dentist$' <<<"$listed" || fail "khal lists: $listed"

# khal edits the dentist; the page edits the passport line.
printf 's\nDentist, bring the card\nn\n' | khal_in edit --show-past Dentist >/dev/null
open_page_of_12th
type_under_first_and_save '0930a Passport office, desk 3'
sync_in_pane
grep -q '^1 up, 1 down, 0 conflicts kept both, 0 failed$' "$E2E_DIR/sync.out" ||
    fail "the sync of both edits said: $(cat "$E2E_DIR/sync.out")"
listed=$(khal_in list 2027-01-12 1d)
grep -q '^09:30-10:30 Passport office, desk 3$' <<<"$listed" || fail "khal lists: $listed"
grep -q '^15:00-16:00 Dentist, bring the card$' <<<"$listed" || fail "khal lists: $listed"
[ "$(ls "$vdir" | wc -l)" = 2 ] || fail "the vdir holds: $(ls "$vdir")"
open_page_of_12th
wait_for_row 4 '03:00 pm│ │Dentist, bring the card'
keys Escape
wait_for '^JANUARY 2027' 3
settle
keys Escape
expect_exit 0

# Nothing changed: the next run says so and changes no file.
before=$(cd "$vdir" && md5sum ./*.ics)
sync_in_pane
grep -q '^0 up, 0 down, 0 conflicts kept both, 0 failed$' "$E2E_DIR/sync.out" ||
    fail "a quiet sync said: $(cat "$E2E_DIR/sync.out")"
[ "$(cd "$vdir" && md5sum ./*.ics)" = "$before" ] || fail "a quiet sync changed the vdir"
e2e_finish
