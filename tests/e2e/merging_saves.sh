#!/usr/bin/env bash
# Saves that merge: two copies of the program in one folder, each in a window of the
# same tmux server, saving one month; the help and F3 keeping the notes and the place;
# a save that cannot get the folder's lock. Each part runs in a fresh folder.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
when='1990-03-15 11:00:00'

# The second copy runs in window "other" of the test's session; a is the first copy's
# pane, b the second's.
a=e2e:0
b=e2e:other
folder=

screen_of() { tm capture-pane -p -t "$1"; }
keys_to() {
    local target=$1 k
    shift
    for k in "$@"; do tm send-keys -t "$target" "$k"; done
}
type_to() { tm send-keys -t "$1" -l "$2"; }
wait_in() {
    local target=$1 pattern=$2 seconds=${3:-5} deadline
    deadline=$(($(date +%s%N) + seconds * 1000000000))
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        screen_of "$target" | grep -Eq -- "$pattern" && return 0
        sleep 0.05
    done
    echo "---- $target ----" >&2
    screen_of "$target" >&2
    fail "$target never showed /$pattern/ within ${seconds}s"
}
# Waits until the target's screen stops changing, as settle does for the first pane.
settle_in() {
    local before after
    before=$(tm capture-pane -p -e -t "$1")
    for _ in $(seq 1 40); do
        sleep 0.05
        after=$(tm capture-pane -p -e -t "$1")
        [ "$after" = "$before" ] && return 0
        before=$after
    done
}
row_of() { screen_of "$1" | sed -n "$(($2 + 1))p" | sed 's/ *$//'; }
expect_row_of() {
    local actual
    actual=$(row_of "$1" "$2")
    [ "$actual" = "$3" ] || fail "$1 row $2 is '$actual', expected '$3'"
}

FIXTURE="python3 $(dirname "$0")/calendar_fixture.py"

# A fresh folder for a part, with the first copy running in it; a second argument is
# a note both copies find on the 15th's first line.
fresh_folder() {
    folder="$E2E_DIR/$1"
    mkdir "$folder"
    [ -z "${2:-}" ] || $FIXTURE month "$folder" 1990 3 "15=$2"
    tm has-session -t e2e 2>/dev/null || e2e_shell
    tm kill-window -t "$b" 2>/dev/null || true
    run_in_shell "cd '$folder'"
    e2e_start "$KALVIRO" "$when"
}

# The second copy, started in the part's folder.
start_second_copy() {
    tm new-window -d -t e2e -n other \
        "cd '$folder' && env -i PATH=/usr/bin:/bin HOME='$E2E_DIR' TERM=tmux-256color LANG=C.UTF-8 \
         XDG_STATE_HOME='$E2E_STATE' LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' '$KALVIRO'; \
         echo status=\$?; sleep 600"
    wait_in "$b" 'F1 Help'
    settle_in "$b"
}

# The note places of the 15th (cell 18) and 16th (cell 19) on the first note line,
# text line 9 of the month file, as the file holds them.
file_notes() {
    python3 - "$folder/CAL3.90" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
line = data[9 * 79: 9 * 79 + 77]
print(line[45:55].decode().rstrip() + "|" + line[56:66].decode().rstrip())
PY
}
expect_file_notes() {
    [ "$(file_notes)" = "$1" ] || fail "CAL3.90 holds '$(file_notes)' on the 15th|16th, expected '$1'"
}

# ---- Two copies save different days: each note reaches the file and, at each copy's
# next save, the other copy's screen.
fresh_folder different-days
start_second_copy
type_text 'Alpha'
keys F3
settle
expect_file_notes 'Alpha|'
keys_to "$b" Tab
type_to "$b" 'Bravo'
keys_to "$b" F3
settle_in "$b"
expect_file_notes 'Alpha|Bravo'
# The second copy's save took in the first copy's note; the first sees the second's
# note only at its own next save.
expect_row_of "$b" 10 '│          │          │          │          │Alpha     │Bravo     │'
expect_row 10 '│          │          │          │          │Alpha     │          │'
keys F3
settle
expect_row 10 '│          │          │          │          │Alpha     │Bravo     │'
expect_file_notes 'Alpha|Bravo'
# Saved on both sides: leaving asks nothing.
keys Escape
expect_exit 0
keys_to "$b" Escape
wait_in "$b" '^status=0$'

