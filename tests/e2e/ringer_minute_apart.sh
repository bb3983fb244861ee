#!/usr/bin/env bash
# Every flagged appointment of the day rings, not only the first: a page saved in the
# calendar with two flagged lines a minute apart, typed out of time order, and
# `kalviro alarms` prints both rings in order with their texts. The second ring comes
# a real minute after the first.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/ringer_lib.sh"
KALVIRO=$1
cp "$(dirname "$0")/../../MODEL.APT" "$E2E_DIR/MODEL.APT"

e2e_start "$KALVIRO" '2026-03-15 11:40:00'
keys NPage
wait_for '^SUNDAY  3-15-26' 3
type_text '1146aYSecond, the loud one'
keys Enter
type_text '1145ayFirst'
keys F3
wait_for '^MARCH 2026' 3
[ "$(head -n 1 "$ALARM")" = "11:45:02" ] || fail "saving armed '$(head -n 1 "$ALARM")'"
keys Escape
expect_exit 0

run_ringer '2026-03-15 11:44:58'
wait_for '^2026-03-15 11:45 am  First$' 10
wait_true 3 '[ "$(head -n 1 "$ALARM" 2>/dev/null)" = "11:46:02" ]'
wait_for '^2026-03-15 11:46 am  Second, the loud one$' 70
[ "$(ring_lines)" = "2026-03-15 11:45 am  First
2026-03-15 11:46 am  Second, the loud one" ] || fail "the rings were: $(ring_lines)"
wait_true 3 '[ ! -e "$ALARM" ]'
kill -TERM "$(program_pid)"
wait_for '^status=0$' 5
e2e_finish
