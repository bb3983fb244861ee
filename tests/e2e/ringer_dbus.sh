#!/usr/bin/env bash
# The ringer's desktop notifications over a private session bus, to a stand-in
# server that records each Notify call: summary, body and urgency for "y" and "Y",
# the program of --exec with its four arguments, a bus that went away and came back,
# no server on the bus, and a program that is missing.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/ringer_lib.sh"
KALVIRO=$1
HERE=$(cd "$(dirname "$0")" && pwd)
BUS="$E2E_DIR/bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$BUS"
NOTES="$E2E_DIR/notifications"
ARGS="$E2E_DIR/arguments"
OUT="$E2E_DIR/out"
ERR="$E2E_DIR/err"
bus_pid="" server_pid="" ringer_pid=""

stop() { [ -z "$1" ] || { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() {
    stop "$ringer_pid"; stop "$server_pid"; stop "$bus_pid"
    if [ "$E2E_FAILED" -ne 0 ]; then
        echo "---- out ----"; cat "$OUT" 2>/dev/null; echo "---- err ----"; cat "$ERR" 2>/dev/null
        echo "---- notifications ----"; cat "$NOTES" 2>/dev/null
    fi
    e2e_cleanup
}
trap cleanup EXIT

start_bus() {
    rm -f "$BUS"
    dbus-daemon --session --nofork --address="unix:path=$BUS" >/dev/null 2>>"$E2E_DIR/bus.log" &
    bus_pid=$!
    wait_true 5 '[ -S "$BUS" ]'
}
start_server() {
    rm -f "$E2E_DIR/ready"
    /usr/bin/python3 "$HERE/notification_server.py" "$NOTES" "$E2E_DIR/ready" &
    server_pid=$!
    wait_true 10 '[ -e "$E2E_DIR/ready" ]'
}
# The ringer without a terminal, its clock running from the given time.
start_ringer() {
    local when=$1
    shift
    (cd "$E2E_DIR" && exec env -i PATH=/usr/bin:/bin HOME="$E2E_DIR" XDG_STATE_HOME="$E2E_STATE" \
        DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" LANG=C.UTF-8 \
        LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$when" $E2E_ENV "$KALVIRO" alarms "$@" >>"$OUT" 2>>"$ERR") &
    ringer_pid=$!
}
lines() { [ -e "$1" ] && wc -l < "$1" || echo 0; }

# The ringer does not wait for the program, so two rings of one time may run it at once:
# each run appends its line in one write, and the lines may come in either order.
cat > "$E2E_DIR/record-arguments" <<RECORD
#!/bin/bash
line=\$(printf '%s|' "\$@")
printf '%s\n' "\$line" >> '$ARGS'
RECORD
chmod +x "$E2E_DIR/record-arguments"

# ---- A server on the bus: "y" normal, "Y" critical -------------------------------
start_bus
start_server
write_page "$TODAY_PAGE" "11:45 am${BAR}y${BAR}Caf"$'\x82'" with Ana" "11:45 am${BAR}Y${BAR}Call the bank"
write_setting 11:45:02
start_ringer '2026-03-15 11:44:59' --exec "$E2E_DIR/record-arguments"
wait_true 10 '[ "$(lines "$NOTES")" = 2 ]'
[ "$(cat "$NOTES")" = '{"app": "kalviro", "summary": "11:45 am", "body": "Café with Ana", "urgency": 1}
{"app": "kalviro", "summary": "11:45 am", "body": "Call the bank", "urgency": 2}' ] ||
    fail "the notifications were: $(cat "$NOTES")"
wait_true 5 '[ "$(lines "$ARGS")" = 2 ]'
[ "$(LC_ALL=C sort "$ARGS")" = '2026-03-15|11:45|Y|Call the bank|
2026-03-15|11:45|y|Café with Ana|' ] || fail "the program got: $(cat "$ARGS")"
[ "$(cat "$OUT")" = '2026-03-15 11:45 am  Café with Ana
2026-03-15 11:45 am  Call the bank' ] || fail "standard output was: $(cat "$OUT")"

# ---- The bus goes away and comes back: the next ring connects again ------------
stop "$server_pid"; stop "$bus_pid"
start_bus
start_server
write_page "$TODAY_PAGE" "11:30 am${BAR}y${BAR}Standup"
write_setting 11:30:02
wait_true 10 '[ "$(lines "$NOTES")" = 3 ]'
[ "$(tail -n 1 "$NOTES")" = '{"app": "kalviro", "summary": "11:30 am", "body": "Standup (missed)", "urgency": 1}' ] ||
    fail "after the bus came back: $(tail -n 1 "$NOTES")"

# ---- No server on the bus: the ring is printed all the same, with no error -----
stop "$server_pid"
write_setting 11:20:02
wait_true 10 'grep -q "^2026-03-15 11:20 am appointment (missed)$" "$OUT"'
wait_true 5 '[ "$(lines "$ARGS")" = 4 ]'
[ "$(lines "$NOTES")" = 3 ] || fail "a notification without a server: $(tail -n 1 "$NOTES")"
[ ! -s "$ERR" ] || fail "errors without a server: $(cat "$ERR")"

# ---- SIGTERM ends it with 0 ------------------------------------------------------
kill -TERM "$ringer_pid"
set +e; wait "$ringer_pid"; status=$?; set -e
ringer_pid=""
[ "$status" = 0 ] || fail "SIGTERM ended the ringer with $status"

# ---- A missing program: one error line a ring, and the ringer carries on ------
start_ringer '2026-03-15 11:50:00' --exec "$E2E_DIR/missing"
write_setting 11:10:02
wait_true 10 '[ "$(lines "$ERR")" = 1 ]'
write_setting 11:11:02
wait_true 10 'grep -q "^2026-03-15 11:11 am appointment (missed)$" "$OUT"'
wait_true 5 '[ "$(lines "$ERR")" = 2 ]'
[ "$(sort -u "$ERR")" = "kalviro alarms: cannot run $E2E_DIR/missing: No such file or directory" ] ||
    fail "the errors were: $(cat "$ERR")"
kill -0 "$ringer_pid" || fail "the ringer ended"
e2e_finish