# ---- Two copies fill the same blank note line: these are two notes, not one changed
# twice. The second keeps its note on the line and the first's goes to the next blank
# line of the block, with no question.
fresh_folder same-blank-line
start_second_copy
type_text 'Mine'
keys F3
settle
expect_file_notes 'Mine|'
type_to "$b" 'Yours'
keys_to "$b" F3
settle_in "$b"
screen_of "$b" | grep -q "Overwrite" && { screen_of "$b" >&2; fail "filling a blank line on both sides asked"; }
expect_file_notes 'Yours|'
expect_row_of "$b" 10 '│          │          │          │          │Yours     │          │'
expect_row_of "$b" 11 '│          │          │          │          │Mine      │          │'
keys_to "$b" Escape
wait_in "$b" '^status=0$'
keys Escape
expect_exit 0

# ---- Two copies change the same note line both found: the second is asked; n writes
# nothing and keeps its notes unsaved.
fresh_folder same-line Base
start_second_copy
type_text 'Mine'
keys F3
settle
expect_file_notes 'Mine|'
cp "$folder/CAL3.90" "$folder/first-wrote"
type_to "$b" 'Yours'
keys_to "$b" F3
wait_in "$b" 'Changed elsewhere too\. Overwrite\? \(y,n\)'
tm capture-pane -p -e -t "$b" | grep -q $'\e\[7mChanged elsewhere too. Overwrite? (y,n)' ||
    fail "the question is not in reverse video"
keys_to "$b" n
settle_in "$b"
screen_of "$b" | grep -q 'Overwrite' && fail "the question stayed after n"
expect_row_of "$b" 10 '│          │          │          │          │Yours     │          │'
cmp "$folder/CAL3.90" "$folder/first-wrote" || fail "answering n changed CAL3.90"
keys_to "$b" Escape
wait_in "$b" 'Calendar has not been saved'
keys_to "$b" y
wait_in "$b" '^status=0$'
cmp "$folder/CAL3.90" "$folder/first-wrote" || fail "leaving the second copy changed CAL3.90"
keys Escape
expect_exit 0

# ---- F1 with unsaved notes: after the help screens the notes are still there, still
# unsaved; after F3 the next character lands in the day the user was on.
fresh_folder help-and-place
keys Tab Tab
type_text 'Keep'
keys F1
wait_for 'KALVIRO  v. 1.00'
keys x
wait_for 'CTRL RIGHT arrow'
keys x
wait_for '^MARCH 1990'
settle
expect_row 10 '│          │          │          │          │          │          │Keep'
[ ! -e "$folder/CAL3.90" ] || fail "the help saved the month"
type_text 'er'
keys F3
settle
type_text 's'
settle
expect_row 10 '│          │          │          │          │          │          │Keepers'
keys Escape
wait_for 'Calendar has not been saved'
keys y
expect_exit 0
python3 - "$folder/CAL3.90" <<'PY' || fail "CAL3.90 lacks the note saved on the 17th"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data[9 * 79 + 67: 9 * 79 + 77] == b"Keeper    " else 1)
PY

# ---- A save that cannot get the folder's lock within a few seconds says so and keeps
# the notes; once the lock is free the next F3 saves.
fresh_folder locked
# One process holds the lock, so that ending it frees the lock.
python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "w")
fcntl.flock(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)
' "$folder/.kalviro.lock" "$E2E_STATE/lock-held" &
holder=$!
for _ in $(seq 1 100); do [ -e "$E2E_STATE/lock-held" ] && break; sleep 0.05; done
[ -e "$E2E_STATE/lock-held" ] || fail "the test could not take the folder's lock"
type_text 'Locked'
keys F3
wait_for '^Unable to write to file' 10
expect_row 10 '│          │          │          │          │Locked    │          │'
[ ! -e "$folder/CAL3.90" ] || fail "the save wrote without the lock"
kill "$holder"
wait "$holder" 2>/dev/null || true
keys F3
settle
expect_screen_lacks 'Unable to write'
expect_file_notes 'Locked|'
keys Escape
expect_exit 0

e2e_finish
