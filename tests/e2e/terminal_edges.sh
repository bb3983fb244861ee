#!/usr/bin/env bash
# kalviro at the edges of its terminal: standard output into a pipe whose reader is
# gone, terminals without an alternate screen, keys at the size notice, and an arrow
# key split by a slow link.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

# Whether the program in the pane has read every byte sent to it.
input_taken() {
    python3 -c 'import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
sys.exit(struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] != 0)' \
        "$(tm display-message -p -t e2e '#{pane_tty}')"
}

# Waits until the command succeeds, at most the given seconds.
wait_until() {
    local seconds=$1 deadline
    shift
    deadline=$(($(date +%s%N) + seconds * 1000000000))
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        "$@" && return 0
        sleep 0.05
    done
    fail "never true within ${seconds}s: $*"
}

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

# At the size notice Esc is the Esc key and every other key is dropped: with nothing
# unsaved the program ends at once, and the typed text is never saved anywhere.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
tm resize-window -t e2e -x 60 -y 20
wait_for 'This terminal is 60 x 20' 3
type_text 'abc'
keys Escape
expect_exit 0
[ -z "$(ls "$E2E_DIR" | grep -E '^(CAL|app)')" ] || fail "the keys at the notice wrote a file"
tm resize-window -t e2e -x 80 -y 25

# With a note unsaved, Esc at the notice asks, and the answer waits for a screen large
# enough to read the question: the y typed at the notice does not answer it.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
type_text 'note'
settle
tm resize-window -t e2e -x 60 -y 20
wait_for 'This terminal is 60 x 20' 3
type_text 'qy'
keys Escape
wait_until 5 input_taken
# Pacing: a y right behind the Esc would be Alt+y.
sleep 0.1
type_text 'y'
wait_until 5 input_taken
tm resize-window -t e2e -x 80 -y 25
wait_for 'Continue\?' 3
expect_row 10 '│          │          │          │          │note      │          │'
keys y
expect_exit 0

# A slow link splits an arrow key after its Esc. With ESCDELAY=500 the Esc waits long
# enough: on the day page Esc and "[A" sent 100 ms apart are Up, not an Esc that leaves
# the page and the text "[A".
cursor_row() { tm display-message -p -t e2e '#{cursor_y}'; }
cursor_on() { [ "$(cursor_row)" = "$1" ]; }
E2E_ENV='ESCDELAY=500' e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY  3-15-90' 3
settle
top=$(cursor_row)
keys Down
wait_until 3 cursor_on $((top + 1))
keys Escape
# Pacing, as the slow link would have it.
sleep 0.1
type_text '[A'
wait_until 3 cursor_on "$top"
expect_row 0 'THURSDAY  3-15-90  F1 Help'
expect_screen_lacks '\[A'
# A lone Esc still leaves the page, once the longer wait is over.
keys Escape
wait_for '^MARCH 1990' 3
keys Escape
expect_exit 0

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
