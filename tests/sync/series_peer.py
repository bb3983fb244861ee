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
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import caldav_servers as servers  # noqa: E402

MODEL = os.path.join(HERE, "..", "..", "MODEL.APT")
NOW = "2030-01-07 10:00:00"  # a Monday


def faketime_library():
    listed = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    return [line for line in listed.split("\n") if line.endswith("libfaketime.so.1")][0]


def run(command, env, expect=0):
    done = subprocess.run(command, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    if done.returncode != expect:
        raise AssertionError("%s -> %d\n%s%s" % (command, done.returncode, done.stdout,
                                                  done.stderr))
    return done.stdout


def main():
    kalviro_program = sys.argv[1]
    base = tempfile.mkdtemp(prefix="kalviro-series-peer-")
    server = servers.start_server("radicale", os.path.join(base, "server"))
    try:
        check(kalviro_program, server, base)
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)
    print("series peer check passed")


def check(kalviro_program, server, base):
    folder = os.path.join(base, "calendar")
    vdir = os.path.join(base, "vdir")
    os.makedirs(folder)
    os.makedirs(vdir)
    shutil.copy(MODEL, folder)
    os.makedirs(os.path.join(base, "config", "kalviro"))
    env = dict(os.environ, HOME=base, XDG_STATE_HOME=os.path.join(base, "state"),
               XDG_CONFIG_HOME=os.path.join(base, "config"),
               XDG_DATA_HOME=os.path.join(base, "data"), TZ="Europe/Berlin", LANG="C.UTF-8")
    timed = dict(env, LD_PRELOAD=faketime_library(), FAKETIME="@" + NOW)
    with open(os.path.join(base, "config", "kalviro", "sync.conf"), "w") as out:
        out.write("password-command = printf '%%s\\n' '%s'\n" % (server.password or ""))
    vdirsyncer_conf = os.path.join(base, "vdirsyncer.conf")
    with open(vdirsyncer_conf, "w") as out:
        out.write('[general]\nstatus_path = "%s/vdirsyncer-status/"\n\n'
                  '[pair peer]\na = "local"\nb = "remote"\ncollections = null\n'
                  'conflict_resolution = "b wins"\n\n'
                  '[storage local]\ntype = "filesystem"\npath = "%s"\nfileext = ".ics"\n\n'
                  '[storage remote]\ntype = "caldav"\nurl = "%s"\n'
                  'username = "%s"\npassword = "%s"\n'
                  % (base, vdir, server.collection, server.user, server.password))
    khal_conf = os.path.join(base, "khal.conf")
    with open(khal_conf, "w") as out:
        out.write("[calendars]\n[[peer]]\npath = %s\ntype = calendar\n\n"
                  "[locale]\ntimeformat = %%H:%%M\ndateformat = %%Y-%%m-%%d\n"
                  "longdateformat = %%Y-%%m-%%d\ndatetimeformat = %%Y-%%m-%%d %%H:%%M\n"
                  "longdatetimeformat = %%Y-%%m-%%d %%H:%%M\nlocal_timezone = Europe/Berlin\n"
                  "default_timezone = Europe/Berlin\n" % vdir)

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
