#!/usr/bin/env bash
# kalviro export and import on small folders: the stream read back by an independent
# parser (python3-icalendar), the exact bytes an import writes, importing twice,
# export then import into an empty folder (which the folder list then names), and
# broken input that writes nothing.
source "$(dirname "$0")/lib.sh"
KALVIRO=$1
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURE="python3 $HERE/calendar_fixture.py"
MODEL="$HERE/../../MODEL.APT"
# python3-icalendar is Debian's, so the system's own interpreter.
ICAL_PYTHON=/usr/bin/python3

SOURCE="$E2E_DIR/source"
mkdir -p "$SOURCE"

# Runs kalviro at a fixed time in the folder given first, TZ=UTC unless E2E_TZ is set.
at() {
    local when=$1 folder=$2; shift 2
    (cd "$folder" && env LD_PRELOAD="$FAKETIME_LIB" FAKETIME="@$when" TZ="${E2E_TZ:-UTC}" \
        XDG_STATE_HOME="$E2E_STATE" "$KALVIRO" "$@")
}
listing() { (cd "$1" && ls -A | sort && cat -- * 2>/dev/null | md5sum); }

# ---- Export --------------------------------------------------------------------------

$FIXTURE month "$SOURCE" 1990 3 '15=Dentist|3 pm' '20=Café ½|  |Zürich'
$FIXTURE month "$SOURCE" 1990 4
$FIXTURE page "$SOURCE" 1990 3 15 "$MODEL" '4=11:45 am│Y│Dentist, bring the X-rays' \
    '6=02:00 pm│ │Café with Zoë ─ ½ hour' '7=12:00 am│y│Midnight' '8=  :    m│ │No time, a line of the day' \
    '9=13:00 pm│y│Not a time either'
$FIXTURE page "$SOURCE" 1990 4 2 "$MODEL" "4=09:05 am│y│$(printf 'é%.0s' $(seq 1 60))"

check_export() {  # the stream on standard input, the folder, the expected events as Python
    E2E_FOLDER=$(realpath "$1") EXPECTED=$2 "$ICAL_PYTHON" -c '
import datetime, hashlib, os, sys, icalendar
raw = sys.stdin.buffer.read()
lines = raw.split(b"\r\n")
assert lines[-1] == b"" and all(b"\n" not in l and b"\r" not in l for l in lines), "not CR LF lines"
for line in lines:
    assert len(line) <= 75, "a line longer than 75 octets: %r" % line
    line.decode("utf-8")  # folding never cuts a character
calendar = icalendar.Calendar.from_ical(raw)
key = hashlib.sha256(os.environ["E2E_FOLDER"].encode()).hexdigest()[:16]
got = []
for event in calendar.walk("VEVENT"):
    start = event.decoded("DTSTART")
    alarms = [a for a in event.walk("VALARM")]
    for a in alarms:
        assert str(a["ACTION"]) == "DISPLAY" and a.decoded("TRIGGER") == datetime.timedelta(0), a
        assert str(a["DESCRIPTION"]), a
    uid = str(event["UID"])
    assert uid.endswith("-" + key + "@kalviro"), uid
    if isinstance(start, datetime.datetime):
        assert start.tzinfo is not None and start.utcoffset() == datetime.timedelta(0), start
        when = start.strftime("%Y-%m-%d %H:%MZ")
    else:
        when = start.isoformat()
        assert str(event["TRANSP"]) == "TRANSPARENT", event
        assert event.decoded("DTEND") == start + datetime.timedelta(days=1)
    flag = "Y" if str(event.get("X-KALVIRO-LOUD", "")) == "TRUE" else ("y" if alarms else "")
    if str(event.get("X-KALVIRO-LINE", "")) == "TRUE":
        assert not alarms, event
        flag = str(event.get("X-KALVIRO-FLAG", ""))
    got.append((when, str(event["SUMMARY"]), flag, uid.split("-")[0] + "-" + uid.split("-")[1]))
expected = eval(os.environ["EXPECTED"])
assert got == expected, "\n".join(map(str, got))
'
}

