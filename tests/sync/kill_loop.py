"""kill -9 at random moments of random syncs, with changes on both sides between them,
against Radicale on loopback; then syncs to the end, which must leave every typed line
and every phone event present once on both sides.

  kill_loop.py KALVIRO

KALVIRO_KILL_LOOP_KILLS (default 200) bounds the kills, KALVIRO_KILL_LOOP_SECONDS
(default 150) the time; KALVIRO_KILL_LOOP_SEED makes a run repeatable.
"""
import datetime
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import caldav_servers as servers  # noqa: E402
import calendar_fixture  # noqa: E402
import icalendar  # noqa: E402

MODEL = os.path.join(HERE, "..", "..", "MODEL.APT")
WINDOW = ["--from", "2030-01-01", "--to", "2030-12-31"]
DAYS = [datetime.date(2030, 6, 1) + datetime.timedelta(days=d) for d in range(60)]
# New items go only to days with room left, so that every one has a line to land on:
# a full day is the other test's matter.
ROOM = 14


class Folder:
    def __init__(self, kalviro, server, base):
        self.kalviro = kalviro
        self.server = server
        self.folder = os.path.join(base, "calendar")
        os.makedirs(self.folder)
        os.makedirs(os.path.join(base, "config", "kalviro"))
        with open(os.path.join(base, "config", "kalviro", "sync.conf"), "w") as out:
            out.write("password-command = printf '%%s\\n' '%s'\n" % server.password)
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(base, "state"),
                        XDG_CONFIG_HOME=os.path.join(base, "config"), HOME=base, TZ="UTC")
        self.env.pop("KALVIRO_DIR", None)

    def command(self, *args):
        return [self.kalviro, "--dir", self.folder, "sync", *args, *WINDOW]

    def sync(self, *args):
        done = subprocess.run(self.command(*args), env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        return done.returncode, done.stdout + done.stderr

    def page_file(self, day):
        return os.path.join(self.folder,
                            "app%02d-%02d.%02d" % (day.month, day.day, day.year - 1900))

    def page(self, day):
        """{line: whole line} of the appointment lines that hold a text."""
        if not os.path.exists(self.page_file(day)):
            return {}
        with open(self.page_file(day), "rb") as f:
            lines = f.read().split(b"\x1a")[0].decode("cp437").split("\r\n")
        return {n: lines[n] for n in range(4, 25) if lines[n][11:].strip()}

    def write_page(self, day, lines):
        with open(self.page_file(day), "wb") as out:
            out.write(calendar_fixture.page_bytes(day.year, day.month, day.day, MODEL, lines))

    def texts(self):
        out = []
        for day in DAYS:
            out += [line[11:].rstrip() for line in self.page(day).values()]
        return sorted(out)


def summaries(server):
    out = []
    for text in server.events().values():
        for event in icalendar.Calendar.from_ical(text).walk("VEVENT"):
            out.append(str(event["SUMMARY"]))
    return sorted(out)


def phone_event(uid, summary, day, hour):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\nBEGIN:VEVENT\r\n"
            "UID:%s\r\nDTSTAMP:20300101T000000Z\r\nDTSTART:%s\r\nDTEND:%s\r\n"
            "SUMMARY:%s\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
            % (uid, "%sT%02d0000Z" % (day.strftime("%Y%m%d"), hour),
               "%sT%02d3000Z" % (day.strftime("%Y%m%d"), hour), summary))


def main():
    kalviro = sys.argv[1]
    kills_wanted = int(os.environ.get("KALVIRO_KILL_LOOP_KILLS", "200"))
    seconds = float(os.environ.get("KALVIRO_KILL_LOOP_SECONDS", "150"))
    seed = int(os.environ.get("KALVIRO_KILL_LOOP_SEED", str(int(time.time()))))
    rng = random.Random(seed)
    base = tempfile.mkdtemp(prefix="kalviro-kill-loop-")
    server = servers.start_server("radicale", os.path.join(base, "server"))
    try:
        folder = Folder(kalviro, server, base)
        code, out = folder.sync("--url", server.collection, "--user", server.user)
        assert code == 0, out
        # What each side expects to be there in the end, by the text a side gave it.
        typed = {}  # text: day, for lines typed on the pages and still wanted
        phone = {}  # uid: (summary, day, hour, etag-less), for phone events still there
        counter = 0
        kills = 0
        runs = 0
        started = time.monotonic()
        while kills < kills_wanted and time.monotonic() - started < seconds:
            # A few changes on each side, each item changed by the side that made it.
            for _ in range(rng.randint(1, 3)):
                counter += 1
                choice = rng.random()
                if choice < 0.45 or not typed:
                    day = rng.choice(DAYS)
                    lines = folder.page(day)
                    free = [n for n in range(4, 25) if n not in lines]
                    if len(lines) >= ROOM:
                        continue
                    hour = rng.randint(7, 18)
                    text = "Typed %d" % counter
                    lines[free[0]] = "%02d:00 %s│ │%s" % (hour % 12 or 12,
                                                         "am" if hour < 12 else "pm", text)
                    folder.write_page(day, lines)
                    typed[text] = day
                elif choice < 0.6:
                    text = rng.choice(sorted(typed))
                    day = typed[text]
                    lines = folder.page(day)
                    for n, line in list(lines.items()):
                        if line[11:].rstrip() == text:
                            if rng.random() < 0.5:
                                del lines[n]
                                del typed[text]
                            else:
                                edited = "%s edited %d" % (text.split(" edited")[0], counter)
                                lines[n] = line[:11] + edited
                                del typed[text]
                                typed[edited] = day
                    folder.write_page(day, lines)
                else:
                    day = rng.choice(DAYS)
                    uid = "phone-%d" % counter
                    if len(folder.page(day)) >= ROOM:
                        continue
                    if rng.random() < 0.7 or not phone:
                        summary = "Phone %d" % counter
                        hour = rng.randint(7, 18)
                        status, _, _ = server.put(uid + ".ics", phone_event(uid, summary, day, hour))
                        assert status in (201, 204), status
                        phone[uid] = summary
                    else:
                        uid = rng.choice(sorted(phone))
                        status, _, _ = server.delete(server.collection[len(server.base):] +
                                                     uid + ".ics")
                        assert status in (200, 204), status
                        del phone[uid]
            # A sync, killed at a random moment of it.
            process = subprocess.Popen(folder.command(), env=folder.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            runs += 1
            deadline = time.monotonic() + rng.uniform(0.0, 0.35)
            while time.monotonic() < deadline and process.poll() is None:
                time.sleep(0.002)
            if process.poll() is None:
                process.kill()
                kills += 1
            process.wait(timeout=30)
        # Runs to the end: the last must change nothing.
        for attempt in range(6):
            code, out = folder.sync()
            if "0 up, 0 down, 0 conflicts kept both, 0 failed" in out and code == 0:
                break
        else:
            raise AssertionError("no quiet run after the loop: " + out)
        wanted = sorted(list(typed) + list(phone.values()))
        on_pages = folder.texts()
        on_server = summaries(server)
        ok = on_pages == wanted and on_server == wanted
        print("seed %d: %d runs, %d killed, %.0f s; %d lines expected on each side"
              % (seed, runs, kills, time.monotonic() - started, len(wanted)))
        if not ok:
            for side, got in (("pages", on_pages), ("server", on_server)):
                missing = [t for t in wanted if got.count(t) < wanted.count(t)]
                extra = [t for t in got if got.count(t) > wanted.count(t)]
                print("%s: missing %s, extra %s" % (side, missing, extra))
            print("0 passed, 1 failed")
            return 1
        print("1 passed, 0 failed")
        return 0
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
