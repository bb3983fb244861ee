#!/usr/bin/env bash
# The ringer's midnight moves the window of the repeating entries on: the Tuesday a
# year ahead that comes into it with the new day is placed, by the sync's helper the
# ringer starts beside itself, with nothing of it on the ringer's output.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/ringer_lib.sh"
KALVIRO=$(realpath "$1")
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
agenda_of() {
    (cd "$E2E_DIR" && env TZ=UTC XDG_STATE_HOME="$E2E_STATE" LD_PRELOAD="$FAKETIME_LIB" \
        FAKETIME="@$1" "$KALVIRO" agenda "$2")
}

# Made on Sunday the 30th: the window ends on Monday 2028-05-29.
(cd "$E2E_DIR" && env TZ=UTC XDG_STATE_HOME="$E2E_STATE" LD_PRELOAD="$FAKETIME_LIB" \
    FAKETIME='@2027-05-30 12:00:00' "$KALVIRO" add 2027-06-01 7pm --every week Choir) > "$E2E_DIR/out.txt" ||
    fail "add: $(cat "$E2E_DIR/out.txt")"
grep -q ' 2027-06-01 to 2028-05-23$' "$E2E_DIR/out.txt" || fail "add said: $(cat "$E2E_DIR/out.txt")"
[ -z "$(agenda_of '2027-05-30 12:00:00' 2028-05-30 | sed 1d)" ] ||
    fail "placed ahead of the window: $(agenda_of '2027-05-30 12:00:00' 2028-05-30)"

E2E_ENV="TZ=UTC $E2E_ENV" run_ringer '2027-05-30 23:59:55'
wait_true 30 "agenda_of '2027-05-31 00:01:00' 2028-05-30 | grep -q '^07:00 pm     Choir$'"
# The ringer's start line names the folder; nothing of the placing shows after it.
expect_screen_lacks 'repeats/|kalviro sync|placed|up, '
keys C-c
wait_for 'status=0' 10

# A window move that meets another run of the store (the full screen's, a moment before
# the ringer's midnight) waits its turn instead of leaving the new day unplaced: here
# the store's lock is held for two seconds while the week after comes into the window.
lock_file=$(echo "$E2E_STATE"/kalviro/sync/*/lock-vdir-*)
[ -f "$lock_file" ] || fail "no lock of the store's sync: $lock_file"
flock -x "$lock_file" sleep 2 &
holder=$!
wait_true 5 "! flock -n -x '$lock_file' true"
(cd "$E2E_DIR" && env TZ=UTC XDG_STATE_HOME="$E2E_STATE" LD_PRELOAD="$FAKETIME_LIB" \
    FAKETIME='@2027-06-07 12:00:00' "$KALVIRO" repeats --window) ||
    fail "the window move failed"
wait "$holder"
agenda_of '2027-06-07 12:00:00' 2028-06-06 | grep -q '^07:00 pm     Choir$' ||
    fail "a window move that met a held lock left 2028-06-06 unplaced"
e2e_finish
