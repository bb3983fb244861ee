#!/usr/bin/env bash
# A minute of random keys into the sanitizer build: every key of the key table, random
# text, random bytes and broken escape sequences, with saves along the way. No crash, no
# sanitizer report, every file written has its format's exact size, and the terminal is
# usable afterwards.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
SECONDS_TO_RUN=${SOAK_SECONDS:-60}
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"
log="$E2E_DIR/sanitizer"
E2E_ENV="ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:log_path=$log UBSAN_OPTIONS=halt_on_error=1:log_path=$log"

named_keys=(F1 F3 F2 F5 F10 Up Down Left Right BTab NPage PPage C-Right C-Left Tab Enter BSpace
            Home End IC DC Escape y n Y N F3 F3 NPage)
broken_sequences=("1b 5b" "1b 5b 31 3b" "1b 4f" "1b 5b 32 30 30 7e" "1b 5b 3c 30 3b 31" "1b 1b 5b"
                  "1b 5b 39 39 39 39 39 39 39 39 39 41" "c3" "e2 94" "ff fe")

random_bytes() {
    local count=$((RANDOM % 6 + 1)) out=() byte
    while [ ${#out[@]} -lt $count ]; do
        byte=$((RANDOM % 256))
        # Not the bytes the terminal itself turns into signals or flow control.
        case $byte in 3|17|19|26|28) continue ;; esac
        out+=("$(printf '%02x' $byte)")
    done
    echo "${out[*]}"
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

deadline=$((SECONDS + SECONDS_TO_RUN))
sent=0
while [ $SECONDS -lt $deadline ]; do
    case $((RANDOM % 4)) in
        0|1) keys "${named_keys[RANDOM % ${#named_keys[@]}]}" ;;
        2) type_text "$(head -c 6 /dev/urandom | tr -dc 'a-zA-Z0-9 :;.,!?' | head -c 4)" ;;
        3) if ((RANDOM % 2)); then tm send-keys -t e2e -H $(random_bytes)
           else tm send-keys -t e2e -H ${broken_sequences[RANDOM % ${#broken_sequences[@]}]}; fi ;;
    esac
    sent=$((sent + 1))
done
# Leave whatever screen it is on: answer any question with y, back out of a page.
touch "$E2E_STATE/stop"
for _ in $(seq 1 20); do
    [ -e "$E2E_STATE/done" ] && break
    keys Escape; sleep 0.2; keys y; sleep 0.2
done
[ -e "$E2E_STATE/done" ] || fail "the program did not end on Esc and y"
runs=$(wc -l < "$E2E_STATE/statuses")
echo "sent $sent key groups over $runs runs"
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
