#!/usr/bin/env bash
# Two copies of the program in one folder saving the same month, each its own day: both
# start, every save of each lands, and every save is whole, so a read of the month file
# never sees a short, mixed or damaged month.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
month=$E2E_DIR/CAL3.90
a_text=AAAAAAAAAA
b_text=BBBBBBBBBB
pane_shows() { tm capture-pane -p -t "$1" | grep -Eq -- "$2"; }
other_row_is() { [ "$(tm capture-pane -p -t other | sed -n "$(($1 + 1))p" | sed 's/ *$//')" = "$2" ]; }

# A month saved with nothing typed: every byte of every later save outside the two
# copies' note places must stay as it is here.
e2e_start "$KALVIRO" '1990-03-15 11:00:00'
keys F3
wait_for_file_size CAL3.90 1896 5
cp "$month" "$E2E_STATE/blank-month"

# The second copy in a pane of its own; it reports its exit status like the first.
cat > "$E2E_STATE/run-other" <<RUN
( exec env -i PATH=/usr/bin:/bin HOME='$E2E_DIR' TERM=tmux-256color LANG=C.UTF-8 \
    XDG_STATE_HOME='$E2E_STATE' LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@1990-03-15 11:00:00' '$KALVIRO' )
echo "status=\$?"
sleep 600
RUN
tm new-session -d -s other -x 80 -y 25 "cd '$E2E_DIR' && bash '$E2E_STATE/run-other'"
tm set-option -t other escape-time 0 >/dev/null
wait_until 5 "the second copy shows its month" pane_shows other 'F1 Help'

# The first copy notes the 15th (where it starts, today), the second the 16th.
type_text "$a_text"
wait_for_row 10 "│          │          │          │          │$a_text│          │" 3
tm send-keys -t other Tab
tm send-keys -t other -l "$b_text"
wait_until 3 "the second copy shows its note on the 16th" \
    other_row_is 10 "│          │          │          │          │          │$b_text│"

# Reads the month file as fast as it can while the copies save, until told to stop, and
# checks every read against the blank month: the 15th's first note line (file line 9,
# characters 44-54: B3h and ten note places) blank or the first copy's text, the 16th's
# (characters 55-65) blank or the second copy's, and nothing else changed.
python3 - "$month" "$E2E_STATE/blank-month" "$E2E_STATE/stop-reading" "$E2E_STATE/checked" \
    "$a_text" "$b_text" <<'PY' &
import os, sys, time
path, blank_path, stop, report, a_text, b_text = sys.argv[1:]
blank = open(blank_path, "rb").read()
fifteenth = (9 * 79 + 44, 9 * 79 + 55)
sixteenth = (9 * 79 + 55, 9 * 79 + 66)
part = lambda data, place: data[place[0]:place[1]]
allowed = {
    fifteenth: (part(blank, fifteenth), b"\xb3" + a_text.encode()),
    sixteenth: (part(blank, sixteenth), b"\xb3" + b_text.encode()),
}
reads, bad, saw_a, saw_b = 0, [], 0, 0
deadline = time.time() + 90
while not os.path.exists(stop) and time.time() < deadline:
    try:
        with open(path, "rb") as month:
            data = month.read()
    except FileNotFoundError:
        bad.append("no file")
        continue
    reads += 1
    whole = len(data) == len(blank) and all(part(data, p) in ok for p, ok in allowed.items())
    if whole:
        rest = bytearray(data)
        for p in allowed:
            rest[p[0]:p[1]] = part(blank, p)
        whole = bytes(rest) == blank
    if not whole:
        bad.append((len(data), part(data, fifteenth), part(data, sixteenth)))
        continue
    saw_a += part(data, fifteenth) == allowed[fifteenth][1]
    saw_b += part(data, sixteenth) == allowed[sixteenth][1]
open(report, "w").write(f"reads={reads} bad={len(bad)} saw_a={saw_a} saw_b={saw_b} {bad[:3]}\n")
PY
reader=$!

# The inode of the month file: each whole save renames a new file into place, so a
# changed inode is a save that has landed.
month_inode() { stat -c %i "$month" 2>/dev/null || echo none; }
month_replaced() { [ "$(month_inode)" != "$1" ]; }
note_is() {  # note_is OFFSET TEXT: the month file holds B3h and TEXT at the offset
    cmp -s <(tail -c +$(($1 + 1)) "$month" | head -c 11) <(printf '\263%s' "$2")
}
saved_by() {  # saved_by INODE OFFSET TEXT
    month_replaced "$1" && note_is "$2" "$3"
}

# After a save a copy reads the month file back. The help screens come up only once it
# has, so going through them proves the copy has taken every key sent before.
through_help() {
    local pane=$1
    tm send-keys -t "$pane" F1
    wait_until 3 "$pane shows the title" pane_shows "$pane" 'KALVIRO  v. 1.00'
    tm send-keys -t "$pane" x
    wait_until 3 "$pane shows the key help" pane_shows "$pane" 'Key Help'
    tm send-keys -t "$pane" x
    wait_until 3 "$pane shows the month again" pane_shows "$pane" '^MARCH 1990'
}

# Each copy in turn, so that every save is seen to land with its copy's note, and each
# copy has read its own save back before the other saves.
for round in $(seq 1 15); do
    before=$(month_inode)
    keys F3
    wait_until 5 "round $round: the first copy's save landed" \
        saved_by "$before" $((9 * 79 + 44)) "$a_text"
    through_help e2e
    before=$(month_inode)
    tm send-keys -t other F3
    wait_until 5 "round $round: the second copy's save landed" \
        saved_by "$before" $((9 * 79 + 55)) "$b_text"
    through_help other
done

# Both at once, without waiting, so that the saves overlap. Which copy's note a copy
# reads back after its save then depends on the order the saves land in, so only the
# wholeness of every read is checked from here on.
for _ in $(seq 1 15); do
    keys F3
    tm send-keys -t other F3
done
through_help e2e
through_help other
expect_screen_lacks 'Unable to write'
! pane_shows other 'Unable to write' || fail "a save of the second copy failed"

touch "$E2E_STATE/stop-reading"
wait "$reader"
cat "$E2E_STATE/checked"
grep -q ' bad=0 ' "$E2E_STATE/checked" || fail "a read found a missing, mixed or partial month: $(cat "$E2E_STATE/checked")"
grep -Eq '^reads=[1-9]' "$E2E_STATE/checked" || fail "the reader never read the file"
grep -Eq ' saw_a=[1-9]' "$E2E_STATE/checked" || fail "the reader never saw the first copy's note"
grep -Eq ' saw_b=[1-9]' "$E2E_STATE/checked" || fail "the reader never saw the second copy's note"

# Both copies end normally: their notes are saved, so Esc leaves at once.
keys Escape
expect_exit 0
tm send-keys -t other Escape
wait_until 5 "the second copy ended with status 0" pane_shows other '^status=0$'
e2e_finish
