#!/usr/bin/env bash
# The terminal backend, driven through the key probe: the keys under several TERM
# values, the glyphs and attributes, only changed cells sent, the size notice, the end
# by a signal, a suspend, a crash, redirected standard output, a non-UTF-8 locale and
# no terminal at all. Every way of ending gives the terminal modes back as they were.
#
# Usage: terminal.sh PATH_TO_KEY_PROBE
source "$(dirname "$0")/lib.sh"
PROBE=$1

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

pane_flags() { tm display-message -p -t e2e '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag}'; }
flags_are() { [ "$(pane_flags)" = "$1" ]; }
row_is() { [ "$(row "$1")" = "$2" ]; }

# Starts the probe with the given environment words, standard output to $PROBE_OUTPUT
# when set; its exit status is printed as "status=N" (a script runs it, as in
# e2e_start, so that Ctrl+C ends only the probe).
probe_start() {
    local redirect=
    [ -z "${PROBE_OUTPUT:-}" ] || redirect="> '$PROBE_OUTPUT'"
    cat > "$E2E_STATE/probe" <<RUN
trap : INT QUIT
( exec env $* '$PROBE' $redirect )
echo "status=\$?"
RUN
    run_in_shell "clear; bash '$E2E_STATE/probe'"
    wait_for '^key probe: press keys' 5
}

# Whether the program in the pane has read every byte sent to it.
input_taken() {
    python3 -c 'import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
sys.exit(struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] != 0)' \
        "$(tm display-message -p -t e2e '#{pane_tty}')"
}

probe_pid() { screen | sed -n 's/^pid \([0-9][0-9]*\)$/\1/p'; }
stopped() { [ "$(cut -d ' ' -f 3 "/proc/$1/stat")" = T ]; }

# After the probe has ended with the given status: the terminal modes are those from
# before, and the pane is on its main screen with a visible cursor and normal keypad.
expect_restored() {
    local what=$1 status=$2
    wait_for "^status=$status\$" 10
    run_in_shell "stty -g > after.stty; cmp -s before.stty after.stty && echo modes-same"
    wait_for '^modes-same$' 5
    flags_are "0 1 0" || fail "$what: pane flags (alternate cursor keypad) are $(pane_flags)"
    echo "ok: $what"
}

# Sends keys one at a time, each after the previous one has been counted; starts
# counting after count. "literal:TEXT" sends the text as typed.
send_counted() {
    local count=$1 key
    shift
    for key in "$@"; do
        count=$((count + 1))
        if [ "${key#literal:}" != "$key" ]; then
            tm send-keys -t e2e -l "${key#literal:}"
        else
            tm send-keys -t e2e "$key"
        fi
        wait_for "^keys $count\$" 5
    done
}

key_row() { printf 'key %2d: %s' "$1" "$2"; }

e2e_shell
run_in_shell "ulimit -c 0; stty -g > before.stty; clear"
wait_for '^\$ ?$' 5

# ---- every key of the table under each TERM ----

keys=(F1 F3 Up Down Left Right C-Right C-Left BTab PPage NPage Escape Tab Enter BSpace
      "literal:é" "literal:y" C-s)
expected=(
    "kind 255 code 3Bh F1" "kind 255 code 3Dh F3" "kind 255 code 48h Up"
    "kind 255 code 50h Down" "kind 255 code 4Bh Left" "kind 255 code 4Dh Right"
    "kind 255 code 74h Ctrl+Right" "kind 255 code 73h Ctrl+Left"
    "kind 255 code 0Fh Shift+Tab" "kind 255 code 49h PgUp" "kind 255 code 51h PgDn"
    "kind   1 code 1Bh Esc" "kind   1 code 09h Tab" "kind   1 code 0Dh Enter"
    "kind   1 code 08h Backspace" "kind   1 code 82h other" "kind   1 code 79h text"
    "kind   1 code 13h other")

