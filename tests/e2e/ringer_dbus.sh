#!/usr/bin/env bash
# The ringer's desktop notifications over a private session bus, to a stand-in
# server that records each Notify call: summary, body and urgency for "y" and "Y",
# the program of --exec with its four arguments as the page holds them and
# KALVIRO_MISSED=1 for a missed ring, the body's markup escaped for a server that
# reads it, a bus that went away and came back,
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
    /usr/bin/python3 "$HERE/notification_server.py" "$NOTES" "$E2E_DIR/ready" "$@" &
    server_pid=$!
    wait_true 10 '[ -e "$E2E_DIR/ready" ]'
}
# The ringer without a terminal, its clock running from the given time.
start_ringer() {
    local when=$1
    shift
    (cd "$E2E_DIR" && exec env -i PATH=/usr/bin:/bin HOME="$E2E_DIR" XDG_STATE_HOME="$E2E_STATE" \
        DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" LANG=C.UTF-8 KALVIRO_MISSED=stale \
        LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$when" $E2E_ENV "$KALVIRO" alarms "$@" >>"$OUT" 2>>"$ERR") &
    ringer_pid=$!
}
lines() { [ -e "$1" ] && wc -l < "$1" || echo 0; }
# What the ringer said on standard error besides the line naming what it watches.
errors() { grep -v '^kalviro alarms: watching ' "$ERR" || true; }
# Sets the last check a ringer keeps to a local time of the test's day.
last_check() {
    mkdir -p "$E2E_STATE/kalviro"
    env -u TZ date -d "$1" +%s > "$CHECKED"
}

# The ringer does not wait for the program, so two rings of one time may run it at once:
# each run appends its line in one write, and the lines may come in either order.
cat > "$E2E_DIR/record-arguments" <<RECORD
#!/bin/bash
line=\$(printf '%s|' "\$@" "missed=\${KALVIRO_MISSED-}")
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
[ "$(LC_ALL=C sort "$ARGS")" = '2026-03-15|11:45|Y|Call the bank|missed=|
2026-03-15|11:45|y|Café with Ana|missed=|' ] || fail "the program got: $(cat "$ARGS")"
[ "$(cat "$OUT")" = '2026-03-15 11:45 am  Café with Ana
2026-03-15 11:45 am  Call the bank' ] || fail "standard output was: $(cat "$OUT")"

# ---- A ringer without a bus, then the bus comes: the next ring connects ---------
# Started with its last check at 11:29, the ringer rings the page's 11:30 line as
# missed at once, with no bus to notify: the program still gets the text as the page
# holds it, and the mark of a missed ring in its environment. The bus and a server
# that reads markup come before 11:50, whose body reaches it escaped.
kill -TERM "$ringer_pid"
set +e; wait "$ringer_pid"; status=$?; set -e
ringer_pid=""
[ "$status" = 0 ] || fail "SIGTERM ended the ringer with $status"
stop "$server_pid"; stop "$bus_pid"
rm -f "$BUS"
write_page "$TODAY_PAGE" "11:30 am${BAR}y${BAR}Standup & <b>notes</b>" "11:50 am${BAR}y${BAR}Tea & <cake>"
last_check '2026-03-15 11:29:00'
start_ringer '2026-03-15 11:49:50' --exec "$E2E_DIR/record-arguments"
wait_true 10 'grep -q "^2026-03-15 11:30 am  Standup & <b>notes</b> (missed)$" "$OUT"'
wait_true 5 '[ "$(lines "$ARGS")" = 3 ]'
[ "$(tail -n 1 "$ARGS")" = '2026-03-15|11:30|y|Standup & <b>notes</b>|missed=1|' ] ||
    fail "the missed ring's program got: $(tail -n 1 "$ARGS")"
start_bus
start_server body-markup
wait_true 20 '[ "$(lines "$NOTES")" = 3 ]'
[ "$(tail -n 1 "$NOTES")" = '{"app": "kalviro", "summary": "11:50 am", "body": "Tea &amp; &lt;cake&gt;", "urgency": 1}' ] ||
    fail "after the bus came: $(tail -n 1 "$NOTES")"
[ -z "$(errors)" ] || fail "errors without a bus: $(errors)"

# ---- No server on the bus: the ring is printed all the same, with no error -----
kill -TERM "$ringer_pid"
set +e; wait "$ringer_pid"; status=$?; set -e
ringer_pid=""
[ "$status" = 0 ] || fail "SIGTERM ended the ringer with $status"
stop "$server_pid"
# A one-digit hour stands in two columns, as the page and the agenda show it.
write_page "$TODAY_PAGE" " 9:52 am${BAR}y${BAR}Lunch" " 9:53 am${BAR}y${BAR}"
last_check '2026-03-15 09:51:00'
start_ringer '2026-03-15 11:55:00' --exec "$E2E_DIR/record-arguments"
wait_true 10 'grep -q "^2026-03-15  9:52 am  Lunch (missed)$" "$OUT"'
[ "$(cd "$E2E_DIR" && XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" agenda 2026-03-15)" = "Sunday 15 March 2026
 9:52 am  y  Lunch
 9:53 am  y" ] || fail "the agenda shows: $(cd "$E2E_DIR" && "$KALVIRO" agenda 2026-03-15)"
wait_true 10 'grep -q "^2026-03-15  9:53 am appointment (missed)$" "$OUT"'
wait_true 5 '[ "$(lines "$ARGS")" = 6 ]'
# A line without text: the program gets it empty, as the page holds it.
grep -qx '2026-03-15|09:53|y||missed=1|' "$ARGS" || fail "the program got: $(cat "$ARGS")"
[ "$(lines "$NOTES")" = 3 ] || fail "a notification without a server: $(tail -n 1 "$NOTES")"
[ -z "$(errors)" ] || fail "errors without a server: $(errors)"

# ---- SIGTERM ends it with 0 ------------------------------------------------------
kill -TERM "$ringer_pid"
set +e; wait "$ringer_pid"; status=$?; set -e
ringer_pid=""
[ "$status" = 0 ] || fail "SIGTERM ended the ringer with $status"

# ---- A missing program is refused at the start, with the reason -------------------
: > "$ERR"
start_ringer '2026-03-15 11:50:00' --exec "$E2E_DIR/missing"
set +e; wait "$ringer_pid"; status=$?; set -e
ringer_pid=""
[ "$status" = 2 ] || fail "a missing program: the ringer ended with $status"
[ "$(cat "$ERR")" = "kalviro alarms: cannot run $E2E_DIR/missing: No such file or directory" ] ||
    fail "a missing program: $(cat "$ERR")"

# ---- A program gone after the start: one error line a ring, and it carries on ------
: > "$ERR"
printf '#!/bin/sh\n' > "$E2E_DIR/vanishing"
chmod +x "$E2E_DIR/vanishing"
write_page "$TODAY_PAGE" "11:10 am${BAR}y${BAR}First" "11:10 am${BAR}y${BAR}Second"
rm -f "$CHECKED"
start_ringer '2026-03-15 11:09:57' --exec "$E2E_DIR/vanishing"
wait_true 5 '[ -s "$CHECKED" ]'
rm "$E2E_DIR/vanishing"
wait_true 10 'grep -q "^2026-03-15 11:10 am  Second$" "$OUT"'
wait_true 5 '[ "$(errors | wc -l)" = 2 ]'
[ "$(errors | sort -u)" = "kalviro alarms: cannot run $E2E_DIR/vanishing: No such file or directory" ] ||
    fail "the errors were: $(cat "$ERR")"
kill -0 "$ringer_pid" || fail "the ringer ended"
e2e_finish