long_text=$(printf 'é%.0s' $(seq 1 60))
expected_utc="[
 ('1990-03-15', 'Dentist 3 pm', '', '19900315-notes'),
 ('1990-03-15 11:45Z', 'Dentist, bring the X-rays', 'Y', '19900315-L4'),
 ('1990-03-15 14:00Z', 'Café with Zoë ─ ½ hour', '', '19900315-L6'),
 ('1990-03-15 00:00Z', 'Midnight', 'y', '19900315-L7'),
 ('1990-03-15', 'No time, a line of the day', '', '19900315-L8'),
 ('1990-03-15', 'Not a time either', 'y', '19900315-L9'),
 ('1990-03-20', 'Café ½ Zürich', '', '19900320-notes'),
 ('1990-04-02 09:05Z', '$long_text', 'y', '19900402-L4'),
]"
at '1990-03-15 11:00:00' "$SOURCE" export > "$E2E_STATE/all.ics" || fail "export failed"
check_export "$SOURCE" "$expected_utc" < "$E2E_STATE/all.ics" || fail "export of the folder"
grep -q $'^DESCRIPTION:Café ½\\\\n  \\\\nZürich\r$' "$E2E_STATE/all.ics" ||
    grep -q $'^DESCRIPTION:Café ½\\\\n\\\\nZürich\r$' "$E2E_STATE/all.ics" ||
    fail "the description is not the lines as they stand"

# Local times become the instant they are in that zone: CET in March, CEST in April.
E2E_TZ='CET-1CEST,M3.5.0,M10.5.0/3' at '1990-03-15 11:00:00' "$SOURCE" export 1990-03-15 1990-04-30 |
    check_export "$SOURCE" "[
 ('1990-03-15', 'Dentist 3 pm', '', '19900315-notes'),
 ('1990-03-15 10:45Z', 'Dentist, bring the X-rays', 'Y', '19900315-L4'),
 ('1990-03-15 13:00Z', 'Café with Zoë ─ ½ hour', '', '19900315-L6'),
 ('1990-03-14 23:00Z', 'Midnight', 'y', '19900315-L7'),
 ('1990-03-15', 'No time, a line of the day', '', '19900315-L8'),
 ('1990-03-15', 'Not a time either', 'y', '19900315-L9'),
 ('1990-03-20', 'Café ½ Zürich', '', '19900320-notes'),
 ('1990-04-02 07:05Z', '$long_text', 'y', '19900402-L4'),
]" || fail "export in CET"

# FROM and TO pick days; the same folder gives the same UIDs every time.
at '1990-03-15 11:00:00' "$SOURCE" export 1990-03-16 1990-03-31 |
    check_export "$SOURCE" "[('1990-03-20', 'Café ½ Zürich', '', '19900320-notes')]" || fail "export FROM TO"
at '1990-03-15 11:00:00' "$SOURCE" export 1990-04-01 |
    check_export "$SOURCE" "[('1990-04-02 09:05Z', '$long_text', 'y', '19900402-L4')]" || fail "export FROM"
cmp <(at '1990-03-15 11:00:00' "$SOURCE" export) "$E2E_STATE/all.ics" || fail "a second export differs"

# An empty folder is an empty calendar.
mkdir "$E2E_DIR/empty"
at '1990-03-15 11:00:00' "$E2E_DIR/empty" export | check_export "$E2E_DIR/empty" '[]' || fail "empty export"

for arguments in '1990-03-20 1990-03-15' '1990-02-30' '1990-03-01 1990-03-02 1990-03-03' '--all'; do
    status=0
    # shellcheck disable=SC2086
    at '1990-03-15 11:00:00' "$SOURCE" export $arguments > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
    [ "$status" = 2 ] && [ ! -s "$E2E_STATE/out" ] || fail "export $arguments gave $status"
    grep -q '^kalviro export: ' "$E2E_STATE/err" || fail "export $arguments said $(cat "$E2E_STATE/err")"
done

# ---- Import --------------------------------------------------------------------------

