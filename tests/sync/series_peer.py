#!/usr/bin/python3
"""A repeating entry made here goes up to the server as one recurring event when the
folder syncs, and khal (through vdirsyncer) shows it as one series; its occurrences
stay on the pages once, an occurrence edited on its page reaches khal as an override.

  series_peer.py KALVIRO
"""
import glob
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import caldav_servers as servers  # noqa: E402
from caldav_servers import run  # noqa: E402

MODEL = os.path.join(HERE, "..", "..", "MODEL.APT")
NOW = "2030-01-07 10:00:00"  # a Monday


def faketime_library():
    listed = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    return [line for line in listed.split("\n") if line.endswith("libfaketime.so.1")][0]


def main():
    kalviro_program = sys.argv[1]
    servers.with_server("radicale", "kalviro-series-peer-",
                        lambda server, base: check(kalviro_program, server, base))
    print("series peer check passed")


def check(kalviro_program, server, base):
    folder, vdir, env, vdirsyncer_conf, khal_conf = servers.peer_home(base, server)
    shutil.copy(MODEL, folder)
    timed = dict(env, LD_PRELOAD=faketime_library(), FAKETIME="@" + NOW)

    def kalviro(*args):
        return run([kalviro_program, "--dir", folder, *args], timed)

    def vdirsyncer():
        run(["vdirsyncer", "-c", vdirsyncer_conf, "sync"], env)

    def khal_list():
        return run(["khal", "-c", khal_conf, "list", "--format", "{start-date} {start-time} "
                    "{title}{repeat-symbol}", "2030-01-07", "2030-01-28"], env)

    def page_texts(month, day):
        name = os.path.join(folder, "app%02d-%02d.130" % (month, day))
        if not os.path.exists(name):
            return []
        lines = open(name, "rb").read().split(b"\x1a")[0].decode("cp437").split("\r\n")
        return [lines[n].rstrip() for n in range(4, 25) if lines[n][11:].strip()]

    def recurring_on_server():
        return [text for text in server.events().values() if "RRULE:" in text]

    out = kalviro("add", "tuesday", "7pm", "--every", "week", "Choir")
    assert re.match(r"repeats/.*: FREQ=WEEKLY, 53 placed, 2030-01-08 to 2031-01-07", out), out
    out = kalviro("sync", "--url", server.collection, "--user", server.user)
    assert 'put up the repeating entry "Choir" as one event (FREQ=WEEKLY)' in out, out
    assert "is kept there from now on" in out, out
    events = server.events()
    assert len(events) == 1, events  # the series, none of its occurrences alone
    [series] = events.values()
    assert "RRULE:FREQ=WEEKLY" in series and "SUMMARY:Choir" in series, series
    assert "TZID=Europe/Berlin" in series, series
    assert glob.glob(os.path.join(folder, "repeats", "*.ics")) == [], "the store kept it"
    assert kalviro("repeats") == "no repeating entries\n"
    for day in (8, 15, 22):
        assert page_texts(1, day) == ["07:00 pm│ │Choir"], (day, page_texts(1, day))

    # A run with nothing changed puts nothing up and places nothing twice.
    out = kalviro("sync")
    assert "0 up, 0 down, 0 conflicts kept both, 0 failed" in out, out
    assert len(server.events()) == 1, server.events()
    assert page_texts(1, 15) == ["07:00 pm│ │Choir"], page_texts(1, 15)

    run(["vdirsyncer", "-c", vdirsyncer_conf, "discover"], env)
    vdirsyncer()
    listed = khal_list()
    for day in ("2030-01-08", "2030-01-15", "2030-01-22"):
        assert re.search("^%s 19:00 Choir ?\\S$" % day, listed, re.M), listed
    assert len(glob.glob(os.path.join(vdir, "*.ics"))) == 1, "khal holds more than the series"

    # An occurrence edited on its page goes up as an override of the series.
    page = os.path.join(folder, "app01-15.130")
    data = open(page, "rb").read().replace("07:00 pm│ │Choir   ".encode("cp437"),
                                            "07:30 pm│ │Choir at Ann".encode("cp437"))
    with open(page, "wb") as f:
        f.write(data)
    out = kalviro("sync")
    assert "1 up, 0 down" in out, out
    [series] = recurring_on_server()
    assert "RECURRENCE-ID;TZID=Europe/Berlin:20300115T190000" in series, series
    vdirsyncer()
    listed = khal_list()
    assert re.search(r"^2030-01-15 19:30 Choir at Ann ?\S?$", listed, re.M), listed
    assert re.search(r"^2030-01-22 19:00 Choir ?\S$", listed, re.M), listed


if __name__ == "__main__":
    main()
