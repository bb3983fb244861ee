#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Run once from anywhere; the files are committed. Each target's input format is
described at the top of its source: the month file seeds start with five date
bytes, the alarm seeds with two bytes of the time now, the key seeds and the
recovery file seeds with a flags byte.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
RULE = b"\xc4"
BAR = b"\xb3"
EOF = b"\x1a"


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- month files --------------------------------------------------------------

def month_lines(first_weekday, length, notes):
    """The 24 text lines of a month whose day 1 falls on first_weekday."""
    lines = []
    for week in range(6):
        for cell_line in range(4):
            text = b""
            for weekday in range(7):
                index = week * 7 + weekday
                day = index - first_weekday + 1
                if cell_line == 0:
                    number = b"%2d" % day if 1 <= day <= length else b"  "
                    text += number + RULE * 9
                else:
                    note = notes.get((index, cell_line), b"")
                    text += BAR + note.ljust(10)[:10]
            lines.append(text)
    return lines


def date_prefix(month, year, mday, wday):
    return bytes([month, year >> 8, year & 0xFF, mday - 1, wday])


def month_file(lines, end=b"\r\n"):
    return b"".join(line + end for line in lines)


def make_month_seeds():
    t = "month_file_fuzz"
    # 15 March 1990, a Thursday: day 1 on Thursday (cell 4).
    march = date_prefix(2, 90, 15, 4)
    notes = {(18, 1): b"dentist", (18, 2): b"10:30", (25, 1): b"Anna \x81ber",
             (30, 3): b"tax forms!"}
    lines = month_lines(4, 31, notes)
    saved = month_file(lines)
    assert len(saved) == 24 * 79
    write(t, "saved-march-1990", march + saved)
    write(t, "fresh-february-1987", date_prefix(1, 87, 28, 6) + month_file(month_lines(0, 28, {})))
    write(t, "fresh-december-1990", date_prefix(11, 90, 1, 6) + month_file(month_lines(6, 31, {})))
    write(t, "february-2000-leap", date_prefix(1, 100, 29, 2) + month_file(month_lines(2, 29, {})))
    write(t, "bare-lf", march + month_file(lines, b"\n"))
    write(t, "short-lines", march + month_file([l[:60] if i % 3 == 0 else l for i, l in enumerate(lines)]))
    write(t, "long-lines", march + month_file([l + b"overflow text" if i % 5 == 1 else l for i, l in enumerate(lines)]))
    write(t, "eof-in-middle", march + saved[:700] + EOF + saved[700:])
    write(t, "zero-bytes", march + saved[:100] + b"\0\0\0" + saved[103:400] + b"\0" + saved[401:])
    write(t, "lone-cr", march + saved.replace(b"\r\n", b"\r", 5))
    write(t, "cr-cr-lf", march + saved.replace(b"\r\n", b"\r\r\n"))
    write(t, "cut-mid-line", march + saved[:1000])
    write(t, "day-numbers-changed", march + saved.replace(b" 1" + RULE, b"42" + RULE, 1).replace(b"15" + RULE, b"-3" + RULE))
    write(t, "more-than-24-lines", march + saved + saved[:300])
    rng = random.Random(1990)
    write(t, "binary-noise", march + bytes(rng.randrange(256) for _ in range(1900)))
    write(t, "empty-file", march)
    write(t, "empty", b"")


# ---- page files ---------------------------------------------------------------

def page_bytes(lines):
    return b"".join(line.ljust(78)[:78] + b"\r\n" for line in lines) + EOF


