#!/usr/bin/env bash
# What a ringer that was off, asleep or started late rings: the lines of earlier days
# it missed, up to a week back, marked with their date, across a clock step of a
# suspend too; never a line typed after its time, nor one the calendar already rang on
# row 24, though one it saw waiting rings when its page was saved again after its
# time. At its start it names what it watches and refuses a program it cannot run;
# a folder of the list missing for a moment is not dropped; a page that is a link rings
# what its target gets; hundreds of folders ring; --ahead warns before the time; a wake
# with nothing new writes no check; in Berlin a line added in the repeated hour of the
# autumn change rings at its second pass.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/ringer_lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
mkdir -p "$E2E_STATE/kalviro"
CLOCK_FILE="$E2E_STATE/clock"  # the ringer's fake clock, which a test may step
ERR="$E2E_STATE/ring-err"  # what the ringers said on standard error, also on screen
OUT="$E2E_STATE/ring-out"  # and on standard output

# Starts `kalviro alarms ARGS` in the pane, its clock read from $CLOCK_FILE, running from
# the time written there. The files' times are the kernel's (NO_FAKE_STAT), as touch sets
# them.
run_stepped_ringer() {
    tm has-session -t e2e 2>/dev/null || e2e_shell
    : > "$ERR"
    : > "$OUT"
    cat > "$E2E_STATE/ring" <<RUN
trap : INT QUIT
( exec env LD_PRELOAD='$FAKETIME_LIB' FAKETIME_TIMESTAMP_FILE='$CLOCK_FILE' FAKETIME_NO_CACHE=1 NO_FAKE_STAT=1 ${E2E_ENV:-} ${RING_ENV:-} '$KALVIRO' alarms $* 2> >(tee -a '$ERR' >&2) > >(tee -a '$OUT') )
echo "status=\$?"
RUN
    run_in_shell "clear; bash '$E2E_STATE/ring'"
}
stop_ringer() {
    kill -TERM "$(program_pid)"
    wait_for '^status=0$' 5
}
last_check() { env -u TZ date -d "$1" +%s > "$CHECKED"; }
# Writes the folder list as written at the local time $1, naming the other arguments,
# the user's alone as the program keeps it (or it is not read).
write_folders() {
    local at
    at=$(date -d "$1" +%s)
    shift
    { echo "written $at"; for folder in "$@"; do echo "$at $folder"; done; } > "$FOLDERS.new"
    chmod 600 "$FOLDERS.new"
    mv "$FOLDERS.new" "$FOLDERS"
}
rings_of() { screen | grep -E "^$1 " || true; }

