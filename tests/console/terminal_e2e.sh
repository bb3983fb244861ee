#!/usr/bin/env bash
# End-to-end test of the terminal backend: the key probe runs in a shell in a private
# tmux server (80 x 25), keys go in with send-keys, and the pane is read back with
# capture-pane. Covers the keys under several TERM values, the glyphs and attributes,
# the size notice, Ctrl+C, SIGTERM, Ctrl+Z, a crash, redirected standard output,
# a non-UTF-8 locale, no terminal at all, and the idle wake-ups.
#
# Usage: terminal_e2e.sh PATH_TO_KEY_PROBE
set -euo pipefail

probe=$1
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kalviro-console-e2e.XXXXXX")
socket="kalviro-console-$$-$RANDOM"
cleanup() {
    local status=$?
    tmux -L "$socket" kill-server 2>/dev/null || true
    # The shells of the killed panes may still be on their way out.
    rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; } || true
    exit "$status"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8

tm() { tmux -L "$socket" "$@"; }
screen_text() { tm capture-pane -p -t "$session"; }
pane_flags() { tm display-message -p -t "$session" \
    '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag}'; }

failures=0
fail() {
    echo "FAIL: $*"
    echo "---- pane ----"
    screen_text || true
    echo "--------------"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Whether the pane shows a line matching the extended regular expression.
shows() { grep -Eq -- "$1" <<<"$(screen_text)"; }

# Waits up to 10 s until the pane shows such a line.
wait_for() {
    local i
    for i in $(seq 100); do
        shows "$1" && return 0
        sleep 0.1
    done
    return 1
}

# Waits up to 10 s until no line of the pane matches.
wait_gone() {
    local i
    for i in $(seq 100); do
        shows "$1" || return 0
        sleep 0.1
    done
    return 1
}

# Types a command line into the pane's shell.
type_line() {
    tm send-keys -t "$session" -l "$1"
    tm send-keys -t "$session" Enter
}

# A plain sh by default: it leaves the terminal modes as a program left them, so the
# checks of the modes see exactly what the program restored.
prompt='^shell>$'
session=
sessions=0
start_shell() {
    local shell=${1:-sh} previous=$session
    sessions=$((sessions + 1))
    session=probe$sessions
    tm -f /dev/null new-session -d -s "$session" -x 80 -y 25 -c "$work" \
        "env -i PATH=/usr/bin:/bin HOME=$work HISTFILE= LC_ALL=C.UTF-8 PS1='shell> ' $shell"
    [ -z "$previous" ] || tm kill-session -t "$previous"
    wait_for "$prompt" || { fail "the shell did not start"; exit 1; }
    type_line "ulimit -c 0; stty -g > before.stty; clear"
    wait_for "$prompt" || fail "the shell did not take the first command"
}

# Starts the probe with the given environment words; waits for its title.
start_probe() {
    type_line "clear; $* $probe"
    wait_for '^key probe: press keys' || { fail "the probe did not start ($*)"; return 1; }
}

probe_pid() { screen_text | sed -n 's/^pid \([0-9][0-9]*\)$/\1/p'; }

# After the probe has ended: the shell is back with the given status, the terminal
# modes are as before and the pane is on its main screen with a visible cursor.
expect_terminal_restored() {
    local what=$1 status=$2
    wait_for "$prompt" || { fail "$what: no shell prompt afterwards"; return; }
    type_line 'echo "status $?"; stty -g > after.stty; cmp -s before.stty after.stty && echo modes-same'
    if wait_for '^modes-same$'; then pass "$what: terminal modes restored"
    else fail "$what: terminal modes differ afterwards"; fi
    if shows "^status $status\$"; then pass "$what: exit status $status"
    else fail "$what: exit status is not $status"; fi
    local flags
    flags=$(pane_flags)
    if [ "$flags" = "0 1 0" ]; then pass "$what: main screen, cursor visible, normal keypad"
    else fail "$what: pane flags (alternate cursor keypad) are $flags"; fi
}

# Sends keys one at a time, each after the previous one has shown up.
send_keys_counted() {
    local count=$1
    shift
    local key
    for key in "$@"; do
        count=$((count + 1))
        if [ "${key#literal:}" != "$key" ]; then
            tm send-keys -t "$session" -l "${key#literal:}"
        else
            tm send-keys -t "$session" "$key"
        fi
        wait_for "^keys $count\$" || { fail "key $key did not arrive"; return 1; }
    done
}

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

start_shell
for term in xterm-256color tmux-256color screen-256color linux; do
    start_probe "TERM=$term" || continue
    send_keys_counted 0 "${keys[@]}" || continue
    mapfile -t rows < <(screen_text)
    bad=0
    for i in "${!expected[@]}"; do
        want=$(printf 'key %2d: %s' $((i + 1)) "${expected[$i]}")
        if [ "${rows[$((3 + i))]}" != "$want" ]; then
            fail "$term: row $((3 + i)) is '${rows[$((3 + i))]}', expected '$want'"
            bad=1
        fi
    done
    [ $bad -eq 0 ] && pass "$term: ${#keys[@]} keys decoded"
    # Alt+x and an unknown sequence give no key; the next key counts as the next one.
    tm send-keys -t "$session" M-x
    sleep 0.2
    tm send-keys -t "$session" -l $'\e[99~'
    sleep 0.2
    next=$((${#keys[@]} + 1))
    send_keys_counted ${#keys[@]} n &&
        [ "$(screen_text | sed -n "$((3 + next))p")" = "$(printf 'key %2d: kind   1 code 6Eh text' $next)" ] &&
        ! shows "^keys $((next + 1))\$" &&
        pass "$term: Alt+x and an unknown sequence are dropped whole" ||
        fail "$term: Alt+x or an unknown sequence gave keys"
    tm send-keys -t "$session" q
    wait_for "^key probe ended after $next keys\$" || fail "$term: q did not end the probe"
    expect_terminal_restored "$term, q" 0
done

# ---- glyphs and attributes ----

start_probe "TERM=xterm-256color"
if shows '^glyphs ┌──┐ │ é ☺ ◙'; then pass "code page 437 glyphs"
else fail "the glyph line is wrong"; fi
styled=$(tm capture-pane -p -e -t "$session")
if grep -q $'^glyphs .*\e\\[7mreverse' <<<"$styled"; then
    pass "attribute 70h is reverse video"
else
    fail "attribute 70h is not reverse video"
fi
if grep -q '^key probe: press keys, q ends$' <<<"$styled"; then
    pass "attribute 07h is plain text"
else
    fail "attribute 07h carries attributes"
fi
mapfile -t rows < <(screen_text)
if [ "${rows[22]}" = "standard output line" ]; then
    pass "standard output on the terminal lands in the model"
else
    fail "standard output is not on row 22"
fi
if [ "$(pane_flags)" = "1 1 0" ]; then pass "alternate screen while running"
else fail "pane flags while running are $(pane_flags)"; fi

# ---- only changes are sent ----

output="$work/pane-output"
: > "$output"
tm pipe-pane -O -t "$session" "cat >> '$output'"
sleep 2
idle_bytes=$(wc -c < "$output")
if [ "$idle_bytes" -eq 0 ]; then pass "idle: nothing is sent to the terminal"
else fail "idle: $idle_bytes bytes were sent"; fi
send_keys_counted 0 Right
sleep 0.3
key_bytes=$(wc -c < "$output")
tm pipe-pane -t "$session"
# One key rewrites its line of about 40 characters and the key count: far less than
# the 2000 cells of a repaint.
if [ "$key_bytes" -gt 0 ] && [ "$key_bytes" -lt 200 ]; then
    pass "one key sends $key_bytes bytes, not a repaint"
else
    fail "one key sent $key_bytes bytes"
fi

# ---- sizes: the notice below 80 x 25, the model at the top left above ----

for size in 79x25 80x24 60x20 30x5; do
    tm resize-window -t "$session" -x "${size%x*}" -y "${size#*x}"
    if wait_for 'needs at least' && ! shows 'key probe'; then
        pass "$size shows the size notice"
    else
        fail "$size does not show the size notice"
    fi
done
tm send-keys -t "$session" z
sleep 1.5
if shows 'needs at least' && ! shows 'key  2'; then
    pass "no key is taken while the notice shows"
else
    fail "a key was taken while the notice showed"
fi
tm resize-window -t "$session" -x 80 -y 25
if wait_for '^key  2: kind   1 code 7Ah text$' && shows '^glyphs ┌──┐'; then
    pass "back at 80 x 25 the screen returns and the waiting key arrives"
else
    fail "the screen did not come back at 80 x 25"
fi
tm resize-window -t "$session" -x 100 -y 30
sleep 0.5
mapfile -t rows < <(screen_text)
if [ "${rows[0]}" = "key probe: press keys, q ends" ] && [ "${rows[24]}" = "keys 2" ] &&
    [ -z "${rows[25]}" ]; then
    pass "a larger terminal shows the screen at its top left"
else
    fail "a larger terminal does not show the screen at its top left"
fi
tm resize-window -t "$session" -x 80 -y 25
sleep 0.3
tm send-keys -t "$session" q
expect_terminal_restored "after resizing" 0

# ---- the end by a signal, a suspend and a crash ----

start_probe "TERM=xterm-256color"
tm send-keys -t "$session" C-c
expect_terminal_restored "Ctrl+C" 130

start_probe "TERM=tmux-256color"
pid=$(probe_pid)
kill -TERM "$pid"
expect_terminal_restored "SIGTERM" 143

start_probe "TERM=screen-256color"
pid=$(probe_pid)
kill -HUP "$pid"
expect_terminal_restored "SIGHUP" 129

start_probe "TERM=linux"
pid=$(probe_pid)
kill -QUIT "$pid"
expect_terminal_restored "SIGQUIT" 131

start_probe "TERM=xterm-256color"
pid=$(probe_pid)
kill -SEGV "$pid"
expect_terminal_restored "SIGSEGV" 139

start_probe "TERM=xterm-256color"
tm send-keys -t "$session" C-z
if wait_for 'Stopped' && wait_for "$prompt"; then pass "Ctrl+Z suspends"
else fail "Ctrl+Z did not suspend"; fi
type_line 'stty -g > stopped.stty; cmp -s before.stty stopped.stty && echo stopped-modes-same'
if wait_for '^stopped-modes-same$'; then pass "the shell gets its modes while suspended"
else fail "the modes while suspended differ"; fi
type_line "fg"
if wait_gone 'Stopped' && wait_for '^glyphs ┌──┐' && [ "$(pane_flags)" = "1 1 0" ]; then
    pass "fg repaints in full-screen mode"
else fail "fg did not bring the screen back ($(pane_flags))"; fi
if send_keys_counted 0 Up && shows '^key  1: kind 255 code 48h Up$'; then
    pass "keys work after the resume"
else
    fail "keys do not work after the resume"
fi
tm send-keys -t "$session" q
expect_terminal_restored "Ctrl+Z and fg" 0

start_probe "TERM=xterm-256color"
tm send-keys -t "$session" '!'
expect_terminal_restored "abort" 134

# ---- standard output elsewhere, a non-UTF-8 locale ----

start_probe "TERM=xterm-256color" ">" "$work/out.txt"
sleep 0.3
if shows 'standard output line'; then fail "redirected output reached the screen"
else pass "redirected standard output stays off the screen"; fi
tm send-keys -t "$session" q
expect_terminal_restored "redirected output" 0
if grep -q '^standard output line' "$work/out.txt"; then pass "redirected standard output is in the file"
else fail "the file of the redirected output lacks the line"; fi

start_probe "LC_ALL=C TERM=xterm-256color"
# tmux keeps line-drawing characters as the letters of the terminal's set, which
# capture-pane -e puts between SO and SI.
styled=$(tm capture-pane -p -e -t "$session")
if grep -q $'^glyphs \x0elqqk\x0f \x0ex\x0f [?] [?] [?] ' <<<"$styled"; then
    pass "C locale: line drawing characters and stand-ins"
else
    fail "C locale: the glyph line is wrong"
fi
tm send-keys -t "$session" q
expect_terminal_restored "C locale" 0

# ---- no terminal at all ----

status=0
setsid -w "$probe" </dev/null >"$work/no-tty.out" 2>"$work/no-tty.err" || status=$?
if [ "$status" -eq 1 ] && grep -q '^key_probe: no terminal to run on' "$work/no-tty.err" &&
    [ ! -s "$work/no-tty.out" ]; then
    pass "without a terminal: one line on standard error, status 1"
else
    fail "without a terminal: status $status, stderr: $(cat "$work/no-tty.err")"
fi

# ---- idle wake-ups ----

start_probe "TERM=xterm-256color"
pid=$(probe_pid)
sleep 1
read -r cpu_before _ wakeups_before < "/proc/$pid/schedstat"
switches_before=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$pid/status")
sleep 10
read -r cpu_after _ wakeups_after < "/proc/$pid/schedstat"
switches_after=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$pid/status")
wakeups=$((wakeups_after - wakeups_before))
switches=$((switches_after - switches_before))
cpu_ns=$((cpu_after - cpu_before))
echo "idle 10 s: $wakeups timeslices, $switches voluntary switches, ${cpu_ns} ns on CPU" \
     "($(awk "BEGIN { printf \"%.4f\", $cpu_ns / 1e10 * 100 }")% of a core)"
if [ "$wakeups" -le 15 ] && [ "$cpu_ns" -le 10000000 ]; then
    pass "idle: about one wake-up a second"
else
    fail "idle: $wakeups wake-ups and $cpu_ns ns of CPU in 10 s"
fi
tm send-keys -t "$session" q
expect_terminal_restored "idle" 0

# ---- SIGSTOP from outside ----

# SIGSTOP cannot be caught: the shell reports the stop over the probe's screen, and
# only a shell that gives the terminal its own modes back (bash) can take "fg" then.
start_shell "bash --norc --noprofile"
start_probe "TERM=xterm-256color"
kill -STOP "$(probe_pid)"
if wait_for 'Stopped'; then pass "SIGSTOP stops it"
else fail "SIGSTOP did not stop it"; fi
type_line "fg"
if wait_gone 'Stopped' && shows '^glyphs ┌──┐' && [ "$(pane_flags)" = "1 1 0" ]; then
    pass "continued after SIGSTOP, it repaints in full-screen mode"
else
    fail "continued after SIGSTOP, the screen did not come back ($(pane_flags))"
fi
if send_keys_counted 0 Down && shows '^key  1: kind 255 code 50h Down$'; then
    pass "keys work after SIGSTOP and fg"
else
    fail "keys do not work after SIGSTOP and fg"
fi
tm send-keys -t "$session" q
expect_terminal_restored "SIGSTOP and fg" 0

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
