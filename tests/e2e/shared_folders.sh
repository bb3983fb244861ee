#!/usr/bin/env bash
# The user's files among other users' and under a state folder that stops working:
# recovery copies that can't be written are said on row 24, and said again when they
# work; a save keeps the group a team set; a lock another user planted and holds does
# not stop the user's saves. The user is nobody, the other user a throwaway uid; both
# run through setpriv.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

OTHER=4242
USER_HOME="$E2E_DIR/home"
USER_RUNTIME="$USER_HOME/run"
chmod 755 "$E2E_DIR"
# The build folder may be closed to nobody: a copy of the program nobody can reach.
mkdir -p "$E2E_DIR/bin"
cp "$KALVIRO" "$(dirname "$KALVIRO")/kalviro-alarms" "$E2E_DIR/bin/"
chmod 755 "$E2E_DIR/bin" "$E2E_DIR/bin/kalviro" "$E2E_DIR/bin/kalviro-alarms"
KALVIRO="$E2E_DIR/bin/kalviro"
mkdir -p "$USER_HOME/state" "$USER_RUNTIME" "$USER_HOME/diary"
chmod 700 "$USER_RUNTIME"
chown -R nobody:nogroup "$USER_HOME"
chmod 755 "$USER_HOME"

as_other() { setpriv --reuid="$OTHER" --regid="$OTHER" --clear-groups "$@"; }

