#!/usr/bin/env bash
# The command line: help, version, usage errors, and --dir (or KALVIRO_DIR) making
# every command and the full-screen calendar read and write only in that folder.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
MODEL="$(dirname "$0")/../../MODEL.APT"
START="$E2E_DIR/start"
CALENDAR="$E2E_DIR/calendar folder"
mkdir -p "$START" "$CALENDAR"
listing() { ls -A "$1" | sort | tr '\n' ' '; }

run() {  # runs kalviro in $START at a fixed time
    (cd "$START" && env LD_PRELOAD="$FAKETIME_LIB" FAKETIME='@1990-03-15 11:00:00' TZ=UTC \
        XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" "$@")
}

for option in --help -h; do
    out=$(run $option) || fail "$option failed"
    for word in 'usage: kalviro \[--dir DIR\]' '^  agenda \[DATE\]' '^  export \[FROM \[TO\]\]' \
        '^  import FILE' '--next' 'PgDn' '1145 for 11:45' 'CAL3.90' 'app03-15.90' 'MODEL.APT'; do
        # A here-string, not a pipe: grep -q leaves at its first match, and under pipefail
        # a writer cut off by that would count as a failure.
        grep -q -- "$word" <<<"$out" || fail "$option lacks '$word'"
    done
done
[ "$(run agenda --help | head -n 1)" = "$(run --help | head -n 1)" ] || fail "agenda --help"
for option in --version -V; do
    [ "$(run $option)" = 'kalviro 1.00' ] || fail "$option printed '$(run $option)'"
done

# What a killed save left in the saves folder is settled only by a command that opens a
# calendar folder (a copy still being written is simply removed): --help, --version and
# a usage error leave it alone, the full screen's and the helpers' commands do not.
SAVES="$E2E_STATE/kalviro/saves"
mkdir -p "$SAVES"
sh -c 'exit 0' & wait $!
plant_copy() { PLANTED="$SAVES/0123456789abcdef-$!.copy.tmp"; : > "$PLANTED"; }
for arguments in --help --version -V 'agenda --help' --bogus 'agendas'; do
    plant_copy
    run $arguments > /dev/null 2>&1 || true
    [ -e "$PLANTED" ] || fail "kalviro $arguments settled a save copy"
done
for arguments in 'agenda' 'export' 'import -'; do
    plant_copy
    run $arguments < /dev/null > /dev/null 2>&1 || true
    [ ! -e "$PLANTED" ] || fail "kalviro $arguments left the save copy of a killed save"
done
rm -rf "$SAVES"

# Unknown options and commands: the problem, the usage line, status 2.
check_usage() {  # expected first line, then the arguments
    local expected=$1 status=0; shift
    run "$@" > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
    [ "$status" = 2 ] || fail "$* gave status $status"
    [ "$(sed -n 1p "$E2E_STATE/err")" = "$expected" ] || fail "$* said $(cat "$E2E_STATE/err")"
    [ "$(sed -n 2p "$E2E_STATE/err")" = 'usage: kalviro [--dir DIR] [agenda|add|search|export|import|alarms|repeats|sync] [ARGS]  (kalviro --help for more)' ] ||
        fail "$* gave no usage line"
    [ ! -s "$E2E_STATE/out" ] || fail "$* printed to standard output"
}
check_usage 'kalviro: unknown option --bogus' --bogus
check_usage 'kalviro: no such command: agendas' agendas
check_usage 'kalviro: --dir needs a folder' --dir

# A folder that is not one: one line, status 2, nothing written anywhere.
touch "$E2E_DIR/a-file"
mkdir "$E2E_DIR/locked" && chmod 000 "$E2E_DIR/locked"
for folder in "$E2E_DIR/missing" "$E2E_DIR/a-file" "$E2E_DIR/locked"; do
    [ "$(id -u)" = 0 ] && [ "$folder" = "$E2E_DIR/locked" ] && continue  # root reads anything
    status=0
    run --dir "$folder" agenda > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
    expected="kalviro: $folder: not a readable folder"
    # A folder that is not there says so, with the command that makes it.
    [ "$folder" = "$E2E_DIR/missing" ] &&
        expected="kalviro: $folder: no such folder (make it with: mkdir -p $folder)"
    [ "$status" = 2 ] && [ "$(cat "$E2E_STATE/err")" = "$expected" ] ||
        fail "--dir $folder gave $status: $(cat "$E2E_STATE/err")"
    status=0
    (cd "$START" && KALVIRO_DIR="$folder" "$KALVIRO" export > /dev/null 2>&1) || status=$?
    [ "$status" = 2 ] || fail "KALVIRO_DIR=$folder gave $status"
done
chmod 700 "$E2E_DIR/locked"
[ -z "$(listing "$START")" ] || fail "a bad folder wrote $(listing "$START")"

# Commands read the folder named, whether by --dir, --dir= or KALVIRO_DIR; --dir wins.
python3 "$(dirname "$0")/calendar_fixture.py" month "$CALENDAR" 1990 3 '15=Elsewhere'
[ "$(run --dir "$CALENDAR" agenda)" = $'Thursday 15 March 1990\nElsewhere' ] || fail "agenda with --dir"
[ "$(run "--dir=$CALENDAR" agenda)" = $'Thursday 15 March 1990\nElsewhere' ] || fail "agenda with --dir="
out=$(cd "$START" && KALVIRO_DIR="$CALENDAR" LD_PRELOAD="$FAKETIME_LIB" FAKETIME='@1990-03-15 11:00:00' "$KALVIRO" agenda)
[ "$out" = $'Thursday 15 March 1990\nElsewhere' ] || fail "agenda with KALVIRO_DIR"
[ -z "$(cd "$CALENDAR" && KALVIRO_DIR="$START" "$KALVIRO" --dir "$START" agenda 1990-03-15)" ] ||
    fail "--dir does not win over KALVIRO_DIR"
[ "$(run --dir "$CALENDAR" export | grep -c 'SUMMARY:Elsewhere')" = 1 ] || fail "export with --dir"

# The full-screen calendar with --dir: a note and a page saved there, with the folder's
# own MODEL.APT for the new page, and nothing written in the folder it started in.
sed 's/A P P O I N T M E N T S/ELSEWHERE  PAGE FORM/' "$MODEL" > "$CALENDAR/MODEL.APT"
# The pane starts programs from a path alone, so a small script adds the option.
printf '#!/bin/sh\nexec "%s" --dir "%s"\n' "$KALVIRO" "$CALENDAR" > "$E2E_STATE/with-dir"
chmod +x "$E2E_STATE/with-dir"
E2E_ENV="TZ=UTC" e2e_start "$E2E_STATE/with-dir" '1990-03-15 11:00:00'
expect_row 10 '│          │          │          │          │Elsewhere │          │'
# The calendar folder is opened, never entered: the program stays where it started.
[ "$(readlink "/proc/$(program_pid)/cwd")" = "$E2E_DIR" ] ||
    fail "the full screen moved into $(readlink "/proc/$(program_pid)/cwd")"
keys Down
type_text 'Typed'
keys F3
settle
keys NPage
wait_for '^THURSDAY' 3
expect_screen_has 'ELSEWHERE  PAGE FORM'
type_text '1145ayDentist'
keys F3
wait_for '^MARCH 1990' 3
keys Escape
expect_exit 0
[ "$(listing "$E2E_DIR" | tr ' ' '\n' | grep -E '^(CAL|app)')" = '' ] || fail "the calendar wrote into its starting folder"
# The saves' lock file is the folder's own, and stays.
[ "$(listing "$CALENDAR")" = '.kalviro.lock CAL3.90 MODEL.APT app03-15.90 ' ] || fail "the calendar folder holds $(listing "$CALENDAR")"
[ "$(run --dir "$CALENDAR" agenda)" = $'Thursday 15 March 1990\nElsewhere\nTyped\n11:45 am  y  Dentist' ] ||
    fail "what the full screen saved reads $(run --dir "$CALENDAR" agenda)"

# The version the title screen shows is the one --version prints.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys F1
wait_for 'KALVIRO  v\. ' 3
shown=$(screen | grep -o 'KALVIRO  v\. [0-9.]*' | head -n 1)
[ "kalviro ${shown#KALVIRO  v. }" = "$(run --version)" ] || fail "the title shows '$shown'"
keys Escape
settle
keys Escape
settle
keys Escape
expect_exit 0

e2e_finish
