#!/usr/bin/env bash
# A crash by stack overflow gives the terminal back: the crash handler has a stack of
# its own to run on. Only for the plain build, where the handler is the program's own
# (the sanitizers install theirs).
#
# Usage: terminal_overflow.sh PATH_TO_OVERFLOW_PROBE
source "$(dirname "$0")/lib.sh"
PROBE=$1

e2e_shell
run_in_shell "ulimit -c 0; stty -g > before.stty"
for term in xterm-256color linux; do
    cat > "$E2E_STATE/probe" <<RUN
trap : INT QUIT
( exec env TERM=$term '$PROBE' )
echo "status=\$?"
RUN
    run_in_shell "clear; echo the-shell-screen; bash '$E2E_STATE/probe'"
    wait_for '^overflow probe' 5
    keys r
    wait_for '^status=139$' 10
    expect_screen_lacks 'overflow probe'
    flags=$(tm display-message -p -t e2e '#{alternate_on} #{cursor_flag} #{keypad_cursor_flag}')
    [ "$flags" = "0 1 0" ] || fail "$term: pane flags (alternate cursor keypad) are $flags"
    run_in_shell "stty -g > after.stty; cmp -s before.stty after.stty && echo modes-same"
    wait_for '^modes-same$' 5
    expect_terminal_usable
    echo "ok: $term"
done

e2e_finish
