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
    '6=02:00 pm│ │Café with Zoë ─ ½ hour' '7=12:00 am│y│Midnight' '8=  :    m│ │No time, not exported' \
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
[ "$out" = 'imported 6 events (0 already there)' ] || fail "import said '$out'"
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
[ "$out" = 'imported 6 events (0 already there)' ] && [ -f "$E2E_DIR/elsewhere/app03-15.90" ] ||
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
[ "$(cat "$E2E_STATE/out")" = 'imported 4 events (0 already there)' ] || fail "full page: $(cat "$E2E_STATE/out")"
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
check_broken "$(head -c 200 "$FIXTURE_ICS")" 'line 12: cannot read "TR"'  # cut inside a line
check_broken "$(sed 's/^DTSTART:19900305T170000Z/DTSTART:1990030/' "$FIXTURE_ICS")" \
    'line 31: cannot read "DTSTART:1990030"'
check_broken "$(sed 's/^SUMMARY:Choir/Choir practice/' "$FIXTURE_ICS")" 'line 33: cannot read "Choir practice"'
status=0; at '1990-03-01 09:00:00' "$E2E_DIR/untouched" import "$E2E_DIR/no-such.ics" 2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && grep -q 'no-such.ics: No such file or directory' "$E2E_STATE/err" || fail "a missing file"
status=0; at '1990-03-01 09:00:00' "$E2E_DIR/untouched" import "$FIXTURE_ICS" --from 1990-03-05 --to 1990-03-01 \
    2> "$E2E_STATE/err" || status=$?
[ "$status" = 2 ] && [ -z "$(ls -A "$E2E_DIR/untouched")" ] || fail "--from after --to gave $status"

# ---- Export, then import into an empty folder: the same notes and lines -------------------

unset E2E_TZ
mkdir "$E2E_DIR/copy"
at '1990-03-15 11:00:00' "$SOURCE" export > "$E2E_STATE/all.ics"
out=$(at '1990-03-15 11:00:00' "$E2E_DIR/copy" import "$E2E_STATE/all.ics") || fail "import of the export"
[ "$out" = 'imported 6 events (0 already there)' ] || fail "import of the export said '$out'"
# Lines without a valid time stay behind; import puts a day's events in time order.
agenda_of() { at '1990-03-15 11:00:00' "$1" agenda 1990-03-01 --days 61 --json; }
python3 -c '
import json, sys
def timed(days):
    return [(d["date"], d["notes"], sorted((a["time"], a["shown"], a["alarm"], a["text"])
             for a in d["appointments"] if a["time"])) for d in days]
source, copy = json.loads(sys.argv[1]), json.loads(sys.argv[2])
assert timed(source) == timed(copy), (timed(source), timed(copy))
assert all(a["time"] for d in copy for a in d["appointments"]), copy
' "$(agenda_of "$SOURCE")" "$(agenda_of "$E2E_DIR/copy")" || fail "the copy holds other notes or lines"
cmp "$SOURCE/CAL3.90" "$E2E_DIR/copy/CAL3.90" || fail "the notes came back in other places"

e2e_finish
