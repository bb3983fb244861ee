#!/usr/bin/python3
"""What an independent reader (python3-icalendar with python3-recurring-ical-events)
lists for an iCalendar file over a window, compared day by day with what kalviro's
pages and blocks hold after importing it (its agenda --json).

Usage: peer_compare.py FILE.ics FROM TO AGENDA.json
Prints one line for the file; exits 1 when the two differ, naming each difference.
Times are compared in the zone TZ names; cancelled events and occurrences count for
neither side. kalviro reads the file as it is; the peer is given it with three mends
for what it cannot take: it refuses a whole file for one alarm trigger it cannot read
(TRIGGER:-P300S), so such lines are left out; its expansion fails on an RDATE of
periods, so those become the periods' starts, the occurrences they stand for; and it
fails on an event whose DTSTART names no real day (the 32nd of March), which kalviro
skips, so the peer is not given that event. Zone names it does not know (Windows',
Outlook's, a vendor's path before a database name) are told it below.
"""
import collections
import datetime
import json
import os
import re
import sys
import zoneinfo

import icalendar
import recurring_ical_events

# The peer has no table of Windows zone names, nor of the names Windows shows for them;
# these are the names the test files use, each with the zone CLDR's windowsZones table
# gives it for the world ("001").
WINDOWS_ZONES = {
    "W. Europe Standard Time": "Europe/Berlin",
    "Pacific Standard Time": "America/Los_Angeles",
    "(UTC-05:00) Eastern Time (US & Canada)": "America/New_York",
    "(GMT+10:00) Canberra, Melbourne, Sydney": "Australia/Sydney",
}


def zone_named(tzid):
    """The zone of a TZID: a name of the table above, of the database, or of the
    database behind a vendor's path ("/softwarestudio.org/Olson_20011030_5/...")."""
    name = WINDOWS_ZONES.get(tzid, tzid)
    parts = name.split("/")
    for first in range(len(parts)):
        tail = "/".join(parts[first:])
        if not tail:
            continue
        try:
            return zoneinfo.ZoneInfo(tail)
        except (zoneinfo.ZoneInfoNotFoundError, ValueError):
            continue
    return None


def local_zone():
    return zoneinfo.ZoneInfo(os.environ.get("TZ", "UTC"))


def as_local(value, tzid):
    """A DTSTART's datetime as the local wall time."""
    if value.tzinfo is None and tzid:
        zone = zone_named(tzid)
        if zone is None:
            return value  # a zone nobody knows: local time, as kalviro reads it
        value = value.replace(tzinfo=zone)
    if value.tzinfo is None:
        return value
    return value.astimezone(local_zone()).replace(tzinfo=None)


TZID_PARAMETER = re.compile(rb';TZID=("[^"]*"|[^;:]*)')


def database_tzid(match):
    """A TZID parameter as the database's name of its zone, which the peer reads
    itself, when it is a name the peer does not know."""
    tzid = match.group(1).strip(b'"').decode()
    zone = zone_named(tzid)
    return b";TZID=" + (zone.key.encode() if zone is not None else match.group(1))


def readable_by_peer(text):
    """The text without the TRIGGER lines whose value the peer cannot read, and with
    the starts of RDATE periods for the periods."""
    kept = []
    event_start = None  # where the event being read begins in kept
    dropping = False  # within an event the peer is not given
    for line in text.split(b"\r\n"):
        upper = line.upper()
        if dropping:
            dropping = upper != b"END:VEVENT"
            continue
        if upper == b"BEGIN:VEVENT":
            event_start = len(kept)
        if upper.startswith(b"DTSTART") and b":" in line and event_start is not None:
            try:
                # The value follows the last colon: a quoted TZID may hold colons.
                icalendar.prop.vDDDTypes.from_ical(line.rsplit(b":", 1)[1].decode())
            except ValueError:
                del kept[event_start:]
                event_start = None
                dropping = True
                continue
        line = TZID_PARAMETER.sub(database_tzid, line)
        if line.upper().startswith(b"RDATE") and b"VALUE=PERIOD" in line.upper():
            name, values = line.split(b":", 1)
            name = b";".join(part for part in name.split(b";") if part.upper() != b"VALUE=PERIOD")
            line = name + b":" + b",".join(value.split(b"/")[0] for value in values.split(b","))
        if line.upper().startswith(b"TRIGGER") and b":" in line:
            value = line.split(b":", 1)[1].decode()
            try:
                icalendar.prop.vDDDTypes.from_ical(value)
            except ValueError:
                continue
        kept.append(line)
    return b"\r\n".join(kept)


def peer_days(path, first, last):
    with open(path, "rb") as stream:
        calendar = icalendar.Calendar.from_ical(readable_by_peer(stream.read()))
    timed = collections.Counter()
    all_day = set()
    end = last + datetime.timedelta(days=1)
    for event in recurring_ical_events.of(calendar).between(first, end):
        if str(event.get("STATUS", "")).upper() == "CANCELLED":
            continue
        start_property = event["DTSTART"]
        start = start_property.dt
        if isinstance(start, datetime.datetime):
            local = as_local(start, start_property.params.get("TZID"))
            if first <= local.date() <= last:
                timed[(local.date().isoformat(), local.strftime("%H:%M"))] += 1
            continue
        stop = event.get("DTEND")
        days = (stop.dt - start).days if stop is not None else 1
        for n in range(max(days, 1)):
            day = start + datetime.timedelta(days=n)
            if first <= day <= last:
                all_day.add(day.isoformat())
    return timed, all_day


def kalviro_days(agenda):
    timed = collections.Counter()
    all_day = set()
    for day in agenda:
        for appointment in day["appointments"]:
            if appointment["time"]:
                timed[(day["date"], appointment["time"])] += 1
            else:
                all_day.add(day["date"])
        if day["notes"]:
            all_day.add(day["date"])
    return timed, all_day


def main():
    path, first, last, agenda_path = sys.argv[1:5]
    first = datetime.date.fromisoformat(first)
    last = datetime.date.fromisoformat(last)
    with open(agenda_path, encoding="utf-8") as stream:
        agenda = json.load(stream)
    peer_timed, peer_all_day = peer_days(path, first, last)
    our_timed, our_all_day = kalviro_days(agenda)
    print("%s: the peer lists %d timed events and %d all-day days; the pages hold %d timed "
          "lines and %d all-day days" % (os.path.basename(path), sum(peer_timed.values()),
                                          len(peer_all_day), sum(our_timed.values()),
                                          len(our_all_day)))
    differences = []
    for key in sorted(set(peer_timed) | set(our_timed)):
        if peer_timed[key] != our_timed[key]:
            differences.append("  %s %s: the peer lists %d, the pages hold %d"
                               % (key[0], key[1], peer_timed[key], our_timed[key]))
    for day in sorted(peer_all_day ^ our_all_day):
        differences.append("  %s all day: %s" % (day, "only the peer" if day in peer_all_day
                                                   else "only the pages"))
    for line in differences:
        print(line)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
