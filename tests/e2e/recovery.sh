#!/usr/bin/env bash
# Recovery copies: unsaved notes and appointments outlive a closed terminal, SIGTERM,
# kill -9 and Ctrl+C, come back on the next start with a message in reverse video,
# and F3 writes them to the user's file and removes the copy. Each case runs in a
# folder and a state folder of its own.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

CASE_DIR=
CASE_STATE=

# Starts kalviro in a fresh folder with a fresh state folder named for the case.
start_case() {
    CASE_DIR="$E2E_DIR/$1"
    CASE_STATE="$E2E_DIR/$1-state"
    mkdir -p "$CASE_DIR" "$CASE_STATE"
    restart
}

# Starts kalviro again in the case's folder, as the user would after the loss;
# RECOVERY_ENV may add environment words (sanitizer options, say).
restart() {
    tm has-session -t e2e 2>/dev/null || e2e_shell
    run_in_shell "cd '$CASE_DIR'"
    E2E_ENV="${RECOVERY_ENV:-} XDG_STATE_HOME='$CASE_STATE'" e2e_start "$KALVIRO" '1990-03-15 11:00:00'
}

# The copy of the user's file $1, or nothing.
copy_of() {
    local copy
    for copy in "$CASE_STATE"/kalviro/recovery/*-"$1".rec "$CASE_STATE"/kalviro/recovery/*-"$1".*.rec; do
        [ -f "$copy" ] && echo "$copy"
    done
    return 0
}

# Waits until the copy of $1 exists and holds the text $2.
wait_for_copy() {
    local name=$1 text=$2 deadline copy
    deadline=$(($(date +%s%N) + 6 * 1000000000))
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        copy=$(copy_of "$name")
        [ -n "$copy" ] && grep -aqF -- "$text" "$copy" && return 0
        sleep 0.05
    done
    fail "no copy of $name holding '$text' within 6s: $(ls -la "$CASE_STATE"/kalviro/recovery 2>&1)"
}

# The pid of this case's kalviro.
case_pid() {
    local pid
    for pid in $(pgrep -x kalviro); do
        tr '\0' '\n' < /proc/"$pid"/environ 2>/dev/null | grep -qx "XDG_STATE_HOME=$CASE_STATE" &&
            { echo "$pid"; return 0; }
    done
    fail "no kalviro process of case $CASE_DIR"
}

wait_until_ended() {
    local pid=$1 deadline
    deadline=$(($(date +%s%N) + 5 * 1000000000))
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    fail "kalviro $pid did not end"
}

expect_copy_private() {
    local copy
    copy=$(copy_of "$1")
    [ "$(stat -c %a "$copy")" = 600 ] || fail "the copy of $1 has mode $(stat -c %a "$copy")"
    [ "$(stat -c %a "$CASE_STATE/kalviro/recovery")" = 700 ] || fail "the recovery folder is not 0700"
}

expect_message() {
    wait_for "^$1" 3
    screen_with_attributes | grep -qF $'\e[7m'"$1" || fail "'$1' is not in reverse video"
}

# Ends the program the way $1 says, once the screen shows what was typed last.
end_by() {
    local pid
    pid=$(case_pid)
    case $1 in
        hangup) tm kill-pane -t e2e ;;
        TERM | KILL) kill -"$1" "$pid" ;;
        ctrl-c) keys C-c ;;
    esac
    wait_until_ended "$pid"
}

# The exit status the way of ending gives. kill -9 leaves the terminal in the
# program's modes, with the shell's report wrapped wherever the cursor was, so there
# the shell is only given sane modes and its own screen back before the next start.
expect_status() {
    case $1 in
        TERM) wait_for '^status=143$' 5 ;;
        ctrl-c) wait_for '^status=130$' 5 ;;
        KILL)
            run_in_shell "stty sane; tput rmcup; clear; echo shell-back"
            wait_for '^shell-back$' 5
            ;;
    esac
}

# The month: "Dentist" on the 15th, copied after the pause; then "3 pm" below it,
# which only a copy made as the program ends can hold.
for how in hangup TERM KILL ctrl-c; do
    echo "month: $how"
    start_case "month-$how"
    type_text 'Dentist'
    wait_for_copy CAL3.90 'Dentist'
    expect_copy_private CAL3.90
    [ ! -e "$CASE_DIR/CAL3.90" ] || fail "the pause wrote the user's file"
    keys Enter
    type_text '3 pm'
    wait_for '│3 pm      │' 3
    end_by "$how"
    case $how in
        hangup | TERM) wait_for_copy CAL3.90 '3 pm' ;;
        *) [ -n "$(copy_of CAL3.90)" ] || fail "$how removed the copy" ;;
    esac
    expect_status "$how"
    [ ! -e "$CASE_DIR/CAL3.90" ] || fail "$how wrote the user's file"
    [ -z "$(ls -A "$CASE_DIR")" ] || fail "something was written beside the user's files: $(ls -A "$CASE_DIR")"

    restart
    expect_message 'Recovered unsaved notes. F3 saves them.'
    expect_row 10 '│          │          │          │          │Dentist   │          │'
    case $how in
        hangup | TERM) expect_row 11 '│          │          │          │          │3 pm      │          │' ;;
    esac
    keys Right
    settle
    expect_screen_lacks 'Recovered'
    keys F3
    settle
    [ -z "$(copy_of CAL3.90)" ] || fail "the copy outlived the save"
    grep -aqF 'Dentist' "$CASE_DIR/CAL3.90" || fail "the month file lacks the recovered notes"
    keys Escape
    expect_exit 0
done

# A day page: the appointment comes back when the page is opened again.
for how in TERM KILL; do
    echo "page: $how"
    start_case "page-$how"
    keys NPage
    wait_for '^THURSDAY  3-15-90' 3
    type_text '0930ayStandup'
    wait_for_copy app03-15.90 'Standup'
    end_by "$how"
    expect_status "$how"
    [ ! -e "$CASE_DIR/app03-15.90" ] || fail "$how wrote the page file"

    restart
    expect_screen_lacks 'Recovered'
    keys NPage
    wait_for '^THURSDAY  3-15-90' 3
    expect_message 'Recovered unsaved appointments. F3 saves them.'
    row 4 | grep -q '^09:30 am.y.Standup' || fail "the recovered line reads '$(row 4)'"
    keys F3
    wait_for '^MARCH 1990' 3
    [ "$(stat -c %s "$CASE_DIR/app03-15.90" 2>&1)" = 2001 ] || fail "no whole page file: $(ls -l "$CASE_DIR")"
    grep -aqF 'Standup' "$CASE_DIR/app03-15.90" || fail "the page file lacks the recovered line"
    [ -z "$(copy_of app03-15.90)" ] || fail "the page's copy outlived the save"
    keys Escape
    expect_exit 0
done

# A question or the help on screen is a pause like any other: text typed just before
# Esc, F1 or an F3 that meets another copy's change is copied while it waits, and
# outlives a kill -9 minutes later.
for what in question help conflict page-question; do
    echo "question time: $what"
    # The note both this copy and the other change: a line both filled from blank would be
    # two notes, not a clash.
    if [ "$what" = conflict ]; then
        mkdir -p "$E2E_DIR/waiting-$what"
        python3 "$(dirname "$0")/calendar_fixture.py" month "$E2E_DIR/waiting-$what" 1990 3 '15=Base'
    fi
    start_case "waiting-$what"
    case $what in
        page-question)
            keys NPage
            wait_for '^THURSDAY  3-15-90' 3
            type_text '0930ayStandup'
            keys Escape
            wait_for 'File has not been saved' 3
            ;;
        *)
            type_text 'Dentist'
            case $what in
                question) keys Escape; wait_for 'Calendar has not been saved' 3 ;;
                help) keys F1; wait_for 'Press any key to continue' 3 ;;
                conflict)
                    python3 "$(dirname "$0")/calendar_fixture.py" month "$CASE_DIR" 1990 3 '15=Elsewhere'
                    keys F3
                    wait_for 'Changed elsewhere too' 3
                    ;;
            esac
            ;;
    esac
    case $what in
        page-question) wait_for_copy app03-15.90 'Standup' ;;
        *) wait_for_copy CAL3.90 'Dentist' ;;
    esac
    end_by KILL
    expect_status KILL
    restart
    case $what in
        page-question)
            keys NPage
            wait_for '^THURSDAY  3-15-90' 3
            expect_message 'Recovered unsaved appointments. F3 saves them.'
            row 4 | grep -q '^09:30 am.y.Standup' || fail "the recovered line reads '$(row 4)'"
            keys PPage
            wait_for 'File has not been saved' 3
            keys y
            wait_for '^MARCH 1990' 3
            ;;
        *)
            wait_for 'Recovered' 3
            expect_screen_has '│Dentist   │'
            ;;
    esac
    keys Escape
    wait_for 'Calendar has not been saved|^status=0' 3
    screen_matches 'Calendar has not been saved' && keys y
    expect_exit 0
done

e2e_finish