# Runs the full screen as nobody in the folder given, in the test's pane; extra
# setpriv words (a group list) may follow.
start_as_user() {
    local folder=$1
    shift
    cat > "$E2E_STATE/run-as-user" <<RUN
trap : INT QUIT
( cd '$folder' && exec setpriv --reuid=nobody --regid=nogroup ${*:---clear-groups} env \
    LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@1990-03-15 11:00:00' HOME='$USER_HOME' \
    XDG_STATE_HOME='$USER_HOME/state' XDG_RUNTIME_DIR='$USER_RUNTIME' '$KALVIRO' )
echo "status=\$?"
RUN
    tm has-session -t e2e 2>/dev/null || e2e_shell
    run_in_shell "clear; echo the-shell-screen; bash '$E2E_STATE/run-as-user'"
    wait_for 'F1 Help' 5
    settle
}

leave() {
    keys Escape
    wait_for '^status=|Continue\?' 3
    if screen_matches 'Continue\?'; then keys y; fi
    expect_exit 0
}

# ---- Recovery copies that stop ---------------------------------------------------
echo "recovery copies that stop"
RECOVERY="$USER_HOME/state/kalviro/recovery"
setpriv --reuid=nobody --regid=nogroup --clear-groups mkdir -m 700 -p "$USER_HOME/state/kalviro"
setpriv --reuid=nobody --regid=nogroup --clear-groups mkdir -m 500 "$RECOVERY"
start_as_user "$USER_HOME/diary"
type_text 'Dentist'
wait_for '^No recovery copies: Permission denied' 6
# The next key takes the notice away; while copies keep failing it does not come back.
type_text ' 3'
wait_for '│Dentist 3 │' 3
expect_screen_lacks '^No recovery copies'
sleep_deadline=$(deadline_after 4)
poll_until "$sleep_deadline" screen_matches '^No recovery copies' && fail "the notice came again"
chmod 700 "$RECOVERY"
type_text 'p'
wait_for '^Recovery copies are written again' 6
ls "$RECOVERY"/*.rec > /dev/null 2>&1 || fail "no copy in $RECOVERY"
leave

# ---- A team's group on the month file ---------------------------------------------
# The folder has no set-group-id bit: only the save itself can keep the group.
echo "the file's group"
TEAM=4243
TEAM_FOLDER="$USER_HOME/team"
setpriv --reuid=nobody --regid=nogroup --clear-groups mkdir -m 755 "$TEAM_FOLDER"
for mode in 640 660; do
    rm -f "$TEAM_FOLDER/CAL3.90"
    start_as_user "$TEAM_FOLDER" --groups="$TEAM"
    type_text 'Team'
    keys F3
    wait_true 3 "[ -f '$TEAM_FOLDER/CAL3.90' ]"
    leave
    chgrp "$TEAM" "$TEAM_FOLDER/CAL3.90"
    chmod "$mode" "$TEAM_FOLDER/CAL3.90"
    start_as_user "$TEAM_FOLDER" --groups="$TEAM"
    keys Enter
    type_text 'meeting'
    keys F3
    wait_true 3 "grep -aq meeting '$TEAM_FOLDER/CAL3.90'"
    leave
    [ "$(stat -c %g "$TEAM_FOLDER/CAL3.90")" = "$TEAM" ] ||
        fail "mode $mode: the save gave the file group $(stat -c %g "$TEAM_FOLDER/CAL3.90")"
    [ "$(stat -c %a "$TEAM_FOLDER/CAL3.90")" = "$mode" ] ||
        fail "the save gave the file mode $(stat -c %a "$TEAM_FOLDER/CAL3.90"), not $mode"
done

# ---- A lock another user planted and holds ----------------------------------------
echo "a planted lock"
SHARED="$E2E_DIR/shared"
mkdir -m 1777 "$SHARED"
chmod 1777 "$SHARED"
as_other touch "$SHARED/.kalviro.lock"
# The other user holds it for as long as the test needs, and no longer.
as_other /usr/bin/python3 -c 'import fcntl, sys, time
lock = open(sys.argv[1])
fcntl.flock(lock, fcntl.LOCK_EX)
time.sleep(60)' "$SHARED/.kalviro.lock" > /dev/null 2>&1 &
holder=$!
trap 'kill $holder 2>/dev/null || true; e2e_cleanup' EXIT
wait_true 3 "! flock -n '$SHARED/.kalviro.lock' true"
start_as_user "$SHARED"
type_text 'Dentist'
keys F3
wait_for "^Another user holds this folder's lock: saved under a lock of your own" 2
grep -aq Dentist "$SHARED/CAL3.90" || fail "the save did not land"
leave
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true

# ---- A ringer lock planted in a loose state folder ---------------------------------
# The state folder was left open to others, and another user planted ringer.lock in it
# and holds it. Once the folder is closed that file is not used: the ringer starts.
echo "a planted ringer lock"
LOOSE_STATE="$USER_HOME/loose-state"
setpriv --reuid=nobody --regid=nogroup --clear-groups mkdir -m 777 -p "$LOOSE_STATE/kalviro"
chmod 777 "$LOOSE_STATE/kalviro"
as_other touch "$LOOSE_STATE/kalviro/ringer.lock"
as_other /usr/bin/python3 -c 'import fcntl, sys, time
lock = open(sys.argv[1])
fcntl.flock(lock, fcntl.LOCK_EX)
time.sleep(60)' "$LOOSE_STATE/kalviro/ringer.lock" > /dev/null 2>&1 &
ring_holder=$!
trap 'kill $ring_holder 2>/dev/null || true; e2e_cleanup' EXIT
wait_true 3 "! flock -n '$LOOSE_STATE/kalviro/ringer.lock' true"
cat > "$E2E_STATE/ring-as-user" <<RUN
trap : INT QUIT
( cd '$USER_HOME/diary' && exec setpriv --reuid=nobody --regid=nogroup --clear-groups env \
    LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@1990-03-15 11:00:00' HOME='$USER_HOME' \
    XDG_STATE_HOME='$LOOSE_STATE' XDG_RUNTIME_DIR='$USER_RUNTIME' '$KALVIRO' alarms )
echo "status=\$?"
RUN
run_in_shell "clear; bash '$E2E_STATE/ring-as-user'"
ringer_holds_lock() {
    [ "$(stat -c %U "$LOOSE_STATE/kalviro/ringer.lock" 2>/dev/null)" = nobody ] &&
        ! flock -n "$LOOSE_STATE/kalviro/ringer.lock" true
}
wait_until 5 "the ringer holds a lock of its own" ringer_holds_lock
expect_screen_lacks 'already running'
[ "$(stat -c %a "$LOOSE_STATE/kalviro")" = 700 ] || fail "the state folder was not closed"
tm send-keys -t e2e C-c
wait_for 'status=0$' 5
kill "$ring_holder" 2>/dev/null || true
wait "$ring_holder" 2>/dev/null || true

e2e_finish
