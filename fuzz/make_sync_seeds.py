#!/usr/bin/env python3
"""Writes the seed corpus of the sync's fuzz targets: WebDAV answers as Radicale and
Xandikos give them (prefixes, 404 and 507 responses, sync tokens), and status files
made with the schema the program lays, whole, cut and with rows out of range.

Run once from anywhere; the files are committed.
"""
import os
import sqlite3
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


ANSWERS = {
    "collection": b'<?xml version="1.0"?><multistatus xmlns="DAV:" '
                  b'xmlns:C="urn:ietf:params:xml:ns:caldav" xmlns:CS="http://calendarserver.org/ns/">'
                  b"<response><href>/ann/work/</href><propstat><prop><resourcetype><collection/>"
                  b"<C:calendar/></resourcetype><displayname>Work</displayname>"
                  b'<C:supported-calendar-component-set><C:comp name="VEVENT"/>'
                  b"</C:supported-calendar-component-set><CS:getctag>\"c1\"</CS:getctag>"
                  b"<sync-token>http://radicale.org/ns/sync/1</sync-token>"
                  b"<current-user-privilege-set><privilege><read/></privilege><privilege><write/>"
                  b"</privilege></current-user-privilege-set></prop>"
                  b"<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
    "sync-changes": b'<ns0:multistatus xmlns:ns0="DAV:"><ns0:response><ns0:href>/c/a.ics</ns0:href>'
                    b"<ns0:propstat><ns0:prop><ns0:getetag>\"e1\"</ns0:getetag></ns0:prop>"
                    b"<ns0:status>HTTP/1.1 200 OK</ns0:status></ns0:propstat></ns0:response>"
                    b"<ns0:response><ns0:href>/c/b.ics</ns0:href><ns0:status>HTTP/1.1 404 Not Found"
                    b"</ns0:status></ns0:response><ns0:response><ns0:href>/cal/</ns0:href>"
                    b"<ns0:status>HTTP/1.1 507 Insufficient Storage</ns0:status></ns0:response>"
                    b"<ns0:sync-token>t2</ns0:sync-token></ns0:multistatus>",
    "multiget": b'<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:response>'
                b"<d:href>/c/a.ics</d:href><d:propstat><d:prop><d:getetag>W/\"w\"</d:getetag>"
                b"<c:calendar-data>BEGIN:VCALENDAR&#13;\nBEGIN:VEVENT&#13;\nUID:a&#13;\n"
                b"SUMMARY:a &amp; b&#13;\nEND:VEVENT&#13;\nEND:VCALENDAR&#13;\n</c:calendar-data>"
                b"</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                b"</d:multistatus>",
    "error": b'<?xml version="1.0"?><D:error xmlns:D="DAV:"><D:valid-sync-token/></D:error>',
    "entities": b'<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;">]>'
                b'<multistatus xmlns="DAV:"><response><href>&b;</href></response></multistatus>',
    "cut": b'<multistatus xmlns="DAV:"><response><href>/c/a.ics</href><propstat><prop>',
}

SCHEMA = (
    "CREATE TABLE items (href TEXT PRIMARY KEY, uid TEXT NOT NULL, etag TEXT NOT NULL,"
    " ical TEXT NOT NULL);"
    "CREATE TABLE lines (href TEXT NOT NULL, day TEXT NOT NULL, kind INTEGER NOT NULL,"
    " line INTEGER NOT NULL, text BLOB NOT NULL, PRIMARY KEY (day, kind, line));"
    "CREATE INDEX lines_of_item ON lines (href);"
    "CREATE TABLE pending (href TEXT PRIMARY KEY, uid TEXT NOT NULL, action TEXT NOT NULL,"
    " text TEXT NOT NULL);"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);")


def status(version, rows):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "status")
        db = sqlite3.connect(path)
        db.executescript(SCHEMA)
        db.executemany("INSERT INTO items VALUES (?, ?, ?, ?)", rows["items"])
        db.executemany("INSERT INTO lines VALUES (?, ?, ?, ?, ?)", rows["lines"])
        db.executemany("INSERT INTO pending VALUES (?, ?, ?, ?)", rows.get("pending", []))
        db.execute("INSERT INTO meta VALUES ('sync-token', 't1')")
        db.execute("PRAGMA user_version = %d" % version)
        db.commit()
        db.close()
        return open(path, "rb").read()


def main():
    for name, data in ANSWERS.items():
        write("multistatus_fuzz", name, data)
    rows = {
        "items": [("/c/a.ics", "a", '"e1"', "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
                  ("/c/b.ics", "b", "", "")],
        "lines": [("/c/a.ics", "2030-03-15", 0, 4, b"11:00 am\xb3 \xb3Dentist"),
                  ("/c/a.ics", "2030-03-15", 1, 2, b"Holiday"),
                  ("/c/b.ics", "2030-03-16", 0, 99, b"out of range"),
                  ("/c/gone.ics", "2030-03-17", 1, 1, b"no item")],
        "pending": [("/c/b.ics", "b", "put", "BEGIN:VCALENDAR")],
    }
    whole = status(1, rows)
    write("sync_status_fuzz", "status", whole)
    write("sync_status_fuzz", "status-cut", whole[:len(whole) // 2])
    write("sync_status_fuzz", "status-newer", status(7, rows))
    write("sync_status_fuzz", "status-unversioned", status(0, rows))
    write("sync_status_fuzz", "empty", b"")


if __name__ == "__main__":
    main()
