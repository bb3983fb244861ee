#!/usr/bin/env bash
# `kalviro export|import|alarms` become the helper executable found beside kalviro: the
# same process (pid, signals, standard input, exit status), a FILE still relative to the
# folder kalviro started in, the handed-over calendar folder checked by the helper, and a plain
# message, status 2, when a helper is missing. PATH is never searched.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
BIN=$(cd "$(dirname "$KALVIRO")" && pwd)
START="$E2E_DIR/start"
CALENDAR="$E2E_DIR/calendar"
mkdir -p "$START/sub" "$CALENDAR"

# Runs a program in $START at a fixed time; the program and its arguments follow.
run() {
    (cd "$START" && env LD_PRELOAD="$FAKETIME_LIB" FAKETIME='@1990-03-01 09:00:00' TZ=UTC \
        XDG_STATE_HOME="$E2E_STATE" "$@")
}
printf '%s\r\n' 'BEGIN:VCALENDAR' 'VERSION:2.0' 'PRODID:-//e2e//EN' \
    'BEGIN:VEVENT' 'UID:a' 'DTSTART:19900315T104500Z' 'SUMMARY:Dentist' 'END:VEVENT' \
    'END:VCALENDAR' > "$START/sub/event.ics"

# A relative FILE names a file of the folder kalviro started in, not of the calendar
# folder, across the exec; "-" reads the standard input kalviro was given.
out=$(run "$KALVIRO" --dir "$CALENDAR" import sub/event.ics --from 1990-03-01 --to 1990-03-31) ||
    fail "import sub/event.ics"
[ "$out" = 'imported 1 event (0 already there)' ] || fail "import sub/event.ics said '$out'"
[ "$(run "$KALVIRO" --dir "$CALENDAR" agenda 1990-03-15)" = $'Thursday 15 March 1990\n10:45 am     Dentist' ] ||
    fail "the imported page reads $(run "$KALVIRO" --dir "$CALENDAR" agenda 1990-03-15)"
[ -z "$(ls -A "$START" | grep -v '^sub$')" ] || fail "import wrote into the starting folder: $(ls -A "$START")"
out=$(run "$KALVIRO" --dir "$CALENDAR" import - --from 1990-03-01 --to 1990-03-31 < "$START/sub/event.ics") ||
    fail "import -"
[ "$out" = 'imported 0 events (1 already there)' ] || fail "import - said '$out'"
cp "$START/sub/event.ics" "$CALENDAR/only-here.ics"
status=0
run "$KALVIRO" --dir "$CALENDAR" import only-here.ics 2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && grep -q '^kalviro import: only-here.ics: No such file or directory$' "$E2E_STATE/err" ||
    fail "a FILE of the calendar folder was found ($status): $(cat "$E2E_STATE/err")"

# A relative PATH of sync --vdir is a folder of the one kalviro started in too.
mkdir "$START/sub/vdir"
out=$(run "$KALVIRO" --dir "$CALENDAR" sync --vdir sub/vdir --dry-run) || fail "sync --vdir sub/vdir: $out"
[ "$out" = $'would put up 1990-03-15 "Dentist"\ndry run: 1 up, 0 down, 0 conflicts kept both, 0 failed' ] ||
    fail "sync --vdir sub/vdir said '$out'"

# The helper's exit status is kalviro's: an export's bad arguments are the helper's 2,
# with the helper's own usage line.
status=0
run "$KALVIRO" --dir "$CALENDAR" export 1990-03-01 1990-03-31 extra 2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && grep -q '^usage: kalviro export' "$E2E_STATE/err" || fail "export extra gave $status"

# The ringer is kalviro's own process after the exec: the same pid runs the helper,
# SIGTERM ends it with status 0, and it holds no descriptor of the starting folder, nor
# of the calendar folder, whose path is all it keeps.
mkdir -p "$E2E_DIR/ringer-state"
(cd "$START" && exec env -i PATH=/usr/bin:/bin HOME="$E2E_DIR" XDG_STATE_HOME="$E2E_DIR/ringer-state" \
    "$KALVIRO" --dir "$CALENDAR" alarms > "$E2E_STATE/ringer.out" 2>&1) &
