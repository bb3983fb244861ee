#!/usr/bin/env bash
# Saves that cannot write, stale temporary files, a vanished folder, signals in the
# middle of editing, and resizes while typing.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"

no_temporary_files() {
    [ -z "$(ls -A "$E2E_DIR" | grep 'kalviro-')" ] || fail "temporary files left: $(ls -A "$E2E_DIR")"
}

# A full disk for the page: the old page stays byte for byte, the editor says so and
# keeps the text on screen.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY' 3
type_text '0900ayFirst version'
keys F3
wait_for '^MARCH 1990' 3
keys Escape
expect_exit 0
cp "$E2E_DIR/app03-15.90" "$E2E_DIR/page-before"

E2E_PREFIX='ulimit -f 1;' e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY' 3
keys Down
type_text '1000ayLost?'
keys F3
wait_for '^Unable to write to file' 3
row 5 | grep -q '^10:00 am.y.Lost?' || fail "the page text is gone after the failed save"
cmp "$E2E_DIR/app03-15.90" "$E2E_DIR/page-before" || fail "the failed save changed the page file"
no_temporary_files
keys Escape
wait_for 'File has not been saved' 3
keys y
wait_for '^MARCH 1990' 3
keys Escape
expect_exit 0

# A temporary file left by a save that was killed half-way is never read as the month,
# and the next successful save removes it.
dead=$(bash -c 'echo $$')
printf 'half a month' > "$E2E_DIR/.CAL3.90.kalviro-$dead.tmp"
rm -f "$E2E_DIR/CAL3.90"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
expect_row 1 '  ─────────  ─────────  ─────────  ───────── 1───────── 2───────── 3─────────'
expect_screen_lacks 'half'
keys F3
wait_for_file_size CAL3.90 1896 3
keys Escape
expect_exit 0
[ ! -e "$E2E_DIR/.CAL3.90.kalviro-$dead.tmp" ] || fail "the stale temporary file is still there"
expect_file_size CAL3.90 1896

# The folder removed under the running program: saves fail cleanly, nothing crashes.
mkdir "$E2E_DIR/gone"
run_in_shell "cd '$E2E_DIR/gone'"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
rm -rf "$E2E_DIR/gone"
type_text 'Nowhere'
keys F3
wait_for '^Unable to write to file' 3
keys NPage
wait_for '^THURSDAY' 3
type_text '1'
keys F3
wait_for '^Unable to write to file' 3
keys Escape
wait_for 'File has not been saved' 3
keys y
wait_for '^MARCH 1990' 3
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0
run_in_shell "cd '$E2E_DIR'"

# Signals in the middle of editing: the terminal modes are exactly as before, no file is
# written.
run_in_shell "stty -a > '$E2E_DIR/stty-before'"
rm -f "$E2E_DIR"/CAL* "$E2E_DIR"/app*
for how in C-c TERM HUP; do
    echo "signal: $how"
    e2e_start "$KALVIRO" '1990-03-15 11:00:00'
    type_text 'unsaved'
    keys NPage
    wait_for '^THURSDAY' 3
    type_text '12'
    wait_for_row 4 '12:    m│ │' 3
    if [ "$how" = C-c ]; then keys C-c; else kill -"$how" "$(program_pid)"; fi
    wait_for '^status=(130|143|129)$' 5
    run_in_shell "stty -a > '$E2E_DIR/stty-after'; echo compared"
    wait_for '^compared' 3
    cmp "$E2E_DIR/stty-before" "$E2E_DIR/stty-after" || fail "$how left the terminal modes changed"
    [ -z "$(ls "$E2E_DIR" | grep -E '^(CAL|app)')" ] || fail "$how wrote a file"
done

# Resizes between keys: below 80 x 25 a notice shows; back at full size the screen is
# whole, with every key typed at full size (keys at the notice are dropped, as the
# terminal mends test shows).
row_has() { row "$1" | grep -qF -- "$2"; }
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
typed=''
for i in $(seq 1 12); do
    tm resize-window -t e2e -x 60 -y 20
    wait_for '80 x 25' 3
    tm resize-window -t e2e -x 80 -y 25
    wait_for '^MARCH 1990' 3
    type_text "$((i % 10))"
    typed="$typed$((i % 10))"
    if [ ${#typed} -le 10 ]; then wait_until 3 "digit $i in the note" row_has 10 "│$typed"; fi
done
wait_for_row 10 '│          │          │          │          │1234567890│          │' 3
wait_for_row 11 '│          │          │          │          │12        │          │' 3
wait_for_row 0 'MARCH 1990     F1 Help' 3
wait_for_row 24 '│          │          │          │          │          │          │' 3
tm resize-window -t e2e -x 60 -y 20
wait_for '80 x 25' 3
tm resize-window -t e2e -x 100 -y 30
wait_for_row 10 '│          │          │          │          │1234567890│          │' 3
tm resize-window -t e2e -x 80 -y 25
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0

e2e_finish
