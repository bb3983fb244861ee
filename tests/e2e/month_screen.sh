#!/usr/bin/env bash
# The month screen of 15 March 1990, and every way of leaving it gives the terminal back.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

top_rule='─────────'
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
expect_row 0 'MARCH 1990     F1 Help'
expect_row 1 "  $top_rule  $top_rule  $top_rule  $top_rule 1$top_rule 2$top_rule 3$top_rule"
expect_row 2 '│          │          │          │          │          │          │'
expect_row 5 " 4$top_rule 5$top_rule 6$top_rule 7$top_rule 8$top_rule 9${top_rule}10$top_rule"
expect_row 17 "25${top_rule}26${top_rule}27${top_rule}28${top_rule}29${top_rule}30${top_rule}31$top_rule"
expect_row 21 "  $top_rule  $top_rule  $top_rule  $top_rule  $top_rule  $top_rule  $top_rule"
expect_row 24 '│          │          │          │          │          │          │'
# Day numbers stand in reverse video; the selected day (15th, week 2, Thursday) the other
# way round: its number normal, its block reverse.
screen_with_attributes | sed -n 10p | grep -q $'\e\[7m11\e\[0*m' || fail "day 11 is not in reverse video"
screen_with_attributes | sed -n 10p | grep -q $'15\e\[7m─' || fail "day 15 is not highlighted"
[ -z "$(ls -A "$E2E_DIR" | grep -v '^\.state$')" ] || fail "a file was written"

keys Escape
expect_exit 0
expect_terminal_usable

# Ctrl+C ends it at once and restores the terminal; nothing is written.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
type_text 'note'
keys C-c
wait_for '^status=130$' 5
expect_screen_has '^the-shell-screen'
expect_terminal_usable
[ -z "$(ls -A "$E2E_DIR" | grep -v '^\.state$')" ] || fail "Ctrl+C wrote a file"

# A kill does the same.
for signal in TERM HUP; do
    e2e_start "$KALVIRO" '1990-03-15 11:00:00'
    kill -"$signal" "$(program_pid)"
    wait_for '^status=(129|143)$' 5
    expect_screen_has '^the-shell-screen'
    expect_terminal_usable
done

# Arguments and the lack of a terminal: a line each, the usual statuses, no file touched.
grep -q '^kalviro: ' <<<"$(cd "$E2E_DIR" && "$KALVIRO" --help)" || fail "--help"
(cd "$E2E_DIR" && "$KALVIRO" --version) | grep -qx 'kalviro [0-9.]*' || fail "--version"
status=0; (cd "$E2E_DIR" && "$KALVIRO" --bogus 2> "$E2E_STATE/usage") || status=$?
[ "$status" = 2 ] && grep -q '^usage: kalviro' "$E2E_STATE/usage" || fail "a bad argument gave $status"
status=0; (cd "$E2E_DIR" && setsid -w "$KALVIRO" < /dev/null > /dev/null 2> "$E2E_STATE/no-tty") || status=$?
[ "$status" = 1 ] && [ "$(wc -l < "$E2E_STATE/no-tty")" = 1 ] || fail "without a terminal: status $status"
[ -z "$(ls -A "$E2E_DIR" | grep -v '^\.state$')" ] || fail "a file was written"

e2e_finish
