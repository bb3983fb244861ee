#!/usr/bin/env bash
# Two copies of the program on one folder keep recovery copies of their own: the
# first types and pauses, the second saves (its F3 must not remove the first's copy)
# and pauses on text of its own (which must not overwrite it), the first is killed
# with kill -9, and the next start offers the first copy's text back, beside what
# the second saved. On the month and on a page.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
RECOVERY="$E2E_STATE/kalviro/recovery"

other_shows() { tm capture-pane -p -t other | grep -Eq -- "$1"; }
copies_holding() { grep -laF -- "$1" "$RECOVERY"/*.rec 2>/dev/null | wc -l; }
copy_holding() { [ "$(copies_holding "$1")" -ge 1 ]; }

# The second copy, in a session of its own.
start_other() {
    cat > "$E2E_STATE/run-other" <<RUN
( exec env -i PATH=/usr/bin:/bin HOME='$E2E_DIR' TERM=tmux-256color LANG=C.UTF-8 \
    XDG_STATE_HOME='$E2E_STATE' LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@1990-03-15 11:00:00' '$KALVIRO' )
echo "status=\$?"
sleep 600
RUN
    tm new-session -d -s other -x 80 -y 25 "cd '$E2E_DIR' && bash '$E2E_STATE/run-other'"
    tm set-option -t other escape-time 0 >/dev/null
    wait_until 5 "the second copy shows its month" other_shows 'F1 Help'
}

# The first copy's pid: the kalviro of the first session's pane.
first_pid() {
    local shell
    shell=$(tm display-message -p -t e2e '#{pane_pid}')
    pgrep -x kalviro -P "$(pgrep -P "$shell" -x bash | head -n 1)" | head -n 1
}

kill_first() {
    local pid
    pid=$(first_pid)
    [ -n "$pid" ] || fail "no first copy to kill"
    kill -9 "$pid"
    wait_true 5 "! kill -0 $pid 2>/dev/null"
    run_in_shell "stty sane; tput rmcup; clear; echo shell-back"
    wait_for '^shell-back$' 5
}

# Esc, and y to leaving unsaved text where it asks: y drops the second copy's own
# recovery copy, and only that.
stop_other() {
    tm send-keys -t other Escape
    wait_until 3 "the second copy ends or asks" other_shows '^status=0|Continue\?|Exit\?'
    if other_shows 'Continue\?|Exit\?'; then
        tm send-keys -t other y
        wait_until 3 "the second copy ends" other_shows '^status=0'
    fi
    tm kill-session -t other
}

# ---- The month -----------------------------------------------------------------------
echo "month"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
start_other
type_text 'Dentist'
wait_for '│Dentist   │' 3
wait_until 6 "the first copy's pause copies Dentist" copy_holding Dentist
# The second copy notes the 16th and saves; then types again and pauses.
tm send-keys -t other Tab
tm send-keys -t other -l 'Bank'
tm send-keys -t other F3
wait_until 3 "the second copy saved" test -f "$E2E_DIR/CAL3.90"
grep -aqF Bank "$E2E_DIR/CAL3.90" || fail "the second copy's save lacks Bank"
tm send-keys -t other Down
tm send-keys -t other -l 'Lunch'
wait_until 6 "the second copy's pause copies Lunch" copy_holding Lunch
copy_holding Dentist || fail "the second copy's save or pause lost the first's copy: $(ls "$RECOVERY")"
kill_first
stop_other
copy_holding Dentist || fail "the second copy's y removed the first's copy"
[ "$(copies_holding Lunch)" = 0 ] || fail "the second copy's y left its own copy"

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
wait_for '^Recovered unsaved notes onto the changed file' 3
expect_row 10 '│          │          │          │          │Dentist   │Bank      │'
# The second copy dropped Lunch with its y.
expect_row 11 '│          │          │          │          │          │          │'
keys F3
settle
grep -aqF Dentist "$E2E_DIR/CAL3.90" || fail "F3 did not save the recovered notes"
[ "$(copies_holding Dentist)" = 0 ] || fail "the recovered copy outlived the save"
keys Escape
expect_exit 0

# ---- A page --------------------------------------------------------------------------
echo "page"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
start_other
keys NPage
wait_for '^THURSDAY  3-15-90' 3
type_text '0930ayStandup'
wait_until 6 "the first copy's pause copies Standup" copy_holding Standup
tm send-keys -t other NPage
wait_until 3 "the second copy shows the page" other_shows '^THURSDAY  3-15-90'
tm send-keys -t other Down
tm send-keys -t other -l '1145aYDentist'
tm send-keys -t other F3
wait_until 3 "the second copy saved the page" test -f "$E2E_DIR/app03-15.90"
copy_holding Standup || fail "the second copy's page save removed the first's copy"
kill_first
stop_other

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY  3-15-90' 3
wait_for '^Recovered unsaved appointments onto the changed file' 3
row 4 | grep -q '^09:30 am.y.Standup' || fail "row 4 reads '$(row 4)'"
row 5 | grep -q '^11:45 am.Y.Dentist' || fail "row 5 reads '$(row 5)'"
keys F3
wait_for '^MARCH 1990' 3
grep -aqF Standup "$E2E_DIR/app03-15.90" || fail "F3 did not save the recovered appointment"
keys Escape
expect_exit 0

# ---- A whole block from each copy -------------------------------------------------
# Both copies type all three lines of the 16th, the second a little later, and both are
# killed. The next start shows the newer lines, the second copy's, and keeps the first
# copy's in recovery, since they found no blank line.
echo "a whole block"
rm -f "$E2E_DIR/CAL3.90" "$RECOVERY"/*
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
start_other
keys Tab
type_text 'A one'
keys Enter
type_text 'A two'
keys Enter
type_text 'A three'
wait_until 6 "the first copy's pause copies its block" copy_holding 'A three'
tm send-keys -t other Tab
tm send-keys -t other -l 'B one'
tm send-keys -t other Enter
tm send-keys -t other -l 'B two'
tm send-keys -t other Enter
tm send-keys -t other -l 'B three'
wait_until 6 "the second copy's pause copies its block" copy_holding 'B three'
kill_first
# The second copy: the kalviro among the other pane's processes, two levels down at most.
other_shell=$(tm display-message -p -t other '#{pane_pid}')
other_pid=$(pgrep -x kalviro -P "$other_shell" | head -n 1)
[ -n "$other_pid" ] || other_pid=$(pgrep -x kalviro -P "$(pgrep -P "$other_shell" | tr '\n' ',' | sed 's/,$//')" | head -n 1)
[ -n "$other_pid" ] || fail "no second copy to kill"
kill -9 "$other_pid"
wait_true 5 "! kill -0 $other_pid 2>/dev/null"
tm kill-session -t other

e2e_start "$KALVIRO" '1990-03-15 11:00:00'
wait_for '^Recovered notes; some found no blank line and stay in recovery' 3
expect_row 10 '│          │          │          │          │          │B one     │'
expect_row 11 '│          │          │          │          │          │B two     │'
expect_row 12 '│          │          │          │          │          │B three   │'
copy_holding 'A one' || fail "the first copy's block is gone from recovery: $(ls "$RECOVERY")"
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0

# ---- Litter of killed runs -----------------------------------------------------------
# A run that saved and was then killed leaves its recovery lock with no copy beside it;
# a save killed half-way leaves its temporary file. The next run removes both.
echo "litter of killed runs"
rm -f "$E2E_DIR/CAL3.90" "$RECOVERY"/*
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
type_text 'Saved'
wait_until 6 "the pause copies the note" copy_holding Saved
keys F3
wait_until 3 "the save removes the copy" eval '! copy_holding Saved'
locks=$(ls "$RECOVERY"/*.lock 2>/dev/null | wc -l)
[ "$locks" = 1 ] || fail "the run holds $locks lock files"
kill_first
dead=$( (exit 0) & echo $!)
wait_true 3 "! kill -0 $dead 2>/dev/null"
printf 'half a save' > "$E2E_DIR/.CAL3.90.kalviro-$dead.tmp"
printf 'half a save' > "$E2E_DIR/.app03-15.90.kalviro-$dead.tmp"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
[ -z "$(ls "$RECOVERY"/*.lock 2>/dev/null)" ] || fail "the killed run's lock stayed: $(ls "$RECOVERY")"
[ -z "$(ls -A "$E2E_DIR" | grep 'kalviro-.*\.tmp$')" ] ||
    fail "the killed saves' temporary files stayed: $(ls -A "$E2E_DIR")"
keys Escape
expect_exit 0

# ---- Text left for another month -----------------------------------------------------
# A run killed while typing on April: the next run, on March, names April on row 24.
echo "text left for another month"
e2e_start "$KALVIRO" '1990-04-16 11:00:00'
type_text 'Easter'
wait_until 6 "the pause copies Easter" copy_holding Easter
kill_first
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
wait_for '^Unsaved text in recovery for APRIL 1990: open to take it in' 4
keys Escape
expect_exit 0
e2e_start "$KALVIRO" '1990-04-16 11:00:00'
wait_for '^Recovered unsaved notes\. F3 saves them\.' 3
keys F3
settle
keys Escape
expect_exit 0

e2e_finish
