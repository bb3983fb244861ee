#!/usr/bin/env python3
"""Writes month and page files the way the program lays them out, from plain text,
so that the end-to-end tests build their folders and expected bytes without the
program's own writers. Python's cp437 codec does the character set.

  calendar_fixture.py month FOLDER YEAR MONTH DAY=LINE1|LINE2|LINE3 ...
  calendar_fixture.py page FOLDER YEAR MONTH DAY MODEL N=LINE ...

A page LINE is the whole appointment line as the screen shows it, e.g.
"11:45 am│Y│Dentist"; lines not given are MODEL's.
"""
import calendar
import datetime
import os
import sys

WEEKDAYS = ["SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"]


def cp437(text):
    return text.encode("cp437")


def month_bytes(year, month, notes):
    first = (datetime.date(year, month, 1).weekday() + 1) % 7  # Sunday = 0
    length = calendar.monthrange(year, month)[1]
    lines = []
    for week in range(6):
        rows = [b"", b"", b"", b""]
        for weekday in range(7):
            day = week * 7 + weekday - first + 1
            number = b"%2d" % day if 1 <= day <= length else b"  "
            rows[0] += number + b"\xc4" * 9
            block = notes.get(day, ["", "", ""]) if 1 <= day <= length else ["", "", ""]
            for n in range(3):
                rows[n + 1] += b"\xb3" + cp437(block[n]).ljust(10, b" ")
        lines.extend(row[:77] for row in rows)
    return b"".join(line + b"\r\n" for line in lines)


def page_bytes(year, month, day, model, lines):
    with open(model, "rb") as f:
        model_lines = f.read().split(b"\x1a")[0].split(b"\r\n")[:25]
    model_lines += [b""] * (25 - len(model_lines))
    weekday = (datetime.date(year, month, day).weekday() + 1) % 7
    header = b"%s %2d-%2d-%2d" % (WEEKDAYS[weekday].encode(), month, day, year % 100)
    page = [header] + model_lines[1:]
    for n, text in lines.items():
        page[n] = cp437(text)
    return b"".join(line[:78].ljust(78, b" ") + b"\r\n" for line in page) + b"\x1a"


def main():
    kind, folder = sys.argv[1], sys.argv[2]
    if kind == "month":
        year, month = int(sys.argv[3]), int(sys.argv[4])
        notes = {}
        for item in sys.argv[5:]:
            day, text = item.split("=", 1)
            notes[int(day)] = (text.split("|") + ["", "", ""])[:3]
        name = "CAL%d.%d" % (month, year - 1900)
        data = month_bytes(year, month, notes)
    else:
        year, month, day, model = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
        lines = {}
        for item in sys.argv[7:]:
            n, text = item.split("=", 1)
            lines[int(n)] = text
        name = "app%02d-%02d.%02d" % (month, day, year - 1900)
        data = page_bytes(year, month, day, model, lines)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