def make_page_seeds():
    t = "page_file_fuzz"
    heading = [b"THURSDAY  3-15-90",
               b"                                APPOINTMENTS",
               b"  Time  \xb3A\xb3 What",
               RULE * 8 + b"\xc5" + RULE + b"\xc5" + RULE * 67]
    appointments = [b" 9:00 am\xb3y\xb3 standup", b"11:45 am\xb3Y\xb3 dentist, bring the card",
                    b"12:30 pm\xb3 \xb3 lunch with Anna", b" 1:35 pm\xb3y\xb3 call the bank"]
    appointments += [b"  :   m\xb3 \xb3"] * (21 - len(appointments))
    lines = heading + appointments
    saved = page_bytes(lines)
    assert len(saved) == 2001
    write(t, "saved-page", saved)
    with open(os.path.join(HERE, "..", "MODEL.APT"), "rb") as f:
        write(t, "model-page", f.read())
    write(t, "no-eof-mark", saved[:-1])
    write(t, "bare-lf", saved.replace(b"\r\n", b"\n"))
    write(t, "short-lines", b"".join(l.rstrip() + b"\r\n" for l in lines) + EOF)
    write(t, "line-of-79", page_bytes(lines[:5]).replace(EOF, b"") + b"x" * 79 + b"\r\n" + page_bytes(lines[5:]))
    write(t, "long-lines", b"".join(l.ljust(78) + b"and much more text past column 78" + b"\r\n" for l in lines) + EOF)
    write(t, "eof-in-middle", saved[:900] + EOF + saved[900:])
    write(t, "zero-bytes", saved[:170] + b"\0" * 5 + saved[175:])
    write(t, "lone-cr", saved.replace(b"\r\n", b"\r", 3))
    write(t, "cr-at-column-78", b"".join(l.ljust(77)[:77] + b"\r\r\n" for l in lines) + EOF)
    write(t, "ten-lines", page_bytes(lines[:10])[:-1])
    write(t, "extra-lines", saved[:-1] + saved)
    rng = random.Random(2001)
    write(t, "binary-noise", bytes(rng.randrange(256) for _ in range(2001)))
    write(t, "empty", b"")


# ---- recovery files -----------------------------------------------------------

def fnv1a_64(data):
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


def recovery_file(kind, base_state, name, folder, base, edited):
    body = b"kalviro-recovery 1 %s %s %d %s %d %s\n" % (kind, base_state, len(name), name,
                                                        len(folder), folder) + base + edited
    return body + b"sum %016x\n" % fnv1a_64(body)


def make_recovery_seeds():
    t = "recovery_file_fuzz"
    as_is, sealed, file_now = b"\x00", b"\x01", b"\x02"
    folder = b"/home/ann/calendar"
    fresh = month_file(month_lines(4, 31, {}))
    noted = month_file(month_lines(4, 31, {(18, 1): b"Dentist", (18, 2): b"3 pm"}))
    changed = month_file(month_lines(4, 31, {(19, 1): b"Bank"}))
    with open(os.path.join(HERE, "..", "MODEL.APT"), "rb") as f:
        model = f.read()
    page = model.replace(b"  :   m\xb3 \xb3" + b" " * 67, b"11:45 am\xb3y\xb3 dentist".ljust(78), 1)
    assert len(fresh) == 1896 and len(model) == 2001 and len(page) == 2001

    month = recovery_file(b"month", b"none", b"CAL3.90", folder, fresh, noted)
    write(t, "month-no-file", as_is + month)
    write(t, "month-file-made-since", file_now + month)
    write(t, "month-over-its-file", file_now + recovery_file(b"month", b"file", b"CAL3.90", folder, fresh, noted))
    write(t, "month-over-a-changed-file", file_now + recovery_file(b"month", b"file", b"CAL3.90", folder, changed, noted))
    write(t, "month-as-saved", file_now + recovery_file(b"month", b"file", b"CAL3.90", folder, noted, noted))
    write(t, "page-no-file", as_is + recovery_file(b"page", b"none", b"app03-15.90", folder, model, page))
    write(t, "page-file-made-since", file_now + recovery_file(b"page", b"none", b"app03-15.90", folder, model, page))
    write(t, "folder-with-line-end", as_is + recovery_file(b"month", b"none", b"CAL3.90", b"/home/ann/my\ncal endar", fresh, noted))
    write(t, "binary-contents", sealed + recovery_file(b"page", b"file", b"app03-15.90", folder,
                                                      bytes(range(256)) * 7 + model[:209], b"\x00\x1a\r\n" * 500 + b"x")[:-21])
    write(t, "cut-in-the-base", as_is + month[:900])
    write(t, "checksum-wrong", as_is + month[:-2] + b"0\n")
    write(t, "kind-on-wrong-size", sealed + recovery_file(b"page", b"none", b"CAL3.90", folder, fresh, noted)[:-21])
    write(t, "name-with-folder", sealed + recovery_file(b"month", b"none", b"../CAL3", folder, fresh, noted)[:-21])
    write(t, "relative-folder", sealed + recovery_file(b"month", b"none", b"CAL3.90", b"home/ann", fresh, noted)[:-21])
    write(t, "lengths-wrong", sealed + month[:-21].replace(b" 7 CAL3.90", b" 70 CAL3.90", 1))
    write(t, "header-only", sealed + b"kalviro-recovery 1 month none 7 CAL3.90 18 /home/ann/calendar\n")
    write(t, "foreign-text", as_is + b"#!/bin/sh\necho not a copy\n")
    write(t, "empty", b"")