ringer=$!
runs_helper() { [ "$(readlink "/proc/$ringer/exe")" = "$BIN/kalviro-alarms" ]; }
wait_until 5 "kalviro alarms became kalviro-alarms with the same pid" runs_helper
locked() { [ -e "$E2E_DIR/ringer-state/kalviro/ringer.lock" ]; }
wait_until 5 "the ringer took its lock" locked
for fd in /proc/"$ringer"/fd/*; do
    [ "$(readlink "$fd")" != "$START" ] || fail "the ringer keeps the starting folder open as $fd"
    [ "$(readlink "$fd")" != "$CALENDAR" ] || fail "the ringer keeps the calendar folder open as $fd"
done
kill -TERM "$ringer"
status=0
wait "$ringer" || status=$?
[ "$status" = 0 ] || fail "the ringer ended by SIGTERM gave $status: $(cat "$E2E_STATE/ringer.out")"

# Run by hand, a helper takes the current folder as the calendar folder, or a calendar
# folder handed to it as an open descriptor, a FILE still relative to the current
# folder; anything else there is refused before any file is read.
[ "$(cd "$CALENDAR" && "$BIN/kalviro-exchange" export | grep -c '^SUMMARY:Dentist')" = 1 ] ||
    fail "kalviro-exchange export by hand"
out=$(cd "$START" && KALVIRO_FOLDER_FD=3 "$BIN/kalviro-exchange" import sub/event.ics \
    --from 1990-03-01 --to 1990-03-31 3< "$CALENDAR") || fail "a handed-over folder"
[ "$out" = 'imported 0 events (1 already there)' ] || fail "a handed-over folder: '$out'"
check_refused() {  # the expected line, then the program's arguments; KALVIRO_FOLDER_FD set by the caller
    local expected=$1 status=0; shift
    (cd "$CALENDAR" && "$@") > "$E2E_STATE/out" 2> "$E2E_STATE/err" 3< "$START/sub/event.ics" || status=$?
    [ "$status" = 2 ] || fail "$* gave status $status"
    [ "$(head -n 1 "$E2E_STATE/err")" = "$expected" ] || fail "$* said $(cat "$E2E_STATE/err")"
    [ ! -s "$E2E_STATE/out" ] || fail "$* printed to standard output"
}
for value in 3 99 -1 x 3x ''; do  # a file, closed, negative, no number, trailing text, empty
    KALVIRO_FOLDER_FD=$value check_refused \
        "kalviro-exchange: KALVIRO_FOLDER_FD=$value is no open folder" "$BIN/kalviro-exchange" export
done
check_refused 'kalviro-exchange: no such command: alarms' "$BIN/kalviro-exchange" alarms
check_refused 'usage: kalviro-exchange export|import|search [ARGS]  (kalviro --help for more)' "$BIN/kalviro-exchange"
check_refused 'kalviro-alarms: no such command: export' "$BIN/kalviro-alarms" export

# Without its helpers beside it, kalviro says which one is missing, status 2, even with
# the helpers' folder on PATH; what it runs itself still works.
mkdir "$E2E_DIR/alone"
cp "$KALVIRO" "$E2E_DIR/alone/kalviro"
while read -r command helper; do
    status=0
    run env PATH="$BIN:/usr/bin:/bin" "$E2E_DIR/alone/kalviro" --dir "$CALENDAR" $command \
        > "$E2E_STATE/out" 2> "$E2E_STATE/err" < /dev/null || status=$?
    [ "$status" = 2 ] || fail "$command without $helper gave $status"
    [ "$(cat "$E2E_STATE/err")" = "kalviro: $command needs $helper, which is not installed beside kalviro" ] ||
        fail "$command without $helper said $(cat "$E2E_STATE/err")"
    [ ! -s "$E2E_STATE/out" ] || fail "$command without $helper printed to standard output"
done <<'ROWS'
export kalviro-exchange
import kalviro-exchange
alarms kalviro-alarms
sync kalviro-sync
ROWS
[ "$(run "$E2E_DIR/alone/kalviro" --dir "$CALENDAR" agenda 1990-03-15 | tail -n 1)" = '10:45 am     Dentist' ] ||
    fail "agenda without the helpers"

e2e_finish
