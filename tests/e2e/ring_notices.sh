#!/usr/bin/env bash
# What the screen says about rings: F3 on a page names the first line meant to ring that
# can't, or rings at another time than it shows; a typed colon moves over the page's own;
# a ring on row 24 has the row to itself.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"

# Waits until row 24 starts with the text.
row_24_starts() { [ "$(row 24 | head -c ${#1})" = "$1" ]; }
wait_for_notice() { wait_until 5 "row 24 starting '$1'" row_24_starts "$1"; }

# Types each line of a page from column 0, one line after the other.
type_lines() {
    local line
    for line in "$@"; do
        type_text "$line"
        keys Enter
    done
}

# ---- F3 names the first line that can't ring; the save stands ----------------------
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY  3-15-90' 3
type_lines '9:30ayColon typed' '0699ayBad time' '2599pyLate' '930ay Three digits' \
    '1330pyX' '0961pyX' '0135PyNight'
settle
row 4 | grep -q '^ 9:30 am.y.Colon typed' || fail "a typed colon gave '$(row 4)'"
keys F3
wait_for '^MARCH 1990' 3
wait_for_notice "Line 5: 06:99 am can't ring"
screen_with_attributes | sed -n 25p | grep -q $'\e\[7mLine 5' || fail "the notice is not in reverse video"
expect_file_size app03-15.90 2001
[ "$(head -c $((6 * 80)) "$E2E_DIR/app03-15.90" | tail -c 80 | head -c 14)" = $'06:99 am\xb3y\xb3Bad' ] ||
    fail "the save did not stand"
# The next key takes the notice away.
keys Right
settle
expect_screen_lacks "can't ring"

# The lines after it, each in turn: blank the line named and save again.
named=5
for notice in "Line 6: 25:99 pm can't ring" "Line 7: 93:0a ym can't ring" \
    "Line 8: 13:30 pm can't ring" "Line 9: 09:61 pm can't ring" \
    "Line 10: 01:35 Pm rings at 01:35 am"; do
    keys NPage
    wait_for '^THURSDAY  3-15-90' 3
    for _ in $(seq 5 "$named"); do keys Down; done
    type_text '      '  # the time's digits, the am/pm letter and the flag
    settle
    keys F3
    wait_for '^MARCH 1990' 3
    wait_for_notice "$notice"
    named=${notice#Line }
    named=${named%%:*}
done
keys Escape
expect_exit 0

# ---- a ring on row 24 shows nothing of the page line under it ------------------------
rm -f "$E2E_DIR"/app03-15.90
e2e_start "$KALVIRO" '1990-03-15 11:44:50'
keys NPage
wait_for '^THURSDAY  3-15-90' 3
type_text '1145ayDentist'
for _ in $(seq 20); do keys Enter; done
keys Right Right Right Right Right Right
type_text 'RING TEXT and the rest of a long line on row 24'
keys F3
wait_for '^MARCH 1990' 3
keys NPage
wait_for '^THURSDAY  3-15-90' 3
wait_for_row 24 '  :    m│ │RING TEXT and the rest of a long line on row 24'
wait_for '^11:45 am  Dentist' 15
wait_for_row 24 '11:45 am  Dentist'
keys x
wait_for_row 24 '  :    m│ │RING TEXT and the rest of a long line on row 24'
keys Escape
wait_for '^MARCH 1990' 3
keys Escape
expect_exit 0

e2e_finish
