#!/usr/bin/env bash
# Saves as a user without root's powers: a month file the user may not write stays
# untouched even where the folder would let it be replaced, and a writable file in a
# folder closed to the user is written in place, with its lock in the runtime folder;
# agenda and export name a page file the user may not read, with the reason, and end
# with 1.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
FIXTURE="$(dirname "$0")/calendar_fixture.py"

# The tests run as root, whom no permission stops, so the program runs as nobody; the
# folders it needs of its own live under a home that nobody owns.
USER_HOME="$E2E_DIR/home"
USER_STATE="$USER_HOME/state"
USER_RUNTIME="$USER_HOME/run"
SAVES="$USER_STATE/kalviro/saves"
chmod 755 "$E2E_DIR"
# The build folder may be closed to nobody (a checkout in a private folder): a copy of
# the program where nobody can reach it.
mkdir -p "$E2E_DIR/bin"
cp "$KALVIRO" "$E2E_DIR/bin/kalviro"
cp "$(dirname "$KALVIRO")/kalviro-exchange" "$E2E_DIR/bin/kalviro-exchange"
chmod 755 "$E2E_DIR/bin" "$E2E_DIR/bin/kalviro" "$E2E_DIR/bin/kalviro-exchange"
KALVIRO="$E2E_DIR/bin/kalviro"
mkdir -p "$USER_STATE" "$USER_RUNTIME"
chmod 700 "$USER_RUNTIME"
chown -R nobody:nogroup "$USER_HOME"
# The pane's shell first: each case changes its folder before the program starts.
e2e_shell

# e2e_start for nobody: setpriv drops to nobody first and then runs env, so that the
# faketime preload lands on the program itself (setpriv is not set-user-id, so the
# preload survives).
e2e_start_as_nobody() {
    local binary=$1 when=$2
    tm has-session -t e2e 2>/dev/null || e2e_shell
    cat > "$E2E_STATE/run-as-nobody" <<RUN
trap : INT QUIT
( exec setpriv --reuid=nobody --regid=nogroup --clear-groups env LD_PRELOAD='$FAKETIME_LIB' \
    FAKETIME='@$when' HOME='$USER_HOME' XDG_STATE_HOME='$USER_STATE' \
    XDG_RUNTIME_DIR='$USER_RUNTIME' '$binary' )
echo "status=\$?"
RUN
    run_in_shell "clear; echo the-shell-screen; bash '$E2E_STATE/run-as-nobody'"
    wait_for 'F1 Help' 5
    settle
    # Were it root after all, every save would succeed and prove nothing.
    local pid uid=''
    for pid in $(pgrep -x kalviro); do
        tr '\0' '\n' < /proc/"$pid"/environ 2>/dev/null | grep -qx "XDG_STATE_HOME=$USER_STATE" &&
            uid=$(stat -c %u /proc/"$pid")
    done
    [ "$uid" = "$(id -u nobody)" ] || fail "the program runs as uid '$uid', not as nobody"
}

# Names, owners, modes, inodes and sizes of everything in a folder, dot files included,
# but for the folder's save lock: taken before a save is tried and kept for good, so it
# may appear wherever the folder lets it be made.
folder_listing() {
    find "$1" -mindepth 1 -maxdepth 1 ! -name .kalviro.lock -printf '%f %u %m %i %s\n' | sort
}

saves_empty() { [ -z "$(ls -A "$SAVES" 2>/dev/null)" ]; }

file_holds() { grep -qF -- "$2" "$1"; }

# The lock file of a folder in the runtime folder: named by the 64-bit FNV-1a digest
# of the folder's real path.
runtime_lock_name() {
    python3 - "$(realpath "$1")" <<'PY'
import sys
h = 14695981039346656037
for b in sys.argv[1].encode():
    h = ((h ^ b) * 1099511628211) % (1 << 64)
print("kalviro-%016x.lock" % h)
PY
}

NOTES_ROW='│          │          │          │          │Dentist   │          │'

# A month file nobody may write: F3 says so on row 24, keeps the notes on screen and
# leaves the file, its mode and the folder as they were.
refused_save() {
    local name=$1 folder_owner=$2 file_owner=$3 folder="$E2E_DIR/$1"
    echo "refused: $name"
    mkdir "$folder"
    python3 "$FIXTURE" month "$folder" 1990 3 15='Dentist'
    chown "$file_owner" "$folder/CAL3.90"
    chmod 444 "$folder/CAL3.90"
    chown "$folder_owner" "$folder"
    chmod 755 "$folder"
    cp -p "$folder/CAL3.90" "$E2E_DIR/$name-before"
    local listing_before
    listing_before=$(folder_listing "$folder")

    run_in_shell "cd '$folder'"
    e2e_start_as_nobody "$KALVIRO" '1990-03-15 11:00:00'
    expect_row 10 "$NOTES_ROW"
    keys Down
    type_text 'Refused'
    wait_for_row 11 '│          │          │          │          │Refused   │          │' 3
    keys F3
    # The message, naming the file and the reason, lies over the start of the last grid row.
    wait_for_row 24 'Unable to write to file CAL3.90: Permission denied     │          │' 3
    expect_row 10 "$NOTES_ROW"
    expect_row 11 '│          │          │          │          │Refused   │          │'
    cmp "$folder/CAL3.90" "$E2E_DIR/$name-before" || fail "$name: the refused save changed CAL3.90"
    [ "$(stat -c '%a %U' "$folder/CAL3.90")" = "444 $file_owner" ] ||
        fail "$name: CAL3.90 is now $(stat -c '%a %U' "$folder/CAL3.90")"
    [ "$(folder_listing "$folder")" = "$listing_before" ] ||
        fail "$name: the folder changed: $(folder_listing "$folder")"
    saves_empty || fail "$name: a save copy was made: $(ls -A "$SAVES")"
    keys Escape
    wait_for 'Continue\?' 3
    keys y
    expect_exit 0
    [ "$(folder_listing "$folder")" = "$listing_before" ] ||
        fail "$name: the folder changed after leaving: $(folder_listing "$folder")"
    run_in_shell "cd '$E2E_DIR'"
}

