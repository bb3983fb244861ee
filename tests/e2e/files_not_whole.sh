#!/usr/bin/env bash
# Files that hold more than their layout, or less, or are no files at all: the screen
# says so on row 24 when it opens them, F3 asks before it replaces one, and the
# agenda names each with its reason. A damaged MODEL.APT gives way to the built-in one.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
MODEL="$(dirname "$0")/../../MODEL.APT"

unread='Unable to read file'
question='File was not read whole. Overwrite? (y,n)'

# Leaves the program, answering a question about unsaved notes if one comes.
leave() {
    keys Escape
    wait_for '^status=|Continue\?|Exit\?' 3
    if screen_matches 'Continue\?|Exit\?'; then keys y; fi
    expect_exit 0
}

# Leaves a day page for the month, answering its question if one comes, then the program.
leave_page() {
    keys Escape
    wait_for '^[A-Z]+ 1990     F1 Help|Exit\?' 3
    if screen_matches 'Exit\?'; then keys y; fi
    wait_for '^[A-Z]+ 1990     F1 Help' 3
    leave
}

# A month file as the program writes it.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
type_text 'Dentist'
keys F3
settle
leave
expect_file_size CAL3.90 1896
cp "$E2E_DIR/CAL3.90" "$E2E_DIR/laid-out"

widen() { python3 -c "import sys; b=open(sys.argv[1],'rb').read(); open(sys.argv[1],'wb').write(b[:77]+b'xyz'+b[77:])" "$1"; }

for damage in 'one more line' 'a line widened' 'a character after the end' '20 MB appended' \
    'cut short'; do
    cp "$E2E_DIR/laid-out" "$E2E_DIR/CAL3.90"
    case $damage in
        'one more line') printf 'Kept note\r\n' >> "$E2E_DIR/CAL3.90" ;;
        'a line widened') widen "$E2E_DIR/CAL3.90" ;;
        'a character after the end') printf 'x' >> "$E2E_DIR/CAL3.90" ;;
        '20 MB appended') head -c 20000000 /dev/zero | tr '\0' 'z' >> "$E2E_DIR/CAL3.90" ;;
        'cut short') truncate -s 1000 "$E2E_DIR/CAL3.90" ;;
    esac
    cp "$E2E_DIR/CAL3.90" "$E2E_DIR/damaged"
    echo "month file: $damage"
    e2e_start "$KALVIRO" '1990-03-15 11:00:00'
    wait_for "^$unread" 3 || fail "$damage: no notice"
    keys Down
    type_text 'typed'
    keys F3
    wait_for "$(printf '%s' "$question" | sed 's/[?()]/\\&/g')" 3
    keys n
    settle
    cmp -s "$E2E_DIR/CAL3.90" "$E2E_DIR/damaged" || fail "$damage: n changed the file"
    keys F3
    wait_for 'Overwrite\?' 3
    keys y
    wait_for_file_size CAL3.90 1896 3
    leave
done

# A page with a line widened past its 78 columns: the page says it, F3 asks.
python3 - "$E2E_DIR/app03-15.90" "$MODEL" <<'PY'
import sys
lines = open(sys.argv[2], 'rb').read().split(b'\r\n')
lines[4] = b'11:45 am\xb3 \xb3Dentist'.ljust(78) + b'and more'
open(sys.argv[1], 'wb').write(b'\r\n'.join(lines))
PY
cp "$E2E_DIR/app03-15.90" "$E2E_DIR/page-before"
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys NPage
wait_for '^THURSDAY  3-15-90' 3
wait_for "^$unread" 3
keys F3
wait_for 'Overwrite\?' 3
keys n
settle
cmp -s "$E2E_DIR/app03-15.90" "$E2E_DIR/page-before" || fail "n changed the page file"
leave_page

# An empty MODEL.APT: the new page has the fixed columns all the same, and says why.
: > "$E2E_DIR/MODEL.APT"
e2e_start "$KALVIRO" '1990-03-16 11:00:00'
keys NPage
wait_for '^FRIDAY  3-16-90' 3
wait_for '^MODEL.APT is damaged: using the built-in model' 3
type_text '0900ayDentist'
keys F3
wait_for '^MARCH 1990' 3
leave
iconv -f cp437 -t utf-8 "$E2E_DIR/app03-16.90" | sed -n 5p | grep -q '^09:00 am│y│Dentist' ||
    fail "the new page's line is '$(iconv -f cp437 -t utf-8 "$E2E_DIR/app03-16.90" | sed -n 5p)'"

# No files at the names: a pipe (never waited on), a link that leads nowhere, a loop of
# links, a folder, a link to /dev/null. The screen says it; the agenda names each.
rm -f "$E2E_DIR/MODEL.APT" "$E2E_DIR/CAL3.90"
mkfifo "$E2E_DIR/app03-20.90"
ln -s nowhere "$E2E_DIR/app03-21.90"
ln -s app03-22.90 "$E2E_DIR/app03-22.90"
mkdir "$E2E_DIR/app03-23.90"
ln -s /dev/null "$E2E_DIR/app03-24.90"
mkfifo "$E2E_DIR/CAL4.90"
for day in 20 21 22 23 24; do
    e2e_start "$KALVIRO" "1990-03-$day 11:00:00"
    keys NPage
    wait_for "3-$day-90 +F1 Help" 3
    wait_for "^$unread" 3
    leave_page
done
e2e_start "$KALVIRO" '1990-04-02 11:00:00'
wait_for '^APRIL 1990' 3
wait_for "^$unread" 3
leave

status=0
report=$(cd "$E2E_DIR" && timeout 10 env LD_PRELOAD="$FAKETIME_LIB" FAKETIME='@1990-03-20 11:00:00' \
    XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" agenda 1990-03-20 --days 14 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] || fail "agenda exited $status"
for expected in 'app03-20.90: a pipe (FIFO), not a file' 'app03-21.90: a link that leads nowhere' \
    'app03-22.90: a loop of links' 'app03-23.90: a folder, not a file' \
    'app03-24.90: a device, not a file' 'CAL4.90: a pipe (FIFO), not a file'; do
    grep -qF "cannot read $expected" <<<"$report" || fail "agenda did not say '$expected':
$report"
done
# Export reads the days the same way and names them the same way.
status=0
report=$(cd "$E2E_DIR" && timeout 10 env LD_PRELOAD="$FAKETIME_LIB" FAKETIME='@1990-03-20 11:00:00' \
    XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" export 1990-03-20 1990-04-02 2>&1 >/dev/null) || status=$?
[ "$status" = 1 ] || fail "export exited $status"
grep -qF 'cannot read app03-22.90: a loop of links' <<<"$report" || fail "export said: $report"
grep -qF 'cannot read CAL4.90: a pipe (FIFO), not a file' <<<"$report" || fail "export said: $report"
e2e_finish
