#!/usr/bin/env python3
"""Writes the seed corpus of save_copy_fuzz into fuzz/corpus/save_copy_fuzz/.

Run once from anywhere; the files are committed. A save copy is laid out as the
comment above SaveCopy in src/files/files.h says: a header, the old bytes, and a
trailer with their digest. The seeds are whole copies and copies damaged the ways a
crash, a full disk or a hand edit damage them.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "save_copy_fuzz")


def fnv1a(data):
    digest = 14695981039346656037
    for byte in data:
        digest ^= byte
        digest = (digest * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return digest


def copy(target, new, old, old_length=None, trailer_digest=None):
    length = len(old) if old_length is None else old_length
    digest = fnv1a(old) if trailer_digest is None else trailer_digest
    return (b"kalviro save copy 1\n" + b"target " + target + b"\n" +
            b"new %d %016x\n" % (len(new), fnv1a(new)) + b"old %d\n\n" % length + old +
            b"end %016x\n" % digest)


def write(name, data):
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, name), "wb") as f:
        f.write(data)


MONTH = b"".join(b" %2d" % day + b"\xc4" * 9 + b"\r\n" for day in range(1, 25)) + b"\x1a"
PAGE = b"09:30 dentist\r\n\r\n12:00 lunch with Ann\r\n" + b"\x00" * 3 + b"\r\x1a"
TARGET = b"/home/user/calendars/CAL3.90"

write("whole-month", copy(TARGET, MONTH.replace(b" 1", b" X"), MONTH))
write("whole-page", copy(b"/home/user/calendars/03151990.PG", PAGE + b"more", PAGE))
write("empty-old", copy(TARGET, b"new", b""))
write("empty-new", copy(TARGET, b"", MONTH))
write("root-target", copy(b"/x", b"n", b"o"))
write("longest-target", copy(b"/" + b"t" * 4094, b"n", b"o"))
write("too-long-target", copy(b"/" + b"t" * 4095, b"n", b"o"))
write("relative-target", copy(b"calendars/CAL3.90", b"n", MONTH))
write("zero-in-target", copy(b"/home/us\x00er/CAL3.90", b"n", MONTH))
write("cut-in-old-bytes", copy(TARGET, b"new", MONTH)[:-200])
write("cut-in-trailer", copy(TARGET, b"new", MONTH)[:-5])
write("cut-in-header", copy(TARGET, b"new", MONTH)[:40])
write("byte-added", copy(TARGET, b"new", MONTH) + b"\n")
write("digest-wrong", copy(TARGET, b"new", MONTH, trailer_digest=fnv1a(MONTH) ^ 1))
write("digest-upper-case", copy(TARGET, b"new", MONTH).replace(
    b"end %016x" % fnv1a(MONTH), (b"end %016X" % fnv1a(MONTH))))
write("old-length-longer", copy(TARGET, b"new", MONTH, old_length=len(MONTH) + 1))
write("old-length-overflows", copy(TARGET, b"new", MONTH, old_length=2**64))
write("old-length-largest", copy(TARGET, b"new", MONTH, old_length=2**64 - 1))
write("no-blank-line", copy(TARGET, b"new", MONTH).replace(b"\n\n", b"\n", 1))
write("other-version", copy(TARGET, b"new", MONTH).replace(b"copy 1", b"copy 2", 1))
write("empty", b"")
write("month-file", MONTH)
write("noise", bytes((i * 131 + 7) % 256 for i in range(3000)))
