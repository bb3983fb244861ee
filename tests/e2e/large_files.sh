#!/usr/bin/env bash
# Files far larger than any month or page, without a single line end: the readers look
# at no more than their byte bound, so the first screen and the day page still come.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

# Sparse, so they cost no disk: every byte reads as zero, which shows as a blank.
truncate -s 1G "$E2E_DIR/CAL3.90"
truncate -s 1G "$E2E_DIR/app03-15.90"

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
expect_row 0 'MARCH 1990     F1 Help'
# Text line 0 of the file, all zeros, gave the first week's day numbers as blanks; the
# lines the file lacks come from a fresh month.
expect_row 1 ''
expect_row 9 '11─────────12─────────13─────────14─────────15─────────16─────────17─────────'
keys NPage
wait_for '^THURSDAY  3-15-90  F1 Help' 5
expect_row 4 ''
keys PPage
wait_for '^MARCH 1990' 5
keys Escape
expect_exit 0
[ "$(file_size CAL3.90)" = 1073741824 ] || fail "looking at the month changed CAL3.90"
e2e_finish
