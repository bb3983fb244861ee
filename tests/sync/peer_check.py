#!/usr/bin/python3
"""Another client on the same collection: vdirsyncer keeps a vdir in step with it
and khal reads and writes that vdir. What KALVIRO puts up, khal lists; what khal
adds, changes and deletes arrives on the pages.

  peer_check.py KALVIRO [radicale|xandikos|cyrus]
"""
import datetime
import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import caldav_servers as servers  # noqa: E402
from caldav_servers import run  # noqa: E402
import calendar_fixture  # noqa: E402

MODEL = os.path.join(HERE, "..", "..", "MODEL.APT")
WINDOW = ["--from", "2030-01-01", "--to", "2030-12-31"]


def main():
    kalviro = sys.argv[1]
    kind = sys.argv[2] if len(sys.argv) > 2 else "radicale"
    servers.with_server(kind, "kalviro-peer-", lambda server, base: check(kalviro, server, base))
    print("peer check passed")


def check(kalviro_program, server, base):
    folder, vdir, env, vdirsyncer_conf, khal_conf = servers.peer_home(base, server)

    def vdirsyncer():
        run(["vdirsyncer", "-c", vdirsyncer_conf, "sync"], env)

    def khal(*args):
        return run(["khal", "-c", khal_conf, *args], env)

    def kalviro(*args):
        return run([kalviro_program, "--dir", folder, "sync", *args, *WINDOW], env)

    def page_texts(day):
        name = os.path.join(folder, "app%02d-%02d.%02d" % (day.month, day.day, day.year - 1900))
        if not os.path.exists(name):
            return []
        lines = open(name, "rb").read().split(b"\x1a")[0].decode("cp437").split("\r\n")
        return [lines[n].rstrip() for n in range(4, 25) if lines[n][11:].strip()]

    def listing():
        return khal("list", "--format", "{start-time} {title}", "2030-03-01", "2030-03-31")

    day = datetime.date(2030, 3, 15)
    page = os.path.join(folder, "app03-15.130")
    with open(page, "wb") as out:
        out.write(calendar_fixture.page_bytes(2030, 3, 15, MODEL, {
            4: "09:30 am│ │Café with Zoë", 5: "02:00 pm│y│Dentist"}))
    kalviro("--url", server.collection, "--user", server.user or "")
    run(["vdirsyncer", "-c", vdirsyncer_conf, "discover"], env)
    vdirsyncer()

    # What KALVIRO put up, khal lists, at the page's times.
    listed = listing()
    assert "09:30 Café with Zoë" in listed, listed
    assert "14:00 Dentist" in listed, listed

    # khal adds an event: it arrives on its page.
    khal("new", "-a", "peer", "2030-03-20", "10:00", "11:00", "Khal meeting")
    vdirsyncer()
    out = kalviro()
    assert "1 down" in out, out
    texts = page_texts(datetime.date(2030, 3, 20))
    assert texts == ["10:00 am│ │Khal meeting"], texts

    # A change made in khal's vdir: the summary of the dentist, and the meeting deleted.
    [dentist] = [p for p in glob.glob(os.path.join(vdir, "*.ics")) if "Dentist" in open(p).read()]
    text = open(dentist).read().replace("SUMMARY:Dentist", "SUMMARY:Dentist at noon")
    with open(dentist, "w") as f:
        f.write(text)
    [meeting] = [p for p in glob.glob(os.path.join(vdir, "*.ics"))
                 if "Khal meeting" in open(p).read()]
    os.unlink(meeting)
    vdirsyncer()
    out = kalviro()
    # The deletion is a line blanked and named, not a line brought down.
    assert "0 up, 1 down" in out and "1 blanked" in out, out
    assert 'blanked 2030-03-20 "Khal meeting"' in out, out
    texts = page_texts(day)
    assert "02:00 pm│y│Dentist at noon" in texts, texts
    assert page_texts(datetime.date(2030, 3, 20)) == [], page_texts(datetime.date(2030, 3, 20))

    # A page edit goes up and khal shows it after vdirsyncer.
    data = open(page, "rb").read().replace("Café with Zoë".encode("cp437"),
                                            "Café with Zoë and Ann".encode("cp437"))
    with open(page, "wb") as f:
        f.write(data)
    kalviro()
    vdirsyncer()
    listed = listing()
    assert "09:30 Café with Zoë and Ann" in listed, listed
    assert "14:00 Dentist at noon" in listed, listed
    assert not re.search(r"Khal meeting", listed), listed


if __name__ == "__main__":
    main()
