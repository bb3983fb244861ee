#!/usr/bin/env bash
# kalviro at the edges of its terminal: standard output into a pipe whose reader is
# gone, terminals without an alternate screen, keys at the size notice, and an arrow
# key split by a slow link.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

# kalviro | true: the help text goes to a pipe nobody reads. The program carries on,
# and Esc gives the shell its screen back.
E2E_PREFIX='exec > >(exec true);' e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys F1
keys x
keys x
wait_for '^MARCH 1990     F1 Help' 3
keys Escape
expect_exit 0
expect_terminal_usable

# Terminals without an alternate screen: after Esc nothing of the month stays, and the
# shell carries on at the top of a blank screen.
for term in linux vt100; do
    tm kill-session -t e2e
    E2E_TERM=$term e2e_shell
    e2e_start "$KALVIRO" '1990-03-15 11:00:00'
    keys Escape
    wait_for '^status=0' 5
    expect_row 0 'status=0'
    expect_screen_lacks 'F1 Help|MARCH|─|│'
    expect_terminal_usable
    echo "ok: $term"
done
tm kill-session -t e2e

e2e_finish
