#!/usr/bin/env bash
# Import agrees with an independent reader: for calendars in the styles of a web
# calendar service (empty properties, overrides, cancelled events and occurrences), a
# desktop mail client (VTIMEZONE and Windows zone names, RDATE of times and periods),
# a holiday feed (an empty RRULE, RDATE of dates, days-long events) and a terminal
# calendar's export (invalid alarm triggers), an old desktop calendar's (a VTIMEZONE
# without onsets, an occurrence moved without its text, decomposed accents, a Greek
# title), a phone's (a VTIMEZONE that begins after an event), a groupware server's
# (Outlook's zone names, a vendor's path before a zone name, a long address) and a
# school's feed (empty RRULEs, an untitled event, two changes to one occurrence, a
# day that does not exist, a bare LF after the end), the timed events and all-day days that
# python3-icalendar with python3-recurring-ical-events lists over two months are, day
# by day, what the pages and blocks hold after import. Then the folder's export, read
# by the same peer, lists those days again.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
HERE=$(cd "$(dirname "$0")" && pwd)
CALENDARS="$HERE/peer_calendars"
# python3-icalendar is Debian's, so the system's own interpreter.
PEER="/usr/bin/python3 $HERE/peer_compare.py"
export TZ=Europe/Berlin
FROM=2026-03-01
TO=2026-04-30

at() {
    local folder=$1; shift
    (cd "$folder" && env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@2026-03-01 09:00:00" TZ="$TZ" \
        XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" "$@")
}

# The file, the status import gives, and what it says on standard error.
check_file() {
    local name=$1 expected_status=$2 expected_err=$3
    local folder="$E2E_DIR/$name"
    mkdir "$folder"
    local status=0
    at "$folder" import "$CALENDARS/$name.ics" --from $FROM --to $TO > "$E2E_STATE/out" \
        2> "$E2E_STATE/err" || status=$?
    [ "$status" = "$expected_status" ] || fail "$name: import gave $status: $(cat "$E2E_STATE/err")"
    [ "$(sed "s|$CALENDARS/||" "$E2E_STATE/err")" = "$expected_err" ] ||
        fail "$name: import said $(cat "$E2E_STATE/err")"
    at "$folder" agenda $FROM --days 61 --json > "$E2E_STATE/$name.json"
    $PEER "$CALENDARS/$name.ics" $FROM $TO "$E2E_STATE/$name.json" || fail "$name: the peer lists other days"
    # A second import finds everything there.
    local again
    again=$(at "$folder" import "$CALENDARS/$name.ics" --from $FROM --to $TO 2>/dev/null) || true
    [[ "$again" == 'imported 0 events ('* ]] || fail "$name: a second import said $again"
}

check_file web_calendar 0 ''
check_file mail_client 0 ''
check_file holiday_feed 0 'kalviro import: holiday_feed.ics: line 11: RRULE has no value: skipped'
check_file terminal_calendar 0 'kalviro import: terminal_calendar.ics: line 13: cannot read "TRIGGER:-P300S": skipped
kalviro import: terminal_calendar.ics: line 25: cannot read "TRIGGER:-P300S": skipped'
check_file apple_ical 0 'kalviro import: apple_ical.ics: line 21: TZID "Europe/Paris": its VTIMEZONE cannot be read whole: read as the system'"'"'s zone of that name'
check_file before_onset 0 ''
check_file zone_names 0 ''
SCHOOL_ERR=''
for line in 10 17 24 31 38 45; do
    SCHOOL_ERR+="kalviro import: school_feed.ics: line $line: RRULE has no value: skipped"$'\n'
done
SCHOOL_ERR+='kalviro import: school_feed.ics: line 75: the DTSTART of the event (UID typo@school.example) names no real day or time (2026-03-32 10:00): skipped'
check_file school_feed 1 "$SCHOOL_ERR"

# What the peer does not compare, the texts: each as the pages hold it (a block's note
# lines joined).
held_text() {  # the file's agenda, the day, the text expected there
    /usr/bin/python3 - "$E2E_STATE/$1.json" "$2" "$3" <<'PY' || fail "$1: $2 does not hold \"$3\""
import json, sys
days = json.load(open(sys.argv[1], encoding="utf-8"))
texts = [a["text"] for d in days if d["date"] == sys.argv[2] for a in d["appointments"]]
texts += [" ".join(n for n in d["notes"] if n) for d in days if d["date"] == sys.argv[2]]
sys.exit(0 if sys.argv[3] in texts else 1)
PY
}
held_text apple_ical 2026-03-17 'Team meeting'
held_text apple_ical 2026-03-25 'Synantese omadas'
held_text apple_ical 2026-04-10 'Café Müller • § 4 TM'
held_text zone_names 2026-04-07 'Join https://meet.example.org/j/7f3a9c2e4b1d8f6a0c5e7b9d2f4a6c8e1b3'
held_text school_feed 2026-03-18 '(no title)'
held_text school_feed 2026-03-13 'Chess club (Friday)'

# All four into one folder, exported: the peer reads the export and lists what the
# pages hold.
ALL="$E2E_DIR/all"
mkdir "$ALL"
for name in web_calendar mail_client holiday_feed terminal_calendar apple_ical before_onset zone_names \
    school_feed; do
    at "$ALL" import "$CALENDARS/$name.ics" --from $FROM --to $TO > /dev/null 2>&1 || true
done
at "$ALL" export -o "$E2E_STATE/export.ics" || fail "export of the imported folder"
at "$ALL" agenda $FROM --days 61 --json > "$E2E_STATE/all.json"
$PEER "$E2E_STATE/export.ics" $FROM $TO "$E2E_STATE/all.json" || fail "the peer reads other days in the export"

e2e_finish
