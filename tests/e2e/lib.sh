# Helpers for end-to-end tests: the real kalviro in a private tmux server, an
# 80 x 25 pane, a fresh folder and a fixed date.
#
#   source lib.sh; e2e_start "$KALVIRO" '1990-03-15 11:00:00'
#   keys F3; wait_for 'MARCH 1990'; expect_row 0 'MARCH 1990     F1 Help'; e2e_finish
#
# The pane runs a plain shell, so a test can see the terminal the program gives back.
set -euo pipefail

E2E_NAME=$(basename "$0" .sh)
E2E_SOCKET="kalviro-e2e-$$-$RANDOM"
E2E_DIR=$(mktemp -d "/tmp/kalviro-$E2E_NAME-XXXXXX")
E2E_STATE="$E2E_DIR/.state"
E2E_FAILED=0
mkdir -p "$E2E_STATE"

e2e_cleanup() {
    tmux -L "$E2E_SOCKET" kill-server 2>/dev/null || true
    bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/clear-faketime-leftovers"
    if [ "$E2E_FAILED" -ne 0 ]; then echo "kept $E2E_DIR"; return; fi
    # The pane's processes may still be ending and writing.
    rm -rf "$E2E_DIR" 2>/dev/null || { sleep 0.5; rm -rf "$E2E_DIR"; }
}
trap e2e_cleanup EXIT

tm() { tmux -L "$E2E_SOCKET" "$@"; }

fail() {
    E2E_FAILED=1
    echo "FAIL: $*" >&2
    echo "---- screen ----" >&2
    tm capture-pane -p -t e2e >&2 2>/dev/null || true
    exit 1
}

# Starts a shell in an 80 x 25 pane of a private server, in the test's folder.
# TERM inside the pane: $E2E_TERM, tmux-256color unless set.
e2e_shell() {
    local term=${E2E_TERM:-tmux-256color}
    tm -f /dev/null new-session -d -s e2e -x 80 -y 25 \
        "cd '$E2E_DIR' && env -i PATH=/usr/bin:/bin HOME='$E2E_DIR' TERM=$term LANG=C.UTF-8 \
         XDG_STATE_HOME='$E2E_STATE' PS1='$ ' bash --norc --noprofile"
    tm set-option -t e2e status off >/dev/null
    tm set-option -t e2e escape-time 0 >/dev/null
    tm resize-window -t e2e -x 80 -y 25 >/dev/null 2>&1 || true
    wait_for '^\$' 5
}

# Runs a command line in the pane's shell.
run_in_shell() { tm send-keys -t e2e -l "$*"; tm send-keys -t e2e Enter; }

# libfaketime itself rather than the faketime wrapper, so that the program is the
# shell's own child and its exit status and signals are its own.
FAKETIME_LIB=$(dpkg -L libfaketime 2>/dev/null | grep 'libfaketime.so.1$' | head -n 1)
[ -n "$FAKETIME_LIB" ] || { echo "libfaketime is not installed" >&2; exit 1; }