for term in xterm-256color tmux-256color screen-256color linux; do
    probe_start "TERM=$term"
    send_counted 0 "${keys[@]}"
    for i in "${!expected[@]}"; do
        want=$(key_row $((i + 1)) "${expected[$i]}")
        row_is $((3 + i)) "$want" || fail "$term: row $((3 + i)) is '$(row $((3 + i)))', expected '$want'"
    done
    # Alt+x and an unknown sequence give no key: the n sent after them is the next key.
    next=$((${#keys[@]} + 1))
    tm send-keys -t e2e M-x
    tm send-keys -t e2e -l $'\e[99~'
    tm send-keys -t e2e n
    wait_for "^keys $next\$" 5
    row_is $((3 + next - 1)) "$(key_row $next 'kind   1 code 6Eh text')" ||
        fail "$term: Alt+x or an unknown sequence gave keys"
    keys q
    wait_for "^key probe ended after $next keys\$" 5
    expect_restored "$term: keys, then q" 0
done

# ---- glyphs and attributes ----

probe_start "TERM=xterm-256color"
expect_screen_has '^glyphs ┌──┐ │ é ☺ ◙'
styled=$(screen_with_attributes)
grep -q $'^glyphs .*\e\\[7mreverse' <<<"$styled" || fail "attribute 70h is not reverse video"
grep -q '^key probe: press keys, q ends$' <<<"$styled" || fail "attribute 07h carries attributes"
expect_row 22 'standard output line'
flags_are "1 1 0" || fail "pane flags while running are $(pane_flags)"

# ---- only changes are sent ----

output="$E2E_DIR/pane-output"
: > "$output"
tm pipe-pane -O -t e2e "cat >> '$output'"
# The probe wakes once a second when idle; three wake-ups must send nothing.
pid=$(probe_pid)
switches() { sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$pid/status"; }
switches_before=$(switches)
woke_three_times() { [ "$(switches)" -ge $((switches_before + 3)) ]; }
wait_until 10 woke_three_times
idle_bytes=$(wc -c < "$output")
[ "$idle_bytes" -eq 0 ] || fail "idle: $idle_bytes bytes were sent"
send_counted 0 Right
# One key rewrites its line of about 40 characters and the key count: far less than
# the 2000 cells of a repaint.
key_sent() { grep -q 'keys 1' "$output"; }
wait_until 5 key_sent
tm pipe-pane -t e2e
key_bytes=$(wc -c < "$output")
[ "$key_bytes" -lt 200 ] || fail "one key sent $key_bytes bytes"

# ---- sizes: the notice below 80 x 25, the model at the top left above ----

for size in 79x25 80x24 60x20 30x5; do
    tm resize-window -t e2e -x "${size%x*}" -y "${size#*x}"
    wait_for "This terminal is ${size%x*} x ${size#*x}" 5
    expect_screen_lacks 'key probe'
done
# At the notice only Esc gets through; the other keys are read and dropped, not kept
# for the screen to come back. The probe has read them when the pane's terminal holds
# no input any more.
tm send-keys -t e2e z
tm send-keys -t e2e Escape
wait_until 5 input_taken
tm resize-window -t e2e -x 80 -y 25
wait_for "^$(key_row 2 'kind   1 code 1Bh Esc')\$" 5
expect_row 24 'keys 2'
expect_screen_has '^glyphs ┌──┐'
tm resize-window -t e2e -x 100 -y 30
at_top_left() {
    row_is 0 "key probe: press keys, q ends" && row_is 24 "keys 2" && row_is 25 ""
}
wait_until 5 at_top_left
tm resize-window -t e2e -x 80 -y 25
wait_until 5 row_is 24 "keys 2"
keys q
expect_restored "resizing" 0

# ---- the end by a signal, a suspend and a crash ----

probe_start "TERM=xterm-256color"
keys C-c
expect_restored "Ctrl+C" 130

for signal in TERM:143:tmux-256color HUP:129:screen-256color QUIT:131:linux SEGV:139:xterm-256color; do
    IFS=: read -r name status term <<<"$signal"
    probe_start "TERM=$term"
    kill -"$name" "$(probe_pid)"
    expect_restored "SIG$name" "$status"
done

# Under the run script the shell may report the stop before the probe has left its
# screen, which then covers the report: the probe's own state tells.
probe_start "TERM=xterm-256color"
pid=$(probe_pid)
keys C-z
wait_until 5 stopped "$pid"
wait_until 5 flags_are "0 1 0"
run_in_shell 'stty -g > stopped.stty; cmp -s before.stty stopped.stty && echo stopped-modes-same'
wait_for '^stopped-modes-same$' 5
run_in_shell "fg"
wait_for '^glyphs ┌──┐' 5
expect_screen_lacks 'Stopped'
flags_are "1 1 0" || fail "fg did not bring the full screen back ($(pane_flags))"
send_counted 0 Up
expect_row 3 "$(key_row 1 'kind 255 code 48h Up')"
keys q
expect_restored "Ctrl+Z and fg" 0

# SIGSTOP cannot be caught: the shell reports the stop over the probe's screen and
# gives the terminal its own modes; fg gives the probe its modes back. The whole job
# stops, as it would from a job-control shell, so that the pane's shell sees it.
probe_start "TERM=xterm-256color"
kill -STOP -- -"$(ps -o pgid= -p "$(probe_pid)" | tr -d ' ')"
wait_for 'Stopped' 5
run_in_shell "fg"
wait_for '^glyphs ┌──┐' 5
expect_screen_lacks 'Stopped'
flags_are "1 1 0" || fail "continued after SIGSTOP: pane flags are $(pane_flags)"
send_counted 0 Down
expect_row 3 "$(key_row 1 'kind 255 code 50h Down')"
keys q
expect_restored "SIGSTOP and fg" 0

probe_start "TERM=xterm-256color"
keys '!'
expect_restored "abort" 134

# ---- standard output elsewhere, a non-UTF-8 locale ----

PROBE_OUTPUT="$E2E_DIR/out.txt" probe_start "TERM=xterm-256color"
# The line is written before the first screen is drawn.
grep -q '^standard output line' "$E2E_DIR/out.txt" || fail "the redirected output lacks the line"
expect_screen_lacks 'standard output line'
keys q
expect_restored "redirected output" 0

# A UTF-8 terminal under a locale that is not UTF-8 (ssh to a host without the client's
# locale): the screen is drawn as UTF-8 still, the keys read as UTF-8, and bytes that
# are no UTF-8 type nothing.
for locale in "LC_ALL=C" "LC_ALL=POSIX" "-u LANG"; do
    probe_start "$locale TERM=xterm-256color"
    expect_screen_has '^glyphs ┌──┐ │ é ☺ ◙'
    send_counted 0 "literal:é" "literal:€" "literal:ñ"
    expect_screen_has "^$(key_row 1 'kind   1 code 82h')"
    expect_screen_has "^$(key_row 2 'kind   2 code 00h')"
    expect_screen_has "^$(key_row 3 'kind   1 code A4h')"
    keys q
    expect_restored "locale $locale" 0
done

# ---- no terminal at all ----

status=0
setsid -w "$PROBE" </dev/null >"$E2E_DIR/no-tty.out" 2>"$E2E_DIR/no-tty.err" || status=$?
[ "$status" -eq 1 ] || fail "without a terminal: status $status"
grep -q '^key_probe: no terminal to run on' "$E2E_DIR/no-tty.err" ||
    fail "without a terminal, standard error says: $(cat "$E2E_DIR/no-tty.err")"
[ ! -s "$E2E_DIR/no-tty.out" ] || fail "without a terminal, something went to standard output"

e2e_finish
