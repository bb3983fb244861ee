#!/usr/bin/env bash
# Files another user plants: in a shared calendar folder a link named like a month
# file must not make the user's save write over a file of the user's own; in a shared
# state home a save copy must not make the next start write its bytes over one. The
# user is nobody, the other user a throwaway uid; both run through setpriv.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1

OTHER=4242
USER_HOME="$E2E_DIR/home"
USER_RUNTIME="$USER_HOME/run"
DIARY="$USER_HOME/diary.txt"
chmod 755 "$E2E_DIR"
# The build folder may be closed to nobody: a copy of the program nobody can reach.
mkdir -p "$E2E_DIR/bin"
cp "$KALVIRO" "$E2E_DIR/bin/kalviro"
chmod 755 "$E2E_DIR/bin" "$E2E_DIR/bin/kalviro"
KALVIRO="$E2E_DIR/bin/kalviro"
mkdir -p "$USER_HOME/state" "$USER_RUNTIME"
chmod 700 "$USER_RUNTIME"
printf 'my own diary\n' > "$DIARY"
chown -R nobody:nogroup "$USER_HOME"
chmod 755 "$USER_HOME"
DIARY_BYTES=$(cat "$DIARY")

as_other() { setpriv --reuid="$OTHER" --regid="$OTHER" --clear-groups "$@"; }
as_user() {
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$USER_HOME" \
        XDG_RUNTIME_DIR="$USER_RUNTIME" "$@"
}
diary_intact() { [ "$(cat "$DIARY")" = "$DIARY_BYTES" ] || fail "$1: the diary now holds: $(head -c 200 "$DIARY" | od -c | head -3)"; }

# ---- Another user's link in a sticky world-writable calendar folder ----------------
echo "foreign link"
SHARED="$E2E_DIR/team"
mkdir -m 1777 "$SHARED"
chmod 1777 "$SHARED"
as_other ln -s "$DIARY" "$SHARED/CAL3.90"
[ "$(stat -c %u "$SHARED/CAL3.90")" = "$OTHER" ] || fail "the link is not the other user's"

e2e_shell
cat > "$E2E_STATE/run-as-user" <<RUN
trap : INT QUIT
( cd '$SHARED' && exec setpriv --reuid=nobody --regid=nogroup --clear-groups env LD_PRELOAD='$FAKETIME_LIB' \
    FAKETIME='@1990-03-15 11:00:00' HOME='$USER_HOME' XDG_STATE_HOME='$USER_HOME/state' \
    XDG_RUNTIME_DIR='$USER_RUNTIME' '$KALVIRO' )
echo "status=\$?"
RUN
run_in_shell "clear; echo the-shell-screen; bash '$E2E_STATE/run-as-user'"
wait_for 'F1 Help' 5
settle
type_text 'Dentist'
wait_for '│Dentist   │' 3
keys F3
# What the link leads to is no month file: F3 asks first, and the save then fails.
wait_for 'File was not read whole. Overwrite\? \(y,n\)' 3
keys y
wait_for '^Unable to write to file' 3
diary_intact "F3 through the other user's link"
[ -L "$SHARED/CAL3.90" ] || fail "the link was replaced"
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0

# ---- A save copy planted in a shared state home ------------------------------------
# The copy says a save in place of the diary was cut short and holds "old" bytes of
# the other user's choosing; its pid is of a process that has ended.
plant_copy() {
    local saves=$1
    python3 - "$DIARY" "$saves" <<'PY'
import os, sys
target, saves = sys.argv[1], sys.argv[2]
def fnv(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) % (1 << 64)
    return h
old = b"the other user's bytes\n"
new = b"x"
header = b"kalviro save copy 1\ntarget %s\nnew %d %016x\nold %d\n\n" % (
    target.encode(), len(new), fnv(new), len(old))
name = "%016x-%d.copy" % (fnv(target.encode()), 999999)
path = os.path.join(saves, name)
with open(path, "wb") as f:
    f.write(header + old + b"end %016x\n" % fnv(old))
# Readable by the user, who is to act on it.
os.chmod(path, 0o644)
PY
}

