#!/usr/bin/env bash
# A minute of random keys into the sanitizer build: every key of the key table, random
# text, random bytes and broken escape sequences, with saves along the way. No crash, no
# sanitizer report, every file written has its format's exact size, and the terminal is
# usable afterwards.
#
# The keys come from a generator seeded by KALVIRO_SOAK_SEED (0-2147483647; from the
# clock unless set), printed first, so that a failing run can be sent again: the same
# seed sends the same keys in the same order, as many as fit into SOAK_SECONDS.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
SECONDS_TO_RUN=${SOAK_SECONDS:-60}
seed=${KALVIRO_SOAK_SEED:-$(($(date +%s%N) % 2147483648))}
[[ $seed =~ ^[0-9]+$ ]] && [ "$seed" -lt 2147483648 ] ||
    { echo "KALVIRO_SOAK_SEED must be a number from 0 to 2147483647, not '$seed'" >&2; exit 2; }
echo "soak seed: $seed (to send these keys again: KALVIRO_SOAK_SEED=$seed)"
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
log="$E2E_DIR/sanitizer"
E2E_ENV="ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:log_path=$log UBSAN_OPTIONS=halt_on_error=1:log_path=$log"

named_keys=(F1 F3 F2 F5 F10 Up Down Left Right BTab NPage PPage C-Right C-Left Tab Enter BSpace
            Home End IC DC Escape y n Y N F3 F3 NPage)
broken_sequences=("1b 5b" "1b 5b 31 3b" "1b 4f" "1b 5b 32 30 30 7e" "1b 5b 3c 30 3b 31" "1b 1b 5b"
                  "1b 5b 39 39 39 39 39 39 39 39 39 41" "c3" "e2 94" "ff fe")

# A linear congruential generator modulo 2^31, of which only the upper 15 bits are
# used (the lower ones repeat with short periods). Bash's own RANDOM will not do: each
# subshell seeds it afresh. The functions set variables instead of printing, so that no
# draw happens in a subshell whose state would be lost.
random_state=$seed
draw() {  # draw N: random is set to a number from 0 to N - 1
    random_state=$(((random_state * 1103515245 + 12345) % 2147483648))
    random=$(((random_state >> 16) % $1))
}

# random_bytes: 1-6 random bytes as hex words.
random_bytes() {
    local count byte
    draw 6
    count=$((random + 1))
    bytes=()
    while [ ${#bytes[@]} -lt $count ]; do
        draw 256
        byte=$random
        # Not the bytes the terminal itself turns into signals or flow control.
        case $byte in 3|17|19|26|28) continue ;; esac
        bytes+=("$(printf '%02x' $byte)")
    done
}

# random_text: 1-4 characters typed as text.
text_characters='abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 :;.,!?'
random_text() {
    local count
    draw 4
    count=$((random + 1))
    text=
    while [ ${#text} -lt $count ]; do
        draw ${#text_characters}
        text+=${text_characters:random:1}
    done
}

# The pane runs the program again and again, with no shell in between that random keys
# could reach; Esc then y ends a run now and then, and each run's status is kept.
cat > "$E2E_STATE/loop" <<LOOP
trap : INT QUIT
stty -g > '$E2E_STATE/stty-before'
until [ -e '$E2E_STATE/stop' ]; do
    ( exec env LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@1990-03-15 11:00:00' $E2E_ENV '$KALVIRO' )
    echo \$? >> '$E2E_STATE/statuses'
done
stty -g > '$E2E_STATE/stty-after'
touch '$E2E_STATE/done'
sleep 600
LOOP
tm -f /dev/null new-session -d -s e2e -x 80 -y 25 \
    "cd '$E2E_DIR' && env -i PATH=/usr/bin:/bin HOME='$E2E_DIR' TERM=tmux-256color LANG=C.UTF-8 \
     XDG_STATE_HOME='$E2E_STATE' bash '$E2E_STATE/loop'"
tm set-option -t e2e escape-time 0 >/dev/null
wait_for 'F1 Help' 5

# Every key group sent goes to sent-keys too, kept with the folder when the test fails.
deadline=$((SECONDS + SECONDS_TO_RUN))
sent=0
while [ $SECONDS -lt $deadline ]; do
    draw 4
    case $random in
        0|1) draw ${#named_keys[@]}
             keys "${named_keys[random]}"
             echo "key ${named_keys[random]}" ;;
        2) random_text
           type_text "$text"
           echo "text '$text'" ;;
        3) draw 2
           if ((random)); then random_bytes
           else draw ${#broken_sequences[@]}; read -ra bytes <<< "${broken_sequences[random]}"; fi
           tm send-keys -t e2e -H "${bytes[@]}"
           echo "bytes ${bytes[*]}" ;;
    esac >> "$E2E_STATE/sent-keys"
    sent=$((sent + 1))
done
# Leave whatever screen it is on: answer any question with y, back out of a page.
touch "$E2E_STATE/stop"
ended() { [ -e "$E2E_STATE/done" ]; }
leave_deadline=$(deadline_after 10)
until ended; do
    [ "$(date +%s%N)" -lt "$leave_deadline" ] || fail "the program did not end on Esc and y within 10s"
    keys Escape
    poll_until "$(deadline_after 0.2)" ended && break
    keys y
    poll_until "$(deadline_after 0.2)" ended && break
done
runs=$(wc -l < "$E2E_STATE/statuses")
echo "sent $sent key groups over $runs runs (seed $seed)"
[ -z "$(grep -vx 0 "$E2E_STATE/statuses")" ] || fail "a run ended with status $(grep -vx 0 "$E2E_STATE/statuses" | head -n 1)"
cmp -s "$E2E_STATE/stty-before" "$E2E_STATE/stty-after" || fail "the terminal modes changed"

if ls "$log".* >/dev/null 2>&1; then
    cat "$log".* >&2
    fail "the sanitizers reported a fault"
fi
for file in "$E2E_DIR"/CAL*; do
    [ -e "$file" ] || continue
    [ "$(stat -c %s "$file")" = 1896 ] || fail "$file has $(stat -c %s "$file") bytes"
done
for file in "$E2E_DIR"/app*; do
    [ -e "$file" ] || continue
    [ "$(stat -c %s "$file")" = 2001 ] || fail "$file has $(stat -c %s "$file") bytes"
done
echo "files: $(ls "$E2E_DIR" | grep -cE '^(CAL|app)')"
e2e_finish