# The file root's, in root's folder.
refused_save root-file root root
# nobody's own file, protected by its mode, in root's folder.
refused_save own-file-closed-folder root nobody
# nobody's own file in nobody's folder: the folder would allow renaming a new file over
# it, yet the file's mode says no as it would to an editor opening it for writing.
refused_save own-file-open-folder nobody nobody

# A writable file in a folder closed to nobody: the save overwrites the file in
# place, which keeps its inode, mode and owner, adds nothing to the folder, and leaves
# no copy of the old bytes once done. The lock, which cannot be made in the folder,
# lives in the runtime folder.
echo "in place"
folder="$E2E_DIR/shared"
mkdir "$folder"
python3 "$FIXTURE" month "$folder" 1990 3 15='Dentist'
chown nobody:nogroup "$folder/CAL3.90"
chmod 644 "$folder/CAL3.90"
chmod 755 "$folder"
mkdir "$E2E_DIR/expected"
python3 "$FIXTURE" month "$E2E_DIR/expected" 1990 3 15='Dentist|In place'
cmp -s "$folder/CAL3.90" "$E2E_DIR/expected/CAL3.90" && fail "the fixture already holds the note"
inode_before=$(stat -c %i "$folder/CAL3.90")
names_before=$(ls -A "$folder")
lock=$(runtime_lock_name "$folder")
rm -f "$USER_RUNTIME"/*
saves_empty || fail "save copies before the save: $(ls -A "$SAVES")"

run_in_shell "cd '$folder'"
e2e_start_as_nobody "$KALVIRO" '1990-03-15 11:00:00'
expect_row 10 "$NOTES_ROW"
keys Down
type_text 'In place'
wait_for_row 11 '│          │          │          │          │In place  │          │' 3
keys F3
wait_until 3 "the note in CAL3.90" file_holds "$folder/CAL3.90" 'In place'
wait_until 3 "the save copy removed" saves_empty
# The saves folder is made for the copy of the old bytes only.
[ -d "$SAVES" ] || fail "no saves folder: the save did not go through a copy"
settle
expect_screen_lacks 'Unable to write'
cmp "$folder/CAL3.90" "$E2E_DIR/expected/CAL3.90" || fail "CAL3.90 differs from the expected bytes"
[ "$(stat -c %i "$folder/CAL3.90")" = "$inode_before" ] ||
    fail "CAL3.90 was replaced: inode $(stat -c %i "$folder/CAL3.90"), was $inode_before"
[ "$(stat -c '%a %U %G' "$folder/CAL3.90")" = '644 nobody nogroup' ] ||
    fail "CAL3.90 is now $(stat -c '%a %U %G' "$folder/CAL3.90")"
[ "$(ls -A "$folder")" = "$names_before" ] || fail "the folder holds more: $(ls -A "$folder")"
[ -f "$USER_RUNTIME/$lock" ] || fail "no $lock in the runtime folder: $(ls -A "$USER_RUNTIME")"
[ "$(stat -c %U "$USER_RUNTIME/$lock")" = nobody ] || fail "$lock is not nobody's"
# Saved, so leaving asks nothing.
keys Escape
expect_exit 0
cmp "$folder/CAL3.90" "$E2E_DIR/expected/CAL3.90" || fail "CAL3.90 changed after leaving"
[ "$(ls -A "$folder")" = "$names_before" ] || fail "the folder holds more: $(ls -A "$folder")"
saves_empty || fail "a save copy was left: $(ls -A "$SAVES")"
run_in_shell "cd '$E2E_DIR'"

# ---- agenda and export of a page file nobody may read ----------------------------
folder="$E2E_DIR/unreadable"
mkdir -p "$folder"
printf '%-78s\r\n' '' '' '' '' '11:45 am|y|Dentist' > "$folder/app03-15.90"
printf '%-78s\r\n' '' '' '' '' '09:00 am|y|Standup' > "$folder/app03-16.90"
chmod 600 "$folder/app03-15.90"
chmod 755 "$folder"
chmod 644 "$folder/app03-16.90"
as_nobody() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$USER_HOME" \
        XDG_STATE_HOME="$USER_STATE" XDG_RUNTIME_DIR="$USER_RUNTIME" "$KALVIRO" --dir "$folder" "$@"
}
set +e
out=$(as_nobody agenda 1990-03-15 --days 2 2>"$E2E_DIR/err"); status=$?
set -e
[ "$status" = 1 ] || fail "agenda of an unreadable page ended with $status"
[ "$(cat "$E2E_DIR/err")" = "kalviro agenda: cannot read app03-15.90: Permission denied" ] ||
    fail "agenda said: $(cat "$E2E_DIR/err")"
[ "$out" = "Friday 16 March 1990
09:00 am  y  Standup" ] || fail "agenda printed: $out"
set +e
out=$(as_nobody export 1990-03-01 1990-03-31 2>"$E2E_DIR/err"); status=$?
set -e
[ "$status" = 1 ] || fail "export of an unreadable page ended with $status"
[ "$(cat "$E2E_DIR/err")" = "kalviro export: cannot read app03-15.90: Permission denied" ] ||
    fail "export said: $(cat "$E2E_DIR/err")"
grep -q '^SUMMARY:Standup' <<<"$out" || fail "export left out what it could read: $out"

e2e_finish