# ---- Off from the 14th at 10:00 to the 15th at 11:00: both days' missed lines ring --
write_page app03-14.126 " 9:30 am${BAR}y${BAR}Before the last check" "10:30 am${BAR}y${BAR}Coffee on the 14th"
touch -d '2026-03-14 09:00:00' "$E2E_DIR/app03-14.126"
write_page "$TODAY_PAGE" "10:45 am${BAR}y${BAR}Standup on the 15th" "11:30 am${BAR}y${BAR}Later on"
last_check '2026-03-14 10:00:00'
echo '@2026-03-15 11:00:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_for '^2026-03-15 10:45 am  Standup on the 15th \(missed\)$' 5
# One line on standard error at the start names the folder it watches.
expect_screen_has "^kalviro alarms: watching 1 folder: "
[ "$(cat "$ERR")" = "kalviro alarms: watching 1 folder: $E2E_DIR" ] || fail "it said: $(cat "$ERR")"
[ "$(rings_of 2026-03-1.)" = "2026-03-14 10:30 am  Coffee on the 14th (missed)
2026-03-15 10:45 am  Standup on the 15th (missed)" ] || fail "the late rings were: $(rings_of 2026-03-1.)"
stop_ringer

# ---- A suspend from 23:00 to 09:00 the next day: the 11:30 pm line rings ----------
write_page app03-16.126 "11:30 pm${BAR}y${BAR}Night train"
write_page app03-17.126 " 8:00 am${BAR}y${BAR}Breakfast"
touch -d '2026-03-16 12:00:00' "$E2E_DIR/app03-16.126" "$E2E_DIR/app03-17.126"
echo '@2026-03-16 23:00:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 5 '[ "$(cat "$CHECKED")" -ge "$(env -u TZ date -d "2026-03-16 23:00:00" +%s)" ]'
echo '@2026-03-17 09:00:00' > "$CLOCK_FILE"
# The resume wakes it (a clock set wakes the timer; a file made in the folder here).
touch "$E2E_DIR/resumed"
wait_for '^2026-03-17  8:00 am  Breakfast \(missed\)$' 70
[ "$(rings_of 2026-03-1[67])" = "2026-03-16 11:30 pm  Night train (missed)
2026-03-17  8:00 am  Breakfast (missed)" ] || fail "after the suspend: $(rings_of 2026-03-1[67])"
stop_ringer

# ---- A line typed after its time, while no ringer ran, never rings ---------------
# Folder B's page waited since 9:00; the test folder's was saved at 10:45, its 10:30
# line typed then.
mkdir -p "$E2E_DIR/B"
write_folders '2026-03-18 09:00' "$E2E_DIR" "$E2E_DIR/B"
write_page app03-18.126 "10:30 am${BAR}y${BAR}Typed at 10:45"
touch -d '2026-03-18 10:45:00' "$E2E_DIR/app03-18.126"
write_page B/app03-18.126 "10:30 am${BAR}y${BAR}Waiting since nine"
touch -d '2026-03-18 09:00:00' "$E2E_DIR/B/app03-18.126"
last_check '2026-03-18 10:00:00'
echo '@2026-03-18 11:00:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_for '^2026-03-18 10:30 am  Waiting since nine \(missed\)$' 5
[ "$(cat "$ERR")" = "kalviro alarms: watching 2 folders: $E2E_DIR, $E2E_DIR/B" ] ||
    fail "it said: $(cat "$ERR")"
settle
[ "$(rings_of 2026-03-18)" = "2026-03-18 10:30 am  Waiting since nine (missed)" ] ||
    fail "typed after its time: $(rings_of 2026-03-18)"
stop_ringer

# ---- What the calendar rang on row 24 does not ring again as missed --------------
e2e_start "$KALVIRO" '2026-03-19 11:44:54'
keys NPage
wait_for '^THURSDAY  3-19-26' 3
type_text '1145ayDentist'
keys F3
wait_for '^MARCH 2026' 3
wait_for '^11:45 am  Dentist' 12
keys x Escape
expect_exit 0
touch -d '2026-03-19 11:00:00' "$E2E_DIR/app03-19.126"
last_check '2026-03-19 11:40:00'
echo '@2026-03-19 11:50:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 5 '[ "$(cat "$CHECKED")" -ge "$(env -u TZ date -d "2026-03-19 11:50:00" +%s)" ]'
settle
[ -z "$(rings_of 2026-03-19)" ] || fail "rang again after the calendar: $(rings_of 2026-03-19)"
stop_ringer

# ---- A folder of the list missing at the start stays in it, and is watched when back --
mv "$E2E_DIR/B" "$E2E_DIR/B.away"
echo '@2026-03-19 12:00:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 5 '[ "$(head -n 1 "$ERR")" = "kalviro alarms: watching 1 folder: $E2E_DIR; not there now: $E2E_DIR/B" ]'
grep -q " $E2E_DIR/B\$" "$FOLDERS" || fail "the start dropped B: $(cat "$FOLDERS")"
mv "$E2E_DIR/B.away" "$E2E_DIR/B"
touch "$E2E_DIR/back"
wait_true 70 'grep -qx "kalviro alarms: now watching $E2E_DIR/B" "$ERR"'
# A folder that leaves the list (a full one gives up the folder used longest ago) is said.
write_folders '2026-03-19 12:00' "$E2E_DIR"
wait_true 5 'grep -qx "kalviro alarms: no longer watching $E2E_DIR/B: it left the folder list" "$ERR"'
stop_ringer
write_folders '2026-03-19 12:00' "$E2E_DIR" "$E2E_DIR/B"

# ---- A page that is a link: what its target gets rings ------------------------------
mkdir -p "$E2E_DIR/shared"
write_page shared/page "11:00 am${BAR}y${BAR}Nothing yet"
ln -s ../shared/page "$E2E_DIR/B/app03-20.126"
write_page shared/linked "11:00 am${BAR}y${BAR}Nothing yet"
ln "$E2E_DIR/shared/linked" "$E2E_DIR/app03-20.126"
echo '@2026-03-20 11:44:50' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 5 '[ "$(cat "$CHECKED")" -ge "$(env -u TZ date -d "2026-03-20 11:44:50" +%s)" ]'
# The symbolic link's target is replaced whole; the hard link's other name is written
# in place.
printf '%-78s\r\n' '' '' '' '' "11:45 am${BAR}y${BAR}Through the symbolic link" > "$E2E_DIR/shared/page.new"
mv "$E2E_DIR/shared/page.new" "$E2E_DIR/shared/page"
printf '%-78s\r\n' '' '' '' '' "11:45 am${BAR}y${BAR}Through the other name" > "$E2E_DIR/shared/linked"
wait_for '^2026-03-20 11:45 am  Through the other name$' 20
wait_for '^2026-03-20 11:45 am  Through the symbolic link$' 3
stop_ringer

# ---- Hundreds of folders in the list: each one's line rings --------------------
folders=("$E2E_DIR")
for n in $(seq 1 300); do
    mkdir -p "$E2E_DIR/many/$n"
    write_page "many/$n/app03-23.126" "11:45 am${BAR}y${BAR}From folder $n"
    folders+=("$E2E_DIR/many/$n")
done
write_folders '2026-03-23 09:00' "${folders[@]}"
echo '@2026-03-23 11:44:55' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 20 '[ "$(grep -c "^2026-03-23 11:45 am  From folder " "$OUT")" = 300 ]'
grep -q "^2026-03-23 11:45 am  From folder 300$" "$OUT" || fail "folder 300 did not ring"
grep -q "^kalviro alarms: watching 301 folders: $E2E_DIR, $E2E_DIR/many/1, " "$ERR" ||
    fail "it said: $(cut -c1-200 "$ERR")"
# The ringer's own start noted its folder without pushing one out.
[ "$(grep -c " $E2E_DIR/many/" "$FOLDERS")" = 300 ] || fail "the list keeps $(wc -l < "$FOLDERS") lines"
stop_ringer
write_folders '2026-03-23 12:00' "$E2E_DIR" "$E2E_DIR/B"

# ---- --ahead: a warning before the time; what it cannot take is refused -----------
run_stepped_ringer --ahead soon
wait_for '^status=2$' 5
[ "$(cat "$ERR")" = "usage: kalviro alarms [--exec PROGRAM] [--ahead MINUTES]" ] ||
    fail "--ahead soon: $(cat "$ERR")"
run_stepped_ringer --exec /nonexistent
wait_for '^status=2$' 5
[ "$(cat "$ERR")" = "kalviro alarms: cannot run /nonexistent: No such file or directory" ] ||
    fail "a missing program: $(cat "$ERR")"
write_page app03-21.126 "11:45 am${BAR}Y${BAR}Dentist"
echo '@2026-03-21 11:29:55' > "$CLOCK_FILE"
run_stepped_ringer --ahead 15
wait_for '^2026-03-21 11:45 am  Dentist \(in 15 minutes\)' 15
grep -q "^2026-03-21 11:45 [0-9a-f]* ahead|11:45 am" "$E2E_STATE/kalviro/rung" ||
    fail "the warning is not in the record: $(cat "$E2E_STATE/kalviro/rung")"
stop_ringer

# ---- A line the ringer saw waiting rings late though its page was saved after it ---
write_page app03-22.126 "10:30 am${BAR}y${BAR}Waiting since nine"
touch -d '2026-03-22 09:00:00' "$E2E_DIR/app03-22.126"
echo '@2026-03-22 09:59:50' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 5 'grep -q "Waiting since nine" "$E2E_STATE/kalviro/waiting" 2>/dev/null'
stop_ringer
# With no ringer, at 10:45 the page is saved again with a line of 10:40 typed then.
write_page app03-22.126 "10:30 am${BAR}y${BAR}Waiting since nine" "10:40 am${BAR}y${BAR}Typed at 10:45"
touch -d '2026-03-22 10:45:00' "$E2E_DIR/app03-22.126"
echo '@2026-03-22 11:00:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_for '^2026-03-22 10:30 am  Waiting since nine \(missed\)$' 5
settle
[ "$(rings_of 2026-03-22)" = "2026-03-22 10:30 am  Waiting since nine (missed)" ] ||
    fail "after a save while off: $(rings_of 2026-03-22)"
stop_ringer

# ---- Idle, the last check is written only when something changed ------------------
# At the start, when what waits changes, when a line rings, else once an hour: a wake
# that finds nothing new writes nothing, so an idle ringer syncs no file a minute.
mkdir -p "$E2E_DIR/C"
write_page app03-23.126 "11:45 am${BAR}y${BAR}Lunch on the 23rd"
write_folders '2026-03-23 09:00' "$E2E_DIR"
echo '@2026-03-23 10:00:00' > "$CLOCK_FILE"
run_stepped_ringer
wait_true 5 '[ "$(cat "$CHECKED" 2>/dev/null)" -ge "$(env -u TZ date -d "2026-03-23 10:00:00" +%s)" ]'
first_check=$(cat "$CHECKED")
# Ten minutes on, a wake that changes nothing of today's lines: a folder joins the list.
echo '@2026-03-23 10:10:00' > "$CLOCK_FILE"
write_folders '2026-03-23 10:10' "$E2E_DIR" "$E2E_DIR/C"
wait_true 10 'grep -qx "kalviro alarms: now watching $E2E_DIR/C" "$ERR"'
[ "$(cat "$CHECKED")" = "$first_check" ] || fail "a wake with nothing new wrote its check"
# A line added for later changes what waits: written at once.
echo '@2026-03-23 10:20:00' > "$CLOCK_FILE"
# Renamed into place whole, its time set first, as a save leaves it.
write_page app03-23.new "11:45 am${BAR}y${BAR}Lunch on the 23rd" "11:50 am${BAR}y${BAR}Added at 10:20"
mv "$E2E_DIR/app03-23.new" "$E2E_DIR/app03-23.126"
wait_true 10 '[ "$(cat "$CHECKED")" -gt "$(env -u TZ date -d "2026-03-23 10:15:00" +%s)" ]'
grep -q 'Added at 10:20' "$E2E_STATE/kalviro/waiting" || fail "what waits was not written"
# An hour after the last write, any wake writes it again.
echo '@2026-03-23 11:21:00' > "$CLOCK_FILE"
touch "$E2E_DIR/poke"
wait_true 10 '[ "$(cat "$CHECKED")" -gt "$(env -u TZ date -d "2026-03-23 11:00:00" +%s)" ]'
stop_ringer

# ---- Berlin, the autumn change: a line saved in the repeated hour rings ------------
# 02:00-02:59 pass twice on 25 October; at 02:35:50 of the second pass (01:35:50 UTC)
# the page gets a line of 02:36, whose first pass is an hour gone.
# The clock is set as an offset from now: a local time of that hour names either pass,
# and faketime's own reading of "@<seconds>" hangs a sanitizer build at its start.
rm -f "$CHECKED"
echo "-$(($(date +%s) - $(date -u -d '2026-10-25 01:35:50' +%s)))" > "$CLOCK_FILE"
RING_ENV="TZ=Europe/Berlin" run_stepped_ringer
wait_true 5 '[ -s "$CHECKED" ]'
printf '%-78s\r\n' '' '' '' '' " 2:36 am${BAR}y${BAR}Night train" > "$E2E_DIR/app10-25.new"
mv "$E2E_DIR/app10-25.new" "$E2E_DIR/app10-25.126"
wait_for '^2026-10-25  2:36 am  Night train$' 20
stop_ringer
e2e_finish
