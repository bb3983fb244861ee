#!/usr/bin/env bash
# What rings comes from the pages of every calendar folder in use: a flagged line for
# tomorrow typed today in folder A and another in folder B both ring on their day,
# each once, from a ringer started then in neither folder, though no save of their
# day ever armed the setting; a line typed after its time does not ring, and a page
# saved while the ringer runs rings at its time.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/ringer_lib.sh"
KALVIRO=$1
mkdir -p "$E2E_DIR/A" "$E2E_DIR/B" "$E2E_DIR/elsewhere"

# ---- Today, 15 March: each folder's full screen types a line for the 16th ------
for folder in A B; do
    E2E_PREFIX="cd '$E2E_DIR/$folder';" e2e_start "$KALVIRO" '2026-03-15 10:00:00'
    keys Tab NPage
    wait_for '^MONDAY  3-16-26' 3
    type_text "1145ayDentist from $folder"
    keys F3
    wait_for '^MARCH 2026' 3
    keys Escape
    expect_exit 0
    tm kill-server
done
[ -e "$E2E_DIR/A/app03-16.126" ] && [ -e "$E2E_DIR/B/app03-16.126" ] || fail "the pages were not saved"
# Both folders are in the list, the list the user's alone; no setting was armed.
grep -q " $E2E_DIR/A\$" "$FOLDERS" && grep -q " $E2E_DIR/B\$" "$FOLDERS" ||
    fail "the folder list holds: $(cat "$FOLDERS")"
[ "$(stat -c %a "$FOLDERS")" = 600 ] || fail "the folder list is $(stat -c %a "$FOLDERS")"
[ ! -e "$ALARM" ] || fail "a page of tomorrow armed the setting: $(cat "$ALARM")"

# ---- Tomorrow: a ringer started elsewhere rings both at 11:45, each once ---------
# B's page also gets a line of 11:40 written after its time, for the record.
tomorrow_lines() { screen | grep -E '^2026-03-16 ' || true; }
tm has-session -t e2e 2>/dev/null || e2e_shell
cat > "$E2E_STATE/ring" <<RUN
trap : INT QUIT
( cd '$E2E_DIR/elsewhere' && exec env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@2026-03-16 11:44:50' ${E2E_ENV:-} '$KALVIRO' alarms )
echo "status=\$?"
RUN
run_in_shell "clear; bash '$E2E_STATE/ring'"
wait_true 5 '[ -s "$CHECKED" ]'
# While it waits: B's page gets a line of 11:40, typed after its time for the
# record; A's page is saved again with a second line of 11:45 before its time.
sed -i "s/^.*Dentist from B.*\$/&\n11:40 am${BAR}y${BAR}Noted afterwards/" "$E2E_DIR/B/app03-16.126"
printf '%-78s\r\n' '' '' '' '' "11:45 am${BAR}y${BAR}Dentist from A" "11:45 am${BAR}y${BAR}Also in A" \
    > "$E2E_DIR/A/app03-16.new"
mv "$E2E_DIR/A/app03-16.new" "$E2E_DIR/A/app03-16.126"
wait_for '^2026-03-16 11:45 am  Dentist from B$' 20
settle
# In time order, then by folder in the order they were first used, then page order.
[ "$(tomorrow_lines)" = "2026-03-16 11:45 am  Dentist from A
2026-03-16 11:45 am  Also in A
2026-03-16 11:45 am  Dentist from B" ] || fail "the rings were: $(tomorrow_lines)"
# The ringer's own folder is one in use too.
grep -q " $E2E_DIR/elsewhere\$" "$FOLDERS" || fail "the folder list holds: $(cat "$FOLDERS")"
kill -TERM "$(program_pid)"
wait_for '^status=0$' 5

# ---- Started again with its last check at 11:00: nothing rings twice ---------------
env -u TZ date -d '2026-03-16 11:00:00' +%s > "$CHECKED"
sed -i "s/11:44:50/11:50:00/" "$E2E_STATE/ring"
run_in_shell "clear; bash '$E2E_STATE/ring'"
wait_true 5 '[ "$(cat "$CHECKED")" -gt "$(env -u TZ date -d "2026-03-16 11:49:00" +%s)" ]'
settle
[ -z "$(tomorrow_lines)" ] || fail "rang again: $(tomorrow_lines)"
kill -TERM "$(program_pid)"
wait_for '^status=0$' 5
e2e_finish