# ---- alarm lines --------------------------------------------------------------

def make_alarm_seeds():
    t = "alarm_line_fuzz"

    def now(hour, minute):
        return bytes([hour, minute])

    write(t, "quarter-to-noon", now(10, 30) + b"11:45 am|y|text")
    write(t, "half-past-noon-pm", now(11, 0) + b"12:30 pm y")
    write(t, "half-past-noon-am", now(11, 0) + b"12:30 am\xb3y\xb3 early lunch")
    write(t, "afternoon-loud", now(13, 0) + b" 1:35 pm Y")
    write(t, "upper-case-p", now(11, 0) + b" 1:35 Pm\xb3y\xb3")
    write(t, "same-minute", now(11, 0) + b"11:00 am\xb3y\xb3 not later")
    write(t, "blank-letter-column", now(8, 0) + b" 9:15  m\xb3 y\xb3")
    write(t, "out-of-range", now(0, 0) + b"13:00 pm\xb3y\xb3\n 9:60 am\xb3y\xb3\n-1:30 am\xb3y\xb3\n99:99 pm\xb3Y\xb3")
    write(t, "first-flagged-wins", now(8, 0) + b"10:00 am\xb3y\xb3 first\n 9:00 am\xb3y\xb3 second")
    write(t, "unflagged-then-flagged", now(8, 0) + b"10:00 am\xb3n\xb3\n\n10:30 am\xb3 \xb3\n11:00 am\xb3Y\xb3 this one")
    write(t, "signs-and-spaces", now(8, 0) + b"+9:+5 am y y\n 1: 2\tp\tmy\n1:2pmxy")
    write(t, "long-line", now(5, 5) + b" 6:00 am\xb3y\xb3" + b"x" * 120)
    write(t, "zero-in-line", now(5, 5) + b" 6:\x0000 am\xb3y\xb3")
    write(t, "twenty-two-lines", now(23, 58) + b"\n".join(b"11:59 pm|y|late" for _ in range(22)))
    write(t, "garbage", now(12, 0) + b"::: ~~ \xff\xfe\x01\x02 y\n%d%n%s\n\x1a\x1b[A")
    write(t, "empty", b"")


# ---- the alarm setting and the ringer's record -------------------------------

