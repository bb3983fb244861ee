#!/usr/bin/env bash
# With no password-command and no ~/.netrc, the sync asks for the password on the
# terminal, without echo: the right one syncs, a wrong one says 401 naming the URL and
# exits 1. Radicale is started on loopback for the test and stopped by it; the window is
# given, so nothing depends on today's date.
source "$(dirname "$0")/../e2e/lib.sh"
KALVIRO=$1
HERE=$(cd "$(dirname "$0")" && pwd)

# The server runs until its stdin closes: it prints its collection, user and password.
# -u as well as the flush: the line must reach the pipe at once whatever the environment.
coproc SERVER { exec /usr/bin/python3 -u "$HERE/caldav_servers.py" radicale; }
stop_server() {
    local input=${SERVER[1]:-}
    [ -z "$input" ] || exec {input}>&-
    wait "$SERVER_PID" 2>/dev/null || true
    e2e_cleanup
}
trap stop_server EXIT
read -r -t 30 url user password <&"${SERVER[0]}" || fail "the server did not start"
[ -n "$password" ] || fail "the server has no password"

PYTHONPATH=$HERE /usr/bin/python3 -c '
import sys, caldav_servers as s
url, user, password = sys.argv[1:]
text = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//sync//EN\r\nBEGIN:VEVENT\r\n"
        "UID:prompt\r\nDTSTAMP:20300101T000000Z\r\nDTSTART:20300315T100000Z\r\n"
        "SUMMARY:Asked on the terminal\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
status, _, _ = s.request(url + "prompt.ics", "PUT", text, {"Content-Type": "text/calendar"},
                         user, password)
sys.exit(0 if status in (201, 204) else 1)' "$url" "$user" "$password" ||
    fail "the server refused the event"

mkdir "$E2E_DIR/cal"
[ ! -e "$E2E_DIR/.netrc" ] && [ ! -e "$E2E_DIR/.config/kalviro" ] || fail "a password source is present"
joined_screen() { tm capture-pane -p -J -t e2e; }
joined_has() { joined_screen | grep -Fq -- "$1"; }

e2e_shell
sync_line="'$KALVIRO' --dir cal sync --from 2030-01-01 --to 2030-12-31"
run_in_shell "clear; $sync_line --url '$url' --user '$user'; echo status=\$?"
wait_until 10 "the password prompt" joined_has "Password for $user at $url: "
type_text "$password"
keys Enter
wait_for '^status=' 20
joined_has "status=0" || fail "the sync with the typed password failed"
joined_has "0 up, 1 down, 0 conflicts kept both, 0 failed" || fail "no summary of the sync"
! joined_has "$password" || fail "the typed password shows on the screen"
[ -f "$E2E_DIR/cal/app03-15.130" ] || fail "the server's event was not placed"
grep -aq "Asked on the terminal" "$E2E_DIR/cal/app03-15.130" || fail "the page lacks the event"

# Set up now: the next run asks again, and a wrong password is refused with the URL.
run_in_shell "clear; $sync_line; echo status=\$?"
wait_until 10 "the password prompt" joined_has "Password for $user at $url: "
type_text "not the password"
keys Enter
wait_for '^status=' 20
joined_has "status=1" || fail "a wrong password did not exit 1"
joined_has "$url: wrong user or password (401)" || fail "no 401 message naming the URL"
! joined_has "not the password" || fail "the typed password shows on the screen"
e2e_finish