FIXTURE_ICS="$E2E_STATE/fixture.ics"
printf '%s\r\n' 'BEGIN:VCALENDAR' 'VERSION:2.0' 'PRODID:-//e2e//EN' \
    'BEGIN:VEVENT' 'UID:a' 'DTSTART:19900315T104500Z' 'SUMMARY:Dentist\, bring the X-rays' \
    'X-KALVIRO-LOUD:TRUE' 'BEGIN:VALARM' 'ACTION:DISPLAY' 'DESCRIPTION:x' 'TRIGGER:-PT10M' 'END:VALARM' \
    'END:VEVENT' \
    'BEGIN:VEVENT' 'UID:b' 'DTSTART:19900315T080000Z' 'SUMMARY:Café with Zoë ☃ in Zürich' \
    'BEGIN:VALARM' 'ACTION:AUDIO' 'TRIGGER:PT0S' 'END:VALARM' 'END:VEVENT' \
    'BEGIN:VEVENT' 'UID:c' 'DTSTART;VALUE=DATE:19900315' 'SUMMARY:Half ½ day off' 'END:VEVENT' \
    'BEGIN:VEVENT' 'UID:d' 'DTSTART:19900305T170000Z' 'RRULE:FREQ=WEEKLY;COUNT=3' \
    'SUMMARY:Choir' 'END:VEVENT' \
    'BEGIN:X-UNKNOWN' 'SUMMARY:skipped' 'END:X-UNKNOWN' \
    'END:VCALENDAR' > "$FIXTURE_ICS"

# The event times are UTC; in CET the page shows them an hour later.
export E2E_TZ='CET-1CEST,M3.5.0,M10.5.0/3'
mkdir "$E2E_DIR/into" "$E2E_DIR/expected"
cp "$MODEL" "$E2E_DIR/into/MODEL.APT"
cp "$MODEL" "$E2E_DIR/expected/MODEL.APT"
out=$(at '1990-03-01 09:00:00' "$E2E_DIR/into" import "$FIXTURE_ICS" --from 1990-03-01 --to 1990-03-31) ||
    fail "import failed"
[ "$out" = 'imported 6 events (0 already there), 1 transliterated' ] || fail "import said '$out'"
# The folder it imported into is one the ringer reads from now on.
grep -q " $E2E_DIR/into\$" "$E2E_STATE/kalviro/folders" ||
    fail "the folder list after an import: $(cat "$E2E_STATE/kalviro/folders" 2>&1)"
$FIXTURE month "$E2E_DIR/expected" 1990 3 '15=Half ½ day|off'
$FIXTURE page "$E2E_DIR/expected" 1990 3 15 "$MODEL" '4=09:00 am│y│Café with Zoë ? in Zürich' \
    '5=11:45 am│Y│Dentist, bring the X-rays'
for day in 05 12 19; do $FIXTURE page "$E2E_DIR/expected" 1990 3 "$day" "$MODEL" '4=06:00 pm│ │Choir'; done
for name in CAL3.90 app03-15.90 app03-05.90 app03-12.90 app03-19.90; do
    cmp "$E2E_DIR/into/$name" "$E2E_DIR/expected/$name" || fail "$name is not as expected"
done
[ "$(ls "$E2E_DIR/into" | wc -l)" = 6 ] || fail "import wrote other files: $(ls "$E2E_DIR/into")"

# Twice changes nothing; standard input works the same.
before=$(listing "$E2E_DIR/into")
out=$(at '1990-03-01 09:00:00' "$E2E_DIR/into" import - --from 1990-03-01 --to 1990-03-31 < "$FIXTURE_ICS")
[ "$out" = 'imported 0 events (6 already there)' ] || fail "the second import said '$out'"
[ "$(listing "$E2E_DIR/into")" = "$before" ] || fail "importing twice changed the folder"

# A relative FILE names a file of the folder kalviro was started in, not of --dir.
mkdir "$E2E_DIR/elsewhere"
cp "$FIXTURE_ICS" "$E2E_DIR/here.ics"
out=$(at '1990-03-01 09:00:00' "$E2E_DIR" --dir elsewhere import here.ics --from 1990-03-01 --to 1990-03-31) ||
    fail "import with --dir"
[ "$out" = 'imported 6 events (0 already there), 1 transliterated' ] && [ -f "$E2E_DIR/elsewhere/app03-15.90" ] ||
    fail "import with --dir said '$out'"
[ ! -e "$E2E_DIR/app03-15.90" ] || fail "import with --dir wrote into the starting folder"