def make_setting_seeds():
    t = "alarm_setting_fuzz"
    write(t, "three-lines", b"11:45:02\n2026-03-15\n/home/a/calendar\n")
    write(t, "crlf", b"11:45:02\r\n2026-03-15\r\n/cal\r\n")
    write(t, "no-final-lf", b"00:00:02\n2024-02-29\n/a b/c")
    write(t, "one-line-of-before", b"13:35:02\n")
    write(t, "one-line-no-lf", b"23:59:59")
    write(t, "not-bcd", b"1A:45:02\n2026-03-15\n/cal\n")
    write(t, "no-real-day", b"11:45:02\n2026-02-29\n/cal\n")
    write(t, "relative-folder", b"11:45:02\n2026-03-15\ncal\n")
    write(t, "folder-ending-in-cr", b"11:45:02\n2026-03-15\n/cal\r\r\n")
    write(t, "fourth-line", b"11:45:02\n2026-03-15\n/cal\nmore\n")
    write(t, "zero-in-folder", b"11:45:02\n2026-03-15\n/c\x00l\n")
    write(t, "long-folder", b"11:45:02\n2026-03-15\n/" + b"x" * 5000 + b"\n")
    write(t, "empty", b"")

    t = "ring_record_fuzz"
    write(t, "three-rings", b"2026-03-15 11:45|11:45 am\xb3y\xb3Dentist\n2026-03-15 00:05|\n"
          b"1999-12-31 23:59|x|y\n")
    write(t, "damaged-lines", b"2026-03-15 09:00|first\n2026-13-15 11:45|\n2026-03-15 24:00|\n"
          b"20x6-03-15 11:45|\n2026-03-15 11:4\n\n2026-03-15 10:00|last")
    write(t, "long-line", b"2026-03-15 11:45|" + b"x" * 100 + b"\n")
    write(t, "cr-in-line", b"2026-03-15 11:45|a\rb\r\n")
    write(t, "more-than-kept", b"".join(b"2026-03-15 %02d:%02d|\n" % (i // 60, i % 60) for i in range(80)))
    write(t, "with-folders", b"2026-03-15 11:45 0123456789abcdef|11:45 am\xb3y\xb3Dentist\n"
          b"2026-03-15 11:45|old, any folder\n2026-03-15 11:45 0000000000000000|zero\n"
          b"2026-03-15 11:45 0123456789ABCDEF|upper\n2026-03-15 11:45 0123|short\n")
    write(t, "empty", b"")

    t = "calendar_folders_fuzz"
    write(t, "two-folders", b"1773570000 /home/a/calendar\n1773571000 /home/a/work cal\n")
    write(t, "damaged-lines", b"x /a\n1773570000 relative\n1773570000\n /b\n"
          b"99999999999999999999 /c\n1773570000 /ok\n-5 /d\n")
    write(t, "named-twice", b"100 /a\n300 /a\n200 /a\n")
    write(t, "more-than-kept", b"".join(b"%d /f%d\n" % (1000 + i, i) for i in range(40)))
    write(t, "cr-and-no-lf", b"1773570000 /a\r\n1773570000 /b")
    write(t, "zero-in-path", b"1773570000 /a\x00b\n")
    write(t, "long-path", b"1773570000 /" + b"x" * 5000 + b"\n")
    write(t, "empty", b"")


# ---- key sequences ------------------------------------------------------------

ESC = b"\x1b"


def make_key_seeds():
    t = "key_decoder_fuzz"
    free_latin1, free_utf8 = b"\x00", b"\x01"
    write(t, "xterm-function-keys", free_utf8 + ESC + b"OP" + ESC + b"OQ" + ESC + b"OR" + ESC + b"OS"
          + ESC + b"[15~" + ESC + b"[17~" + ESC + b"[21~" + ESC + b"[24~" + ESC + b"[1;2P" + ESC + b"[15;5~")
    write(t, "xterm-arrows", free_utf8 + ESC + b"[A" + ESC + b"[B" + ESC + b"[C" + ESC + b"[D"
          + ESC + b"OA" + ESC + b"OD" + ESC + b"[1;5C" + ESC + b"[1;5D" + ESC + b"[H" + ESC + b"[F"
          + ESC + b"[5~" + ESC + b"[6~" + ESC + b"[Z" + ESC + b"[1;3C")
    write(t, "rxvt-keys", free_latin1 + ESC + b"[11~" + ESC + b"[14~" + ESC + b"[7~" + ESC + b"[8~"
          + ESC + b"[2$" + ESC + b"[3^" + ESC + b"[23@" + ESC + b"Oa" + ESC + b"Od" + ESC + b"[c" + ESC + b"[b")
    write(t, "linux-console", free_latin1 + ESC + b"[[A" + ESC + b"[[B" + ESC + b"[[E" + ESC + b"\t"
          + ESC + b"[1~" + ESC + b"[4~" + ESC + b"[3~")
    write(t, "keypad", free_utf8 + ESC + b"Op" + ESC + b"Oy" + ESC + b"Oj" + ESC + b"OM" + ESC + b"OX")
    write(t, "typed-text", free_utf8 + b"Hello, world! \x7f\x08\r\n\t~")
    write(t, "utf8-text", free_utf8 + "äöü ß € ─│┼ ☺ 日本".encode())
    write(t, "latin1-text", free_latin1 + "äöü ß".encode("latin-1") + b"\x85\x9f\xa0\xff")
    write(t, "broken-utf8", free_utf8 + b"\xc3\x28\xe2\x82\xf0\x9f\x98\xed\xa0\x80\xc0\xaf\x80\xbf\xfe\xff\xf5")
    write(t, "lone-escape", free_utf8 + ESC)
    write(t, "alt-keys", free_utf8 + ESC + b"x" + ESC + ESC + ESC + b"[A" + ESC + ESC + b"OP" + ESC + "ä".encode())
    write(t, "broken-sequences", free_utf8 + ESC + b"[1;5" + ESC + b"[" + b"\x01" + ESC + b"O" + b"\r"
          + ESC + b"[12" + b"\xc3\xa4" + ESC + b"[[" + b"\x7f" + ESC + b"[?1;2" + ESC)
    write(t, "mouse-and-paste", free_utf8 + ESC + b"[M !!" + ESC + b"[<0;10;5M" + ESC + b"[200~pasted" + ESC + b"[201~")
    write(t, "long-sequence", free_utf8 + ESC + b"[" + b"1;" * 30 + b"~" + ESC + b"[" + b"9" * 40 + b"A")
    # Added sequences: count 2 in bits 2-4 of the flags byte.
    write(t, "added-sequences", bytes([0x01 | (2 << 2)]) + bytes([3]) + b"[11~" + bytes([0x3B])
          + bytes([1]) + b"OP" + bytes([0x3C]) + ESC + b"[11~" + ESC + b"OP" + ESC + b"[11")

    def segment(alt, ss3, ending, params, tail=b""):
        return bytes([int(alt) | int(ss3) << 1 | ending << 2, len(params)]) + bytes(
            b - 0x20 for b in params) + tail

    def final(byte):
        return bytes([byte - 0x40])

    seq_utf8 = bytes([0x03])
    write(t, "framed-sequences", seq_utf8 + segment(False, False, 0, b"1;5", final(ord("C")))
          + segment(False, True, 0, b"", final(ord("P"))) + segment(True, False, 0, b"15", final(ord("~")))
          + segment(False, True, 0, b"", final(ord("p"))) + segment(False, False, 0, b"", final(ord("["))) + final(ord("A"))
          + segment(False, False, 0, b"", final(ord("M"))) + b" !!")
    write(t, "framed-broken", seq_utf8 + segment(False, False, 1, b"1;5", b"\x0d")
          + segment(False, False, 1, b"12", b"\x44") + segment(False, True, 2, b"2")
          + segment(True, False, 3, b"?25") + segment(False, False, 0, b"2$", b"5~"))
    write(t, "framed-latin1-added", bytes([0x02 | (1 << 2)]) + bytes([0, 3]) + bytes(b - 0x20 for b in b"1;5")
          + final(ord("C")) + bytes([0x74]) + segment(False, False, 0, b"1;5", final(ord("C")))
          + segment(False, False, 0, b"9" * 40, final(ord("A"))))


if __name__ == "__main__":
    make_month_seeds()
    make_page_seeds()
    make_alarm_seeds()
    make_setting_seeds()
    make_key_seeds()
    make_recovery_seeds()