agenda_as_user() {
    as_user env XDG_STATE_HOME="$1" "$KALVIRO" --dir "$USER_HOME" agenda 1990-03-15 \
        > "$E2E_DIR/agenda.out" 2> "$E2E_DIR/agenda.err" || true
}

echo "planted copy: the other user's state folder"
STATE_HOME="$E2E_DIR/state-home"
mkdir -m 1777 "$STATE_HOME"
chmod 1777 "$STATE_HOME"
as_other mkdir -m 777 "$STATE_HOME/kalviro" "$STATE_HOME/kalviro/saves"
as_other chmod 777 "$STATE_HOME/kalviro" "$STATE_HOME/kalviro/saves"
as_other bash -c "$(declare -f plant_copy); DIARY='$DIARY'; plant_copy '$STATE_HOME/kalviro/saves'"
agenda_as_user "$STATE_HOME"
diary_intact "agenda with the other user's state folder"
grep -qF "kalviro: Not using $STATE_HOME/kalviro" "$E2E_DIR/agenda.err" ||
    fail "the refusal was not said: $(cat "$E2E_DIR/agenda.err")"
# The full screen says it on row 24, and runs on without recovery copies. The planted
# link, which row 24 would name first, is gone by now.
as_other rm -f "$SHARED/CAL3.90"
sed "s|XDG_STATE_HOME='[^']*'|XDG_STATE_HOME='$STATE_HOME'|" "$E2E_STATE/run-as-user" > "$E2E_STATE/run-refused"
run_in_shell "clear; echo the-shell-screen; bash '$E2E_STATE/run-refused'"
wait_for 'F1 Help' 5
# The folder's name gives up its middle so that the message fits the row whole.
wait_for "^Not using ${STATE_HOME:0:4}.*: it is not a folder of yours. No recovery copies or alarms.$" 3
diary_intact "the full screen with the other user's state folder"
type_text 'Dentist'
wait_for '│Dentist   │' 3
keys Escape
wait_for 'Continue\?' 3
keys y
expect_exit 0
[ -z "$(find "$STATE_HOME" -user nobody)" ] || fail "something was written into the other user's folder: $(find "$STATE_HOME" -user nobody)"

echo "planted copy: the user's own state folder, left open"
rm -rf "$STATE_HOME/kalviro"
as_user mkdir -m 777 "$STATE_HOME/kalviro" "$STATE_HOME/kalviro/saves"
as_user chmod 777 "$STATE_HOME/kalviro" "$STATE_HOME/kalviro/saves"
as_other bash -c "$(declare -f plant_copy); DIARY='$DIARY'; plant_copy '$STATE_HOME/kalviro/saves'"
agenda_as_user "$STATE_HOME"
diary_intact "agenda with the user's open state folder"
[ "$(grep -c . "$E2E_DIR/agenda.err")" = 1 ] &&
    grep -qF "kalviro: Closed $STATE_HOME/kalviro to other users" "$E2E_DIR/agenda.err" ||
    fail "the closing was not said once: $(cat "$E2E_DIR/agenda.err")"
[ "$(stat -c %a "$STATE_HOME/kalviro")" = 700 ] || fail "the state folder is $(stat -c %a "$STATE_HOME/kalviro")"
[ "$(stat -c %a "$STATE_HOME/kalviro/saves")" = 700 ] || fail "saves is $(stat -c %a "$STATE_HOME/kalviro/saves")"
[ -n "$(ls -A "$STATE_HOME/kalviro/saves")" ] || fail "the planted copy was removed"
agenda_as_user "$STATE_HOME"
[ ! -s "$E2E_DIR/agenda.err" ] || fail "a second run said: $(cat "$E2E_DIR/agenda.err")"

e2e_finish