# Importing today's page arms the alarm for its next flagged line.
rm -f "$E2E_STATE/kalviro/alarm"
mkdir "$E2E_DIR/today"
at '1990-03-15 10:00:00' "$E2E_DIR/today" import "$FIXTURE_ICS" --from 1990-03-01 --to 1990-03-31 > /dev/null
# The setting's first line is the armed time; the day and the folder follow it.
[ "$(head -n 1 "$E2E_STATE/kalviro/alarm" 2>/dev/null)" = '11:45:02' ] ||
    fail "the alarm is '$(cat "$E2E_STATE/kalviro/alarm" 2>/dev/null)' after importing today's page"

# A full page: the events that fit go in, each one that does not is named, status 1.
mkdir "$E2E_DIR/full"
lines=(); for n in $(seq 4 24); do lines+=("$n=08:00 am│ │Taken $n"); done
$FIXTURE page "$E2E_DIR/full" 1990 3 15 "$MODEL" "${lines[@]}"
status=0
at '1990-03-01 09:00:00' "$E2E_DIR/full" import "$FIXTURE_ICS" --from 1990-03-01 --to 1990-03-31 \
    > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
[ "$status" = 1 ] || fail "a full page gave status $status"
[ "$(cat "$E2E_STATE/out")" = 'imported 4 events (0 already there), 2 skipped' ] || fail "full page: $(cat "$E2E_STATE/out")"
[ "$(cat "$E2E_STATE/err")" = 'kalviro import: 1990-03-15 09:00 "Café with Zoë ? in Zürich" (line 15): no blank appointment line left on that page
kalviro import: 1990-03-15 11:45 "Dentist, bring the X-rays" (line 4): no blank appointment line left on that page' ] ||
    fail "full page said: $(cat "$E2E_STATE/err")"

# Broken and cut-short files: the line at fault named, status 2, nothing written.
mkdir "$E2E_DIR/untouched"
check_broken() {  # the text, the expected message
    printf '%s' "$1" > "$E2E_STATE/broken.ics"
    local status=0
    at '1990-03-01 09:00:00' "$E2E_DIR/untouched" import "$E2E_STATE/broken.ics" \
        > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
    [ "$status" = 2 ] || fail "broken file gave status $status"
    [ "$(cat "$E2E_STATE/err")" = "kalviro import: $E2E_STATE/broken.ics: $2" ] || fail "broken file said $(cat "$E2E_STATE/err")"
    [ -z "$(ls -A "$E2E_DIR/untouched")" ] || fail "a broken file wrote $(ls -A "$E2E_DIR/untouched")"
}
check_broken "$(head -n 10 "$FIXTURE_ICS")" 'line 10: the text ends inside the VALARM begun at line 9 (END:VALARM missing)'
check_broken "$(head -c 200 "$FIXTURE_ICS")" 'line 12: the text ends inside the VALARM begun at line 9 (END:VALARM missing)'
check_broken 'Subject: not a calendar' 'line 1: no calendar: it begins "Subject: not a calendar", not BEGIN:VCALENDAR'

# A line that cannot be read costs itself, or its event when it is the start: the rest
# goes in, the line is named, status 1 only when an event was lost.
check_warned() {  # the text, the expected summary, the expected message, the status
    printf '%s' "$1" > "$E2E_STATE/warned.ics"
    rm -rf "$E2E_DIR/warned"; mkdir "$E2E_DIR/warned"
    local status=0
    at '1990-03-01 09:00:00' "$E2E_DIR/warned" import "$E2E_STATE/warned.ics" --from 1990-03-01 --to 1990-03-31 \
        > "$E2E_STATE/out" 2> "$E2E_STATE/err" || status=$?
    [ "$status" = "$4" ] || fail "a file with a bad line gave status $status"
    [ "$(cat "$E2E_STATE/out")" = "$2" ] || fail "a file with a bad line: $(cat "$E2E_STATE/out")"
    [ "$(cat "$E2E_STATE/err")" = "$3" ] || fail "a file with a bad line said $(cat "$E2E_STATE/err")"
}
check_warned "$(sed 's/^DTSTART:19900305T170000Z/DTSTART:1990030/' "$FIXTURE_ICS")" \
    'imported 3 events (0 already there), 1 skipped, 1 transliterated' \
    "kalviro import: $E2E_STATE/warned.ics: line 31: cannot read \"DTSTART:1990030\": skipped
kalviro import: $E2E_STATE/warned.ics: line 31: the DTSTART of the event (UID d) cannot be read: skipped" 1
check_warned "$(sed 's/^SUMMARY:Choir/Choir practice/' "$FIXTURE_ICS")" \
    'imported 6 events (0 already there), 1 transliterated' \
    "kalviro import: $E2E_STATE/warned.ics: line 33: cannot read \"Choir practice\": skipped" 0
status=0; at '1990-03-01 09:00:00' "$E2E_DIR/untouched" import "$E2E_DIR/no-such.ics" 2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && grep -q 'no-such.ics: No such file or directory' "$E2E_STATE/err" || fail "a missing file"
status=0; at '1990-03-01 09:00:00' "$E2E_DIR/untouched" import "$FIXTURE_ICS" --from 1990-03-05 --to 1990-03-01 \
    2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && [ -z "$(ls -A "$E2E_DIR/untouched")" ] || fail "--from after --to gave $status"

# ---- Export, then import into an empty folder: every note and line back as it was ------

ROUND="$E2E_DIR/round"
mkdir "$ROUND"
$FIXTURE month "$ROUND" 1990 3 '15=Dentist|3 pm' '20=Café ½|  |Zürich'
$FIXTURE month "$ROUND" 1900 1 '1=First day'
$FIXTURE month "$ROUND" 9999 12 '31=Last day|of all'
$FIXTURE page "$ROUND" 1990 3 15 "$MODEL" '5=11:45 am│Y│Dentist, bring the X-rays' \
    '7=08:00 am│y│Pill' '8=08:00 pm│y│Pill' '10=12:00 am│ │Midnight' '12=  :    m│ │Call Bob, no time' \
    '13=  :    m│Y│Flagged, no time' '15=09:00 am│ │' '16=10:00 am│ │   Indented by three' \
    '17=  :    m│ │  Indented, no time'
$FIXTURE page "$ROUND" 1900 1 1 "$MODEL" '4=12:30 am│ │Just after the start'
$FIXTURE page "$ROUND" 9999 12 31 "$MODEL" '24=11:30 pm│y│Last of all'
for zone in UTC 'CET-1CEST,M3.5.0,M10.5.0/3' 'EST5EDT,M3.2.0,M11.1.0'; do
    rm -rf "$E2E_DIR/copy"
    mkdir "$E2E_DIR/copy"
    E2E_TZ=$zone at '1990-03-15 11:00:00' "$ROUND" export -o "$E2E_STATE/round.ics" ||
        fail "export -o in $zone"
    out=$(E2E_TZ=$zone at '1990-03-15 11:00:00' "$E2E_DIR/copy" import "$E2E_STATE/round.ics") ||
        fail "import of the export in $zone"
    [ "$out" = 'imported 15 events (0 already there)' ] || fail "import of the export in $zone said '$out'"
    for name in $(ls "$ROUND"); do
        cmp "$ROUND/$name" "$E2E_DIR/copy/$name" || fail "$name came back otherwise in $zone"
    done
    [ "$(ls "$E2E_DIR/copy")" = "$(ls "$ROUND")" ] || fail "other files in the copy: $(ls "$E2E_DIR/copy")"
done

# export -o gives what standard output gets; a failed export leaves the file as it was,
# and a relative FILE names a file of the folder kalviro was started in.
at '1990-03-15 11:00:00' "$ROUND" export -o "$E2E_STATE/round.ics" || fail "export -o"
cmp <(at '1990-03-15 11:00:00' "$ROUND" export) "$E2E_STATE/round.ics" || fail "export -o differs"
printf 'subscribed\n' > "$E2E_DIR/feed.ics"
status=0
at '1990-03-15 11:00:00' "$E2E_DIR" --dir round export 1990-02-30 -o feed.ics 2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && [ "$(cat "$E2E_DIR/feed.ics")" = subscribed ] || fail "a failed export touched the file"
at '1990-03-15 11:00:00' "$E2E_DIR" --dir round export -o feed.ics || fail "export -o with --dir"
cmp "$E2E_DIR/feed.ics" "$E2E_STATE/round.ics" || fail "export -o with --dir wrote elsewhere"
[ ! -e "$ROUND/feed.ics" ] || fail "export -o wrote into the calendar folder"

e2e_finish
