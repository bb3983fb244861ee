#!/usr/bin/env bash
# Notes typed on the month screen, kept in the month file, and the ways between months.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

# The month file a fresh March 1990 gives with "Dentist" on the first note line of the 15th
# and "3 pm" on its second, laid out independently of the program.
expected_march_1990() {
    python3 - "$1" <<'PY'
import sys
first_weekday, days = 4, 31          # 1 March 1990 was a Thursday
notes = {(18, 1): "Dentist", (18, 2): "3 pm"}
out = bytearray()
for week in range(6):
    for line in range(4):
        for weekday in range(7):
            cell = week * 7 + weekday
            day = cell - first_weekday + 1
            if line == 0:
                number = b"%2d" % day if 1 <= day <= days else b"  "
                out += number + b"\xc4" * 9
            else:
                out += b"\xb3" + notes.get((cell, line), "").ljust(10).encode()
        out += b"\r\n"
open(sys.argv[1], "wb").write(out)
PY
}

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
type_text 'Dentist'
keys Enter
type_text '3 pm'
keys F3
settle
keys Escape
expect_exit 0
expected_march_1990 "$E2E_DIR/expected"
cmp "$E2E_DIR/CAL3.90" "$E2E_DIR/expected" || fail "CAL3.90 differs from the expected bytes"

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
expect_row 10 '│          │          │          │          │Dentist   │          │'
expect_row 11 '│          │          │          │          │3 pm      │          │'

# Leaving with unsaved notes asks, in reverse video; n keeps the notes, y leaves.
keys Down Down
type_text 'x'
keys Escape
wait_for 'Calendar has not been saved. Continue\? \(y,n\)' 3
screen_with_attributes | grep -q $'\e\[7mCalendar has not been saved. Continue? (y,n)' ||
    fail "the question is not in reverse video"
keys q Tab
settle
expect_screen_has 'Continue\?'
keys n
settle
expect_screen_lacks 'Continue\?'
expect_row 12 '│          │          │          │          │x         │          │'
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0
cmp "$E2E_DIR/CAL3.90" "$E2E_DIR/expected" || fail "leaving without saving changed CAL3.90"

# Ctrl+Right from December 1990 shows January 1991 with the 1st selected; Ctrl+Left goes
# back to the 31st of December.
e2e_start "$KALVIRO" '1990-12-10 09:00:00'
expect_row 0 'DECEMBER 1990  F1 Help'
keys C-Right
wait_for '^JANUARY 1991' 3
settle
# 1 January 1991 was a Tuesday: cell 2, row 1 columns 22-32; selected means its number is
# normal and its rule reverse.
screen_with_attributes | sed -n 2p | grep -q $' 1\e\[7m─────────' || fail "1 January is not selected"
keys C-Left
wait_for '^DECEMBER 1990' 3
settle
screen_with_attributes | sed -n 22p | grep -q $'31\e\[7m─────────' || fail "31 December is not selected"
keys Escape
expect_exit 0

# Accented letters and signs go in as their code page 437 bytes (é 82h, ß E1h, £ 9Ch,
# ½ ABh), on the screen and in the file; an emoji, which the code page lacks, types
# nothing and rings the bell.
rm -f "$E2E_DIR/CAL3.90"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
tm pipe-pane -o -t e2e "cat > '$E2E_STATE/pane-output'"
type_text 'Café ½'
keys Enter
type_text 'ß£x'
type_text $'\xf0\x9f\x98\x80'
type_text 'y'
wait_for_row 11 '│          │          │          │          │ß£xy      │          │' 3
expect_row 10 '│          │          │          │          │Café ½    │          │'
wait_true 3 'grep -q $'"'"'\a'"'"' "$E2E_STATE/pane-output"'
tm pipe-pane -t e2e
keys F3
wait_for_file_size CAL3.90 1896 3
python3 - "$E2E_DIR/CAL3.90" <<'PY' || fail "the saved notes are not the typed bytes"
import sys
lines = open(sys.argv[1], "rb").read().split(b"\r\n")
assert lines[9][44:55] == b"\xb3Caf\x82 \xab    ", lines[9][44:55]
assert lines[10][44:55] == b"\xb3\xe1\x9cxy      ", lines[10][44:55]
PY
keys Escape
expect_exit 0

# A save that cannot write (a file-size limit smaller than the month) says so, keeps the
# old file and the notes on screen, and leaves no temporary file.
cp "$E2E_DIR/CAL3.90" "$E2E_DIR/before"
E2E_PREFIX='ulimit -f 1;' e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys Down Down
type_text 'Late'
keys F3
wait_for '^Unable to write to file' 3
expect_row 12 '│          │          │          │          │Late      │          │'
cmp "$E2E_DIR/CAL3.90" "$E2E_DIR/before" || fail "the failed save changed CAL3.90"
[ -z "$(ls -A "$E2E_DIR" | grep kalviro-)" ] || fail "a temporary file was left: $(ls -A "$E2E_DIR")"
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0

e2e_finish