# Starts kalviro with the clock starting at the given local time; its exit status is
# printed as "status=N". E2E_PREFIX may hold commands run first in the program's own
# subshell (a ulimit, say); E2E_ENV extra environment words. A small script runs it, so
# that a Ctrl+C that ends the program does not also end the line that reports it.
e2e_start() {
    local binary=$1 when=$2
    tm has-session -t e2e 2>/dev/null || e2e_shell
    cat > "$E2E_STATE/run" <<RUN
trap : INT QUIT
( ${E2E_PREFIX:-} exec env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' ${E2E_ENV:-} '$binary' )
echo "status=\$?"
RUN
    run_in_shell "clear; echo the-shell-screen; bash '$E2E_STATE/run'"
    wait_for 'F1 Help' 5
    # Keys sent before the editor's first turn would meet a screen still being drawn.
    settle
}

# Sends tmux key names (F1, C-Right, BTab, Escape, ...) one by one.
keys() { local k; for k in "$@"; do tm send-keys -t e2e "$k"; done; }

# Types literal text.
type_text() { tm send-keys -t e2e -l "$1"; }

# The pid of the kalviro process under the pane's shell: `kalviro alarms` keeps its pid
# but takes the name of the helper it becomes.
program_pid() {
    local pid
    for pid in $(pgrep -x 'kalviro|kalviro-alarms'); do
        [ "$(tr '\0' '\n' < /proc/"$pid"/environ 2>/dev/null | grep -c "^XDG_STATE_HOME=$E2E_STATE$")" = 1 ] &&
            { echo "$pid"; return 0; }
    done
    fail "no kalviro process of this test"
}

screen() { tm capture-pane -p -t e2e; }
screen_with_attributes() { tm capture-pane -p -e -t e2e; }
row() { screen | sed -n "$(($1 + 1))p"; }

# The time in nanoseconds since the epoch that lies the given seconds (fractions
# allowed) from now.
deadline_after() {
    local whole=${1%.*} fraction=000000000
    [ "$whole" != "$1" ] && fraction=${1#*.}000000000
    echo $(($(date +%s%N) + ${whole:-0} * 1000000000 + 10#${fraction:0:9}))
}

# Runs the command until it succeeds and returns 0, or returns 1 once the deadline
# (from deadline_after) has passed without a success.
poll_until() {
    local deadline=$1
    shift
    while :; do
        "$@" && return 0
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# Waits until the command succeeds; fails the test with the description if it has not
# within the seconds given.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    poll_until "$(deadline_after "$seconds")" "$@" || fail "$what: not so within ${seconds}s"
}

# Waits until a shell condition, given as one string, holds.
wait_true() { wait_until "$1" "$2" eval "$2"; }

screen_matches() { screen | grep -Eq -- "$1"; }

# Waits until the screen matches an extended regular expression.
wait_for() {
    local pattern=$1 seconds=${2:-5}
    poll_until "$(deadline_after "$seconds")" screen_matches "$pattern" ||
        fail "screen never showed /$pattern/ within ${seconds}s"
}

row_is() { [ "$(row "$1" | sed 's/ *$//')" = "$2" ]; }

# Waits until row N (0-24) reads the text (trailing blanks of the row ignored).
wait_for_row() {
    local number=$1 text=$2 seconds=${3:-5}
    poll_until "$(deadline_after "$seconds")" row_is "$number" "$text" ||
        fail "row $number is '$(row "$number" | sed 's/ *$//')', expected '$text' within ${seconds}s"
}

# Waits until the screen stops changing (the program has drawn a key's effect): two
# captures 50 ms apart that agree, within 2 s. A screen that keeps changing is left to
# the check that follows, which then fails with the screen it sees.
settle() {
    local before after deadline
    deadline=$(deadline_after 2)
    before=$(screen_with_attributes)
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        sleep 0.05
        after=$(screen_with_attributes)
        [ "$after" = "$before" ] && return 0
        before=$after
    done
}

# Row N (0-24) starts with the text (trailing blanks of the row ignored).
expect_row() {
    local actual
    actual=$(row "$1" | sed 's/ *$//')
    [ "$actual" = "$2" ] || fail "row $1 is '$actual', expected '$2'"
}

expect_screen_has() { screen | grep -Eq -- "$1" || fail "screen lacks /$1/"; }
expect_screen_lacks() { ! screen | grep -Eq -- "$1" || fail "screen shows /$1/"; }

# The file's size in bytes.
file_size() { stat -c %s "$E2E_DIR/$1"; }
file_has_size() { [ -f "$E2E_DIR/$1" ] && [ "$(file_size "$1")" = "$2" ]; }

# Waits until the file exists with the size in bytes (a save has landed).
wait_for_file_size() {
    local seconds=${3:-5}
    poll_until "$(deadline_after "$seconds")" file_has_size "$1" "$2" ||
        fail "$1 never had $2 bytes within ${seconds}s"
}
expect_file_size() {
    [ -f "$E2E_DIR/$1" ] || fail "no file $1"
    [ "$(file_size "$1")" = "$2" ] || fail "$1 has $(file_size "$1") bytes, expected $2"
}

# Waits for the program to end, checks its exit status and that the shell's own
# screen is back in place of the calendar.
expect_exit() {
    wait_for "^status=$1\$" 5
    expect_screen_has '^the-shell-screen'
    expect_screen_lacks 'F1 Help'
}

# After the program: the shell prompt answers and the terminal modes are sane.
expect_terminal_usable() {
    run_in_shell "stty -a | tr ' ' '\\n' | grep -xE -- '-?(icanon|echo)' | tr '\\n' ' '; echo; tput cnorm; echo alive"
    wait_for '^alive' 5
    expect_screen_has 'icanon echo'
}

e2e_finish() { echo "ok: $E2E_NAME"; }
