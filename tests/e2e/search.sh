#!/usr/bin/env bash
# kalviro search in a shell: entries made by kalviro add over some years found again
# with case and accents folded, by a regular expression, within a range, as JSON, and
# the exit status of each.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
when='2027-01-11 10:00:00'
tm has-session -t e2e 2>/dev/null || e2e_shell

# Runs kalviro in the pane's shell with the fixed clock; the line "status=N" follows.
kalviro_in_shell() {
    run_in_shell "clear; LD_PRELOAD='$FAKETIME_LIB' FAKETIME='@$when' '$KALVIRO' $*; echo status=\$?"
}

kalviro_in_shell add 2017-03-02 9am "'Dentist Dr. Müller'"
wait_for '^status=0$'
kalviro_in_shell add 2026-11-30 --alarm 3:30pm "'Zahnarzt, wieder Müller'"
wait_for '^status=0$'
kalviro_in_shell add 2026-12-24 "'Café with Ann'"
wait_for '^status=0$'

# Ten years back, case and accents folded both ways.
kalviro_in_shell search MULLER
wait_for '^status=0$'
expect_row 0 'Monday 30 November 2026  03:30 pm  y  Zahnarzt, wieder Müller'
expect_row 1 'Thursday 2 March 2017  09:00 am     Dentist Dr. Müller'
expect_row 2 'status=0'

kalviro_in_shell search cafe
wait_for '^status=0$'
expect_row 0 'Thursday 24 December 2026  Café with'
expect_row 1 'status=0'

kalviro_in_shell search --regex "'^(dentist|zahnarzt)\\>'" --to 2020-12-31
wait_for '^status=0$'
expect_row 0 'Thursday 2 March 2017  09:00 am     Dentist Dr. Müller'
expect_row 1 'status=0'

kalviro_in_shell search müller --from 2026-01-01 --json
wait_for '^status=0$'
# The pane wraps the long line: read it joined.
json=$(tm capture-pane -p -J -t e2e | sed -n 1,3p)
[ "$json" = '[
  {"date": "2026-11-30", "place": "page", "line": 4, "time": "15:30", "shown": "03:30 pm", "alarm": "y", "text": "Zahnarzt, wieder Müller"}
]' ] || fail "the JSON reads: $json"

kalviro_in_shell search nowhere
wait_for '^status=0$'
expect_row 0 'status=0'

kalviro_in_shell search --regex "'('"
wait_for '^status=2$'
expect_screen_has 'is no regular expression'
e2e_finish
