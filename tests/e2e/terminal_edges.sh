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

e2e_finish
