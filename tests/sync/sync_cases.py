#!/usr/bin/python3
"""The sync against a real CalDAV server: each case a fresh calendar folder, state
folder and collection on one server started for the run, every request through the
fault proxy, which fails the Nth request where a case asks.

  sync_cases.py KALVIRO radicale|xandikos|cyrus  (kalviro, which runs kalviro-sync beside it) [unittest arguments]

The server's side is read back with python3-icalendar, the pages with the fixture
writer's own layout, so neither side is checked with the program's own readers.
Windows are given with --from/--to so that no case depends on today's date.
"""
import datetime
import fcntl
import glob
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import caldav_servers as servers  # noqa: E402
import calendar_fixture  # noqa: E402
import icalendar  # noqa: E402

KALVIRO = None
KIND = None
SERVER = None
PROXY = None
MODEL = os.path.join(HERE, "..", "..", "MODEL.APT")
WINDOW = ["--from", "2030-01-01", "--to", "2030-12-31"]


def event_text(uid, summary, start="20300315T100000Z", extra="", all_day=False):
    if all_day:
        when = "DTSTART;VALUE=DATE:%s\r\nDTEND;VALUE=DATE:%s\r\n" % start
    elif KIND == "cyrus" and "DTEND" not in extra and "DURATION" not in extra:
        # Cyrus refuses a timed event of no length: the phone gives its events an hour.
        end = datetime.datetime.strptime(start, "%Y%m%dT%H%M%SZ") + datetime.timedelta(hours=1)
        when = "DTSTART:%s\r\nDTEND:%s\r\n" % (start, end.strftime("%Y%m%dT%H%M%SZ"))
    else:
        when = "DTSTART:%s\r\n" % start
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//sync//EN\r\nBEGIN:VEVENT\r\n"
            "UID:%s\r\nDTSTAMP:20300101T000000Z\r\n%sSUMMARY:%s\r\n%sEND:VEVENT\r\n"
            "END:VCALENDAR\r\n" % (uid, when, summary, extra))


def start_recorder(host, seen_challenge):
    """A server of the test's own on host that answers every PROPFIND 401 (with a Basic
    challenge when seen_challenge) and keeps the Authorization header each one brought:
    where a redirect may lead, to see what the sync sends there."""
    seen = []

    class Recorder(servers.http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_PROPFIND(self):
            seen.append(self.headers.get("Authorization"))
            self.send_response(401)
            if seen_challenge:
                self.send_header("WWW-Authenticate", 'Basic realm="other"')
            self.send_header("Content-Length", "0")
            self.end_headers()

    other = servers.http.server.HTTPServer((host, 0), Recorder)
    servers.threading.Thread(target=other.serve_forever, daemon=True).start()
    return seen, other


class Case(unittest.TestCase):
    """A folder set up to sync with a collection of its own."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="kalviro-sync-")
        self.folder = os.path.join(self.base, "calendar")
        os.makedirs(self.folder)
        os.makedirs(os.path.join(self.base, "config", "kalviro"))
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.base, "state"),
                        XDG_CONFIG_HOME=os.path.join(self.base, "config"), HOME=self.base,
                        TZ="Europe/Berlin", KALVIRO_SYNC_REQUESTS="1")
        self.env.pop("KALVIRO_DIR", None)
        self.write_config("password-command = printf '%%s\\n' '%s'\n" % (SERVER.password or ""))
        name = "c" + uuid.uuid4().hex[:10]
        self.path = self.make_collection(name)
        self.url = PROXY.url(self.path)
        PROXY.reset()

    def tearDown(self):
        PROXY.reset()
        if KIND == "cyrus":
            # A UID is unique across all of a Cyrus user's calendars: the next case's
            # events would be refused while this one's stay.
            servers.request(SERVER.base + self.path, "DELETE", None, None, SERVER.user,
                            SERVER.password)
        shutil.rmtree(self.base, ignore_errors=True)

    # ---- helpers ----------------------------------------------------------------------

    def write_config(self, text):
        with open(os.path.join(self.base, "config", "kalviro", "sync.conf"), "w") as out:
            out.write(text)

    def make_collection(self, name):
        home = "/%s/" % SERVER.user if KIND == "radicale" else "/user/calendars/"
        home = getattr(SERVER, "home", home)
        path = home + name + "/"
        body = ('<?xml version="1.0"?><c:mkcalendar xmlns:d="DAV:" '
                'xmlns:c="urn:ietf:params:xml:ns:caldav"><d:set><d:prop>'
                "<d:displayname>%s</d:displayname></d:prop></d:set></c:mkcalendar>" % name)
        status, _, data = servers.request(SERVER.base + path, "MKCALENDAR", body,
                                          {"Content-Type": "application/xml"}, SERVER.user,
                                          SERVER.password)
        self.assertEqual(status, 201, data)
        return path

    def sync(self, *args, faults=(), window=True):
        PROXY.reset(faults)
        command = [KALVIRO, "--dir", self.folder, "sync", *args]
        if window:
            command += WINDOW
        done = subprocess.run(command, env=self.env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.last = done
        return done.returncode, done.stdout + done.stderr

    def set_up(self):
        code, out = self.sync("--url", self.url, "--user", SERVER.user or "")
        self.assertEqual(code, 0, out)
        return out

    def requests(self, out):
        for line in out.splitlines():
            if line.startswith("requests: "):
                return int(line.split()[1])
        self.fail("no request count in " + out)

    def put(self, name, text):
        status, _, data = servers.request(SERVER.base + self.path + name, "PUT", text,
                                          {"Content-Type": "text/calendar"}, SERVER.user,
                                          SERVER.password)
        self.assertIn(status, (201, 204), data)

    def delete(self, name):
        status, _, _ = servers.request(SERVER.base + self.path + name, "DELETE", None, None,
                                       SERVER.user, SERVER.password)
        self.assertIn(status, (200, 204))

    def server_texts(self):
        saved = SERVER.collection
        SERVER.collection = SERVER.base + self.path
        try:
            return SERVER.events()
        finally:
            SERVER.collection = saved

    def events(self):
        """Every VEVENT of the collection: (href, component)."""
        saved = SERVER.collection
        SERVER.collection = SERVER.base + self.path
        try:
            texts = SERVER.events()
        finally:
            SERVER.collection = saved
        out = []
        for href, text in sorted(texts.items()):
            for component in icalendar.Calendar.from_ical(text).walk("VEVENT"):
                out.append((href, component))
        return out

    def summaries(self):
        return sorted(str(e["SUMMARY"]) for _, e in self.events())

    def page_file(self, day):
        return os.path.join(self.folder, "app%02d-%02d.%02d" % (day.month, day.day, day.year - 1900))

    def write_page(self, day, lines):
        with open(self.page_file(day), "wb") as out:
            out.write(calendar_fixture.page_bytes(day.year, day.month, day.day, MODEL, lines))

    def page(self, day):
        """Appointment lines 4-24 that hold anything: {n: text after column 11}, and
        the whole lines."""
        with open(self.page_file(day), "rb") as f:
            lines = f.read().split(b"\x1a")[0].decode("cp437").split("\r\n")
        return {n: lines[n] for n in range(4, 25)
                if lines[n][:2].strip() or lines[n][9:10].strip() or lines[n][11:].strip()}

    def texts(self, day):
        if not os.path.exists(self.page_file(day)):
            return []
        return [line[11:].rstrip() for line in self.page(day).values()]

    def write_month(self, year, month, notes):
        name = os.path.join(self.folder, "CAL%d.%d" % (month, year - 1900))
        with open(name, "wb") as out:
            out.write(calendar_fixture.month_bytes(year, month, notes))

    def notes(self, year, month, day):
        name = os.path.join(self.folder, "CAL%d.%d" % (month, year - 1900))
        with open(name, "rb") as f:
            lines = f.read().decode("cp437").split("\r\n")
        first = (datetime.date(year, month, 1).weekday() + 1) % 7
        cell = day - 1 + first
        week, weekday = divmod(cell, 7)
        return [lines[week * 4 + n][weekday * 11 + 1:weekday * 11 + 11].rstrip()
                for n in (1, 2, 3)]


D = datetime.date(2030, 3, 15)
D2 = datetime.date(2030, 3, 16)


class SetUpCases(Case):
    def test_folder_never_set_up_says_so(self):
        code, out = self.sync()
        self.assertEqual(code, 2, out)
        self.assertIn("not set up", out)

    def test_refused_set_ups_record_nothing(self):
        base = PROXY.url("/")
        user = SERVER.user or ""
        inside = self.url.replace("http://", "http://ann:pw@")
        cases = [
            (["--url", base, "--user", user], 1, "no calendar collection"),
            (["--url", self.url + "nothing/", "--user", user], 1, "no such collection (404)"),
            (["--url", inside, "--user", user], 2, "holds no user or password"),
            (["--url", "http://example.org/cal/", "--user", user], 2, "only to this machine"),
            (["--password", "x"], 2, "never given on the command line"),
        ]
        for args, code, message in cases:
            got, out = self.sync(*args)
            self.assertEqual(got, code, (args, out))
            self.assertIn(message, out, args)
            got, out = self.sync()
            self.assertEqual(got, 2, (args, out))

    def test_password_key_in_config_is_refused(self):
        self.write_config("password = hunter2\n")
        code, out = self.sync("--url", self.url, "--user", "ann")
        self.assertNotEqual(code, 0)
        self.assertIn("never kept in a file", out)
        self.assertNotIn("hunter2", out)

    def test_a_config_others_may_write_is_refused(self):
        # Its password-command would run as this user: another's hand must not be in it.
        self.write_config("password-command = echo s3cret\n")
        config = os.path.join(self.base, "config", "kalviro", "sync.conf")
        os.chmod(config, 0o666)
        code, out = self.sync("--url", self.url, "--user", "ann")
        self.assertEqual(code, 2, out)
        self.assertIn("others may write it", out)
        os.chmod(config, 0o600)

    def test_no_password_source_and_no_terminal_fails_at_once(self):
        if SERVER.user is None:
            self.skipTest("this server has no accounts")
        self.write_config("")
        code, out = self.sync("--url", self.url, "--user", "ann")
        self.assertEqual(code, 1, out)
        self.assertIn("no password", out)

    def test_netrc_is_used_only_when_private(self):
        if SERVER.user is None:
            self.skipTest("this server has no accounts")
        self.write_config("")
        netrc = os.path.join(self.base, ".netrc")
        with open(netrc, "w") as out:
            out.write('machine 127.0.0.1 login ann password "%s"\n' % SERVER.password)
        os.chmod(netrc, 0o644)
        code, out = self.sync("--url", self.url, "--user", "ann")
        self.assertEqual(code, 1, out)
        self.assertIn("readable by others", out)
        os.chmod(netrc, 0o600)
        code, out = self.sync("--url", self.url, "--user", "ann")
        self.assertEqual(code, 0, out)

    def test_wrong_password_names_the_url(self):
        if SERVER.user is None:
            self.skipTest("this server has no accounts")
        self.write_config("password-command = echo wrong\n")
        code, out = self.sync("--url", self.url, "--user", "ann")
        self.assertEqual(code, 1, out)
        self.assertIn("wrong user or password (401)", out)
        self.assertIn(self.url, out)
        self.assertNotIn("wrong\n", out.replace("wrong user", ""))

    def test_list_finds_the_calendar(self):
        code, out = self.sync("--url", PROXY.url("/"), "--user", SERVER.user or "", "--list",
                              window=False)
        self.assertEqual(code, 0, out)
        line = [l for l in out.splitlines() if l.startswith(self.url)]
        self.assertEqual(len(line), 1, out)
        self.assertIn("\t" + self.path.strip("/").split("/")[-1] + "\t", line[0])
        code, out = self.sync()
        self.assertEqual(code, 2, out)  # --list recorded nothing

    def test_setup_files_are_private_forget_and_report(self):
        self.write_page(D, {4: "10:00 am│ │Kept on both sides"})
        self.set_up()
        state = os.path.join(self.base, "state", "kalviro", "sync")
        [folder] = os.listdir(state)
        for name in os.listdir(os.path.join(state, folder)):
            path = os.path.join(state, folder, name)
            if os.path.isfile(path):
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o077, 0, name)
        self.assertTrue(os.path.exists(os.path.join(state, folder, "copy-before-first-sync",
                                                    os.path.basename(self.page_file(D)))))
        code, out = self.sync("--report", window=False)
        self.assertEqual(code, 0)
        self.assertIn("1 up, 0 down, 0 conflicts kept both, 0 failed", out)
        code, out = self.sync("--forget", window=False)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.summaries(), ["Kept on both sides"])
        self.assertEqual(self.texts(D), ["Kept on both sides"])
        code, out = self.sync()
        self.assertEqual(code, 2, out)

    def test_second_sync_while_one_runs_says_so(self):
        self.set_up()
        state = os.path.join(self.base, "state", "kalviro", "sync")
        [folder] = os.listdir(state)
        [lock] = [n for n in os.listdir(os.path.join(state, folder)) if n.startswith("lock-")]
        with open(os.path.join(state, folder, lock), "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            held.seek(0)
            held.truncate()
            held.write("4242\n")
            held.flush()
            code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("a sync of this folder is running (pid 4242)", out)

    def test_all_syncs_every_folder_set_up(self):
        code, out = self.sync("--all")
        self.assertEqual(code, 0, out)
        self.write_page(D, {4: "10:00 am│ │From all"})
        self.set_up()
        self.write_page(D2, {4: "11:00 am│ │Second run"})
        code, out = self.sync("--all")
        self.assertEqual(code, 0, out)
        self.assertIn(self.folder, out)
        self.assertEqual(self.summaries(), ["From all", "Second run"])


class TransportCases(Case):
    """TLS always verified, redirects checked hop by hop, the password for its host."""

    def certificate(self):
        cert = os.path.join(self.base, "cert.pem")
        key = os.path.join(self.base, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        return cert, key

    def test_tls_is_verified_and_a_ca_file_trusts_a_server_of_ones_own(self):
        cert, key = self.certificate()
        secure = servers.FaultProxy(SERVER.base, tls=(cert, key))
        try:
            url = secure.url(self.path)
            code, out = self.sync("--url", url, "--user", SERVER.user or "")
            self.assertEqual(code, 1, out)
            self.assertIn("TLS failure", out)
            self.assertIn(url, out)
            code, out = self.sync()
            self.assertEqual(code, 2, out)  # nothing recorded
            code, out = self.sync("--url", url, "--user", SERVER.user or "", "--ca-file", cert)
            self.assertEqual(code, 0, out)
            self.assertIn("0 failed", out)
        finally:
            secure.stop()

    def test_redirects_to_plain_http_elsewhere_are_refused(self):
        fault = servers.Fault("redirect", at=1, code=301, location="http://example.org/cal/")
        code, out = self.sync("--url", self.url, "--user", SERVER.user or "", faults=[fault])
        self.assertEqual(code, 1, out)
        self.assertIn("redirect to http://example.org/cal/ refused", out)
        self.assertEqual(len(PROXY.requests()), 1)

    def test_credentials_stay_with_the_first_host(self):
        if SERVER.user is None:
            self.skipTest("this server has no accounts")
        seen, other = start_recorder("127.0.0.2", seen_challenge=False)
        try:
            location = "http://127.0.0.2:%d%s" % (other.server_address[1], self.path)
            fault = servers.Fault("redirect", at=1, code=307, location=location)
            code, out = self.sync("--url", self.url, "--user", SERVER.user or "", faults=[fault])
            self.assertEqual(code, 1, out)
            self.assertEqual(seen, [None], out)
            # The same host after a redirect gets them (Radicale and Xandikos both redirect
            # /.well-known/caldav; --list goes through it).
            code, out = self.sync("--url", PROXY.url("/"), "--user", SERVER.user or "", "--list",
                                  window=False)
            self.assertEqual(code, 0, out)
        finally:
            other.shutdown()
            other.server_close()


class OutsideCases(Case):
    """What a server says beyond what it was asked: other calendars, a password in a
    URL, a redirect to another port."""

    def test_hrefs_outside_the_collection_are_refused_and_named(self):
        other = self.make_collection("o" + uuid.uuid4().hex[:10])
        status, _, data = servers.request(
            SERVER.base + other + "secret.ics", "PUT",
            event_text("secret", "Secret", "20300315T080000Z"),
            {"Content-Type": "text/calendar; charset=utf-8"}, SERVER.user, SERVER.password)
        self.assertIn(status, (201, 204), data)
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z"))
        names = [other + "secret.ics", self.path + "../" + other.strip("/").split("/")[-1] +
                 "/secret.ics"]
        faults = [servers.Fault("add-response", body=(
            '<response xmlns="DAV:"><href>%s</href><propstat><prop><getetag>"s1"</getetag>'
            "</prop><status>HTTP/1.1 200 OK</status></propstat></response>" % href).encode())
            for href in names]
        code, out = self.sync("--url", self.url, "--user", SERVER.user or "", faults=faults)
        self.assertEqual(code, 0, out)
        for href in names:
            self.assertIn("named %s, which is outside this calendar" % href, out)
        self.assertEqual(self.texts(D), ["Dentist"])
        self.assertNotIn("secret.ics", " ".join(p for _, _, p, _ in PROXY.seen))
        # The next run, the same; the other calendar keeps its event.
        code, out = self.sync(faults=faults)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.texts(D), ["Dentist"])
        status, _, _ = servers.request(SERVER.base + other + "secret.ics", "GET", None, None,
                                       SERVER.user, SERVER.password)
        self.assertEqual(status, 200)
        if KIND == "cyrus":
            servers.request(SERVER.base + other, "DELETE", None, None, SERVER.user,
                            SERVER.password)

    def test_a_huge_answer_of_gone_items_costs_bounded_memory(self):
        """A server of the test's own answers the changes with 60 MB of 404s for
        items the folder never had: the run's peak stays far below the answer's tree."""
        if KIND != "radicale":
            self.skipTest("the server here is the test's own: once is enough")
        import resource
        entry = ("<d:response><d:href>/cal/%08x-0000-4000-8000-000000000000.ics</d:href>"
                 "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>")
        head = b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">'
        count = (60 << 20) // len(entry % 0)
        huge = head + "".join(entry % n for n in range(count)).encode() + \
            b"<d:sync-token>http://t/2</d:sync-token></d:multistatus>"
        collection = ('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" '
                      'xmlns:c="urn:ietf:params:xml:ns:caldav"><d:response><d:href>/cal/</d:href>'
                      "<d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/>"
                      "</d:resourcetype><d:sync-token>http://t/1</d:sync-token></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                      "</d:multistatus>").encode()

        class Huge(servers.http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, body):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.send_response(207)
                self.send_header("Content-Type", "application/xml; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_PROPFIND(self):
                self.answer(collection)

            def do_REPORT(self):
                self.answer(huge)

        server = servers.http.server.ThreadingHTTPServer(("127.0.0.1", 0), Huge)
        thread = servers.threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            url = "http://127.0.0.1:%d/cal/" % server.server_address[1]
            done = subprocess.run(
                ["/usr/bin/python3", "-c",
                 "import resource, subprocess, sys\n"
                 "r = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
                 "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                 "print(r.stdout + r.stderr)",
                 KALVIRO, "--dir", self.folder, "sync", "--url", url, "--user", "ann", *WINDOW],
                env=self.env, capture_output=True, text=True, timeout=120)
            first, _, out = done.stdout.partition("\n")
            code, peak_kb = (int(x) for x in first.split())
            self.assertEqual(code, 0, out)
            self.assertLess(peak_kb, 100 * 1024, out)
            print("peak %d KB" % peak_kb, file=sys.stderr)
        finally:
            server.shutdown()
            server.server_close()

    def test_a_password_in_the_url_is_never_printed(self):
        url = self.url.replace("://", "://ann:PASSWORD-42@")
        for args in (["--url", url, "--user", "ann"], ["--url", url, "--list"]):
            code, out = self.sync(*args, window=False)
            self.assertEqual(code, 2, out)
            self.assertNotIn("PASSWORD-42", out)
            self.assertIn("holds no user or password", out)

    def test_credentials_stay_with_the_first_port(self):
        if SERVER.user is None:
            self.skipTest("this server has no accounts")
        seen, other = start_recorder("127.0.0.1", seen_challenge=True)
        try:
            location = "http://127.0.0.1:%d%s" % (other.server_address[1], self.path)
            fault = servers.Fault("redirect", at=1, code=307, location=location)
            code, out = self.sync("--url", self.url, "--user", SERVER.user or "", faults=[fault])
            self.assertEqual(code, 1, out)
            self.assertEqual(seen, [None], out)
            # Named for the URL that asked, as one that gets no password.
            self.assertIn(location + ": asks for a password", out)
            self.assertNotIn("wrong user or password", out)
        finally:
            other.shutdown()
            other.server_close()


class FirstSyncCases(Case):
    def test_first_sync_both_ways(self):
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z"))
        self.put("n.ics", event_text("n", "Holiday", ("20300316", "20300317"), all_day=True))
        self.write_page(D, {4: "02:30 pm│y│Call the bank"})
        self.write_month(2030, 3, {20: ["Mum's", "birthday", ""]})
        out = self.set_up()
        self.assertIn("2 up, 2 down", out)
        # Berlin is UTC+1 in March: 10:00Z is 11 am on the page.
        self.assertEqual(sorted(self.page(D).values()),
                         sorted(["02:30 pm│y│Call the bank".ljust(78),
                                 "11:00 am│ │Dentist".ljust(78)]))
        self.assertEqual(self.notes(2030, 3, 16)[0], "Holiday")
        by_summary = {str(e["SUMMARY"]): e for _, e in self.events()}
        bank = by_summary["Call the bank"]
        start = bank["DTSTART"]
        self.assertEqual(start.params.get("TZID"), "Europe/Berlin")
        self.assertEqual(bank.decoded("DTSTART").strftime("%Y-%m-%d %H:%M"), "2030-03-15 14:30")
        # An hour long, as khal gives a new event: Cyrus refuses one of no length.
        self.assertEqual(bank.decoded("DTEND") - bank.decoded("DTSTART"),
                         datetime.timedelta(hours=1))
        self.assertEqual([str(a["ACTION"]) for a in bank.walk("VALARM")], ["DISPLAY"])
        notes = by_summary["Mum's birthday"]
        self.assertEqual(notes.decoded("DTSTART"), datetime.date(2030, 3, 20))
        self.assertEqual(notes.decoded("DTEND"), datetime.date(2030, 3, 21))
        self.assertEqual(str(notes["TRANSP"]), "TRANSPARENT")
        # The next run finds nothing to do, and asks once.
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)
        self.assertEqual(self.requests(out), 1, out)

    def test_a_days_new_events_come_down_in_time_order_beside_its_lines(self):
        for uid, hour in (("late", 16), ("early", 7), ("noon", 11)):
            self.put(uid + ".ics", event_text(uid, "At %02d" % hour, "20300315T%02d0000Z" % hour))
        self.write_page(D, {4: "09:00 am│ │Mine", 5: "10:00 am│ │Mine too"})
        self.write_month(2030, 3, {15: ["Kept", "", ""]})
        self.put("n1.ics", event_text("n1", "Note one", ("20300315", "20300316"), all_day=True))
        self.put("n2.ics", event_text("n2", "Note two", ("20300315", "20300316"), all_day=True))
        out = self.set_up()
        self.assertIn("3 up, 5 down", out)  # two lines and the block's note up
        self.assertEqual(self.texts(D), ["Mine", "Mine too", "At 07", "At 11", "At 16"])
        self.assertEqual(self.notes(2030, 3, 15), ["Kept", "Note one", "Note two"])
        code, out = self.sync()
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)

    def test_first_sync_links_what_the_folder_imported(self):
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z"))
        self.write_page(D, {4: "11:00 am│ │Dentist"})
        out = self.set_up()
        self.assertIn("0 up, 0 down", out)
        self.assertEqual(self.texts(D), ["Dentist"])
        self.assertEqual(self.summaries(), ["Dentist"])

    def test_a_truncated_sync_answer_is_followed_to_its_end(self):
        for n in range(5):
            self.put("t%d.ics" % n, event_text("t%d" % n, "Paged %d" % n,
                                               "2030031%dT100000Z" % n))
        code, out = self.sync("--url", self.url, "--user", SERVER.user or "",
                              faults=[servers.Fault("truncate-sync", code=2)])
        self.assertEqual(code, 0, out)
        self.assertIn("0 up, 5 down", out, PROXY.requests())
        reports = [r for r in PROXY.requests() if r[1] == "REPORT"]
        self.assertGreaterEqual(len(reports), 3, reports)  # the page, the rest, the fetch
        for n in range(5):
            self.assertEqual(self.texts(datetime.date(2030, 3, 10 + n)), ["Paged %d" % n])
        code, out = self.sync()
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)

    def test_only_the_window_is_placed_or_put_up(self):
        self.put("far.ics", event_text("far", "Far away", "20320315T100000Z"))
        self.write_page(datetime.date(2031, 6, 1), {4: "09:00 am│ │Outside too"})
        out = self.set_up()
        self.assertIn("0 up, 0 down", out)
        self.assertFalse(os.path.exists(self.page_file(datetime.date(2032, 3, 15))))
        self.assertEqual(self.summaries(), ["Far away"])

    def test_other_components_are_left_alone(self):
        todo = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VTODO\r\n"
                "UID:t\r\nDTSTAMP:20300101T000000Z\r\nSUMMARY:A task\r\nEND:VTODO\r\n"
                "END:VCALENDAR\r\n")
        self.put("t.ics", todo)
        out = self.set_up()
        self.assertIn("0 up, 0 down", out)
        self.assertEqual(os.listdir(self.folder), [".kalviro.lock"] if os.path.exists(
            os.path.join(self.folder, ".kalviro.lock")) else [])

    def test_a_first_dry_run_keeps_no_set_up_and_writes_nothing(self):
        self.put("a.ics", event_text("a", "Dentist"))
        self.write_page(D2, {4: "09:00 am│ │Up"})
        before = open(self.page_file(D2), "rb").read()
        code, out = self.sync("--url", self.url, "--user", SERVER.user or "", "--dry-run")
        self.assertEqual(code, 0, out)
        self.assertIn("would place 2030-03-15 \"Dentist\"", out)
        self.assertIn("would put up", out)
        self.assertFalse(os.path.exists(os.path.join(self.base, "state")), out)
        self.assertEqual(open(self.page_file(D2), "rb").read(), before)
        self.assertFalse(os.path.exists(self.page_file(D)))
        self.assertEqual(self.summaries(), ["Dentist"])
        code, out = self.sync()
        self.assertEqual(code, 2, out)

    def test_dry_run_changes_nothing_anywhere(self):
        self.put("a.ics", event_text("a", "Dentist"))
        self.set_up()
        self.put("b.ics", event_text("b", "Lunch", "20300316T110000Z"))
        self.write_page(D2, {4: "09:00 am│ │Up"})
        state = os.path.join(self.base, "state")
        def snapshot():
            files = {}
            for top in (self.folder, state):
                for root, _, names in os.walk(top):
                    for name in names:
                        path = os.path.join(root, name)
                        if name.startswith("lock-"):
                            continue  # the running sync's pid, for a second run to name
                        files[path] = open(path, "rb").read()
            return files
        before = snapshot()
        code, out = self.sync("--dry-run")
        self.assertEqual(code, 0, out)
        self.assertIn("would place 2030-03-16 \"Lunch\"", out)
        self.assertIn("would put up", out)
        self.assertEqual(snapshot(), before)
        self.assertEqual(self.summaries(), ["Dentist", "Lunch"])


class ChangeCases(Case):
    def setUp(self):
        super().setUp()
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z",
                                     "DESCRIPTION:Bring the X-rays\r\nLOCATION:Main street\r\n"))
        self.put("b.ics", event_text("b", "Lunch", "20300316T110000Z"))
        self.set_up()

    def line_of(self, day, text):
        for n, line in self.page(day).items():
            if line[11:].rstrip() == text:
                return n
        self.fail("%r not on %s: %r" % (text, day, self.page(day)))

    def edit(self, day, n, line):
        lines = {k: v for k, v in self.page(day).items()}
        lines[n] = line
        self.write_page(day, lines)

    def edit_note(self, day, n, text):
        """Note line n (0-2) of day rewritten, every other day's notes as they stand."""
        last = (datetime.date(day.year + day.month // 12, day.month % 12 + 1, 1)
                - datetime.timedelta(days=1)).day
        notes = {d: self.notes(day.year, day.month, d) for d in range(1, last + 1)}
        notes[day.day][n] = text
        self.write_month(day.year, day.month, notes)

    def server_event(self, uid):
        [event] = [e for _, e in self.events() if str(e["UID"]) == uid]
        return event

    def test_page_changes_go_up_part_by_part(self):
        cases = [
            ("text", "11:00 am│ │Dentist at 11", lambda e: str(e["SUMMARY"]) == "Dentist at 11"),
            ("time", "03:15 pm│ │Dentist at 11",
             lambda e: e.decoded("DTSTART").astimezone(datetime.timezone.utc).strftime("%H:%M") == "14:15"),
            ("flag", "03:15 pm│Y│Dentist at 11",
             lambda e: len(e.walk("VALARM")) == 1 and str(e.get("X-KALVIRO-LOUD")) == "TRUE"),
            ("flag off", "03:15 pm│ │Dentist at 11", lambda e: len(e.walk("VALARM")) == 0),
        ]
        for name, line, check in cases:
            n = self.line_of(D, self.page(D)[self.line_of(D, self.texts(D)[0])][11:].rstrip())
            self.edit(D, n, line)
            code, out = self.sync()
            self.assertEqual(code, 0, (name, out))
            self.assertIn("1 up, 0 down", out, name)
            event = self.server_event("a")
            self.assertTrue(check(event), (name, event.to_ical()))
            # What the page cannot show stays as the server has it.
            self.assertEqual(str(event["DESCRIPTION"]), "Bring the X-rays", name)
            self.assertEqual(str(event["LOCATION"]), "Main street", name)

    def test_server_changes_come_down(self):
        self.put("a.ics", event_text("a", "Dentist moved", "20300315T130000Z"))
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("0 up, 1 down", out)
        self.assertEqual(self.page(D)[4], "02:00 pm│ │Dentist moved".ljust(78))
        # Moved to another day: the line moves with it.
        self.put("a.ics", event_text("a", "Dentist moved", "20300320T130000Z"))
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertEqual(self.texts(D), [])
        self.assertEqual(self.texts(datetime.date(2030, 3, 20)), ["Dentist moved"])

    def test_deletions_both_ways(self):
        self.delete("a.ics")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertEqual(self.texts(D), [])
        n = self.line_of(D2, "Lunch")
        self.put("c.ics", event_text("c", "Coffee", "20300317T080000Z"))
        self.sync()
        self.edit(D2, n, "  :    m│ │")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("1 up", out)
        self.assertEqual(self.summaries(), ["Coffee"])

    def test_emptying_one_side_deletes_nothing_without_force(self):
        self.delete("a.ics")
        self.delete("b.ics")
        code, out = self.sync()
        self.assertEqual(code, 1, out)
        self.assertIn("nothing blanked", out)
        self.assertEqual(self.texts(D), ["Dentist"])
        self.assertEqual(self.texts(D2), ["Lunch"])
        code, out = self.sync("--force-delete")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.texts(D) + self.texts(D2), [])

    def test_emptying_the_folder_deletes_nothing_on_the_server(self):
        page = open(self.page_file(D), "rb").read()
        os.unlink(self.page_file(D))
        code, out = self.sync()
        # A missing file is no blanked line.
        self.assertEqual(code, 0, out)
        self.assertEqual(self.summaries(), ["Dentist", "Lunch"])
        with open(self.page_file(D), "wb") as back:
            back.write(page)
        self.write_page(D, {})
        self.write_page(D2, {})
        code, out = self.sync()
        self.assertEqual(code, 1, out)
        self.assertIn("nothing deleted on the server", out)
        self.assertEqual(self.summaries(), ["Dentist", "Lunch"])
        code, out = self.sync("--force-delete")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.summaries(), [])

    def test_both_changed_keeps_both(self):
        self.edit(D, self.line_of(D, "Dentist"), "11:00 am│ │Dentist on the page")
        self.put("a.ics", event_text("a", "Dentist on the server", "20300315T100000Z"))
        code, out = self.sync()
        self.assertIn("1 conflict kept both", out)
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(self.texts(D)), ["Dentist on the page", "Dentist on the server"])
        # The full screen will say so once at its start.
        [notice] = glob.glob(os.path.join(self.base, "state", "kalviro", "sync", "*", "notice"))
        self.assertIn("1 conflict kept both", open(notice).read())
        self.assertEqual(self.summaries(), ["Dentist on the page", "Dentist on the server", "Lunch"])
        code, out = self.sync()
        self.assertIn("0 up, 0 down, 0 conflicts", out)
        self.assertFalse(os.path.exists(notice))

    def test_same_change_on_both_sides_is_no_conflict(self):
        self.edit(D, self.line_of(D, "Dentist"), "11:00 am│ │Dentist again")
        self.put("a.ics", event_text("a", "Dentist again", "20300315T100000Z"))
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("0 conflicts", out)
        self.assertEqual(self.texts(D), ["Dentist again"])
        self.assertEqual(self.summaries(), ["Dentist again", "Lunch"])

    def test_change_wins_over_deletion(self):
        # Changed on the page, deleted on the server: put up again.
        self.edit(D, self.line_of(D, "Dentist"), "11:00 am│ │Dentist kept")
        self.delete("a.ics")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertEqual(self.summaries(), ["Dentist kept", "Lunch"])
        # Blanked on the page, changed on the server: placed again.
        self.edit(D2, self.line_of(D2, "Lunch"), "  :    m│ │")
        self.put("b.ics", event_text("b", "Lunch changed", "20300316T110000Z"))
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertEqual(self.texts(D2), ["Lunch changed"])
        self.assertIn("Lunch changed", self.summaries())

    def test_a_line_moved_is_the_event_moved(self):
        n = self.line_of(D, "Dentist")
        self.edit(D, n, "  :    m│ │")
        day = datetime.date(2030, 3, 22)
        self.write_page(day, {6: "04:00 pm│ │Dentist"})
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("1 up, 0 down", out)
        event = self.server_event("a")
        self.assertEqual(event.decoded("DTSTART").astimezone(datetime.timezone.utc)
                         .strftime("%Y-%m-%d %H:%M"), "2030-03-22 15:00")
        self.assertEqual(str(event["DESCRIPTION"]), "Bring the X-rays")
        self.assertEqual(self.summaries(), ["Dentist", "Lunch"])

    def test_series_occurrences_edited_and_blanked(self):
        import recurring_ical_events
        series = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//sync//EN\r\n"
                  "BEGIN:VEVENT\r\nUID:yoga\r\nDTSTAMP:20300101T000000Z\r\n"
                  "DTSTART:20300304T170000Z\r\nDTEND:20300304T180000Z\r\n"
                  "RRULE:FREQ=WEEKLY;COUNT=4\r\n"
                  "SUMMARY:Yoga\r\nLOCATION:Hall\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
        self.put("yoga.ics", series)
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        mondays = [datetime.date(2030, 3, d) for d in (4, 11, 18, 25)]
        for day in mondays:
            self.assertIn("Yoga", self.texts(day), day)
        self.edit(mondays[1], self.line_of(mondays[1], "Yoga"), "07:30 pm│ │Yoga with Ann")
        self.edit(mondays[2], self.line_of(mondays[2], "Yoga"), "  :    m│ │")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("1 up", out)
        [text] = [t for h, t in self.server_texts().items() if h.endswith("yoga.ics")]
        calendar = icalendar.Calendar.from_ical(text)
        got = sorted((e.decoded("DTSTART").astimezone(datetime.timezone.utc)
                      .strftime("%Y-%m-%d %H:%M"), str(e["SUMMARY"]))
                     for e in recurring_ical_events.of(calendar).between(
                         datetime.date(2030, 3, 1), datetime.date(2030, 4, 1)))
        self.assertEqual(got, [("2030-03-04 17:00", "Yoga"), ("2030-03-11 18:30", "Yoga with Ann"),
                               ("2030-03-25 17:00", "Yoga")])
        # Each override an hour long from its own start, as the series' events are.
        for e in calendar.walk("VEVENT"):
            self.assertEqual(e.decoded("DTEND") - e.decoded("DTSTART"),
                             datetime.timedelta(hours=1), e.to_ical())
        masters = [e for e in calendar.walk("VEVENT") if "RRULE" in e]
        self.assertEqual(len(masters), 1)
        self.assertEqual(str(masters[0]["RRULE"].to_ical().decode()), "FREQ=WEEKLY;COUNT=4")
        self.assertEqual(str(masters[0]["SUMMARY"]), "Yoga")
        code, out = self.sync()
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)
        self.assertEqual(self.texts(mondays[2]), [])

    def test_an_edit_of_a_transliterated_title_is_made_on_the_original(self):
        lunch = "Lunch \U0001F363 with \u7530\u4e2d\u3055\u3093 \u2013 Ginza"
        self.put("l.ics", event_text("l", lunch, "20300315T110000Z"))
        meeting = "M\u00fcller \u2013 Besprechung"
        self.put("m.ics", event_text("m", meeting, ("20300320", "20300321"), all_day=True))
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        n = next(k for k, v in self.page(D).items() if v[11:].startswith("Lunch"))
        shown = self.page(D)[n].rstrip()
        self.assertNotIn("\u7530", shown)  # the page shows a transliteration
        self.edit(D, n, shown + ", table 4")
        block = self.notes(2030, 3, 20)
        last = max(k for k in range(3) if block[k])
        self.edit_note(datetime.date(2030, 3, 20), last, block[last] + " 9h")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("2 up", out)
        summaries = {str(e["UID"]): str(e["SUMMARY"]) for _, e in self.events()}
        self.assertEqual((summaries["l"], summaries["m"]), (lunch + ", table 4", meeting + " 9h"))

    def test_a_new_line_goes_up_under_one_uid_even_typed_again_where_it_moved_from(self):
        day = datetime.date(2030, 3, 18)
        line = "02:00 pm│ │Passport office"
        self.write_page(day, {6: line})
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        [(href, event)] = [(h, e) for h, e in self.events()
                           if str(e["SUMMARY"]) == "Passport office"]
        # The phone moves it a day on; the page's line follows it there.
        text = event.to_ical().decode()
        moved = icalendar.Calendar.from_ical(self.server_texts()[href])
        for e in moved.walk("VEVENT"):
            e["DTSTART"].dt += datetime.timedelta(days=1)
            e["DTEND"].dt += datetime.timedelta(days=1)
        self.put(href.rsplit("/", 1)[1], moved.to_ical().decode())
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("Passport office", self.texts(day + datetime.timedelta(days=1)))
        self.assertNotIn("Passport office", self.texts(day))
        # The same line typed again where it was: a second event, not a refusal.
        self.write_page(day, {6: line})
        for _ in range(2):
            code, out = self.sync()
            self.assertEqual(code, 0, out)
            self.assertIn("0 failed", out)
        starts = sorted(e.decoded("DTSTART").date() for _, e in self.events()
                        if str(e["SUMMARY"]) == "Passport office")
        self.assertEqual(starts, [day, day + datetime.timedelta(days=1)], text)

    def test_a_refused_put_goes_again_under_the_same_uid(self):
        day = datetime.date(2030, 3, 18)
        self.write_page(day, {6: "02:00 pm│ │Passport office"})
        refused = servers.Fault("status", method="PUT", code=403, body=(
            b'<?xml version="1.0"?><d:error xmlns:d="DAV:" '
            b'xmlns:c="urn:ietf:params:xml:ns:caldav"><c:valid-calendar-data/></d:error>'))
        code, out = self.sync(faults=[refused])
        self.assertEqual(code, 1, out)
        first = [p for _, m, p, _ in PROXY.requests() if m == "PUT"]
        self.assertEqual(len(first), 1, out)
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        again = [p for _, m, p, _ in PROXY.requests() if m == "PUT"]
        self.assertEqual(again, first)
        [event] = [e for _, e in self.events() if str(e["SUMMARY"]) == "Passport office"]
        self.assertIn(str(event["UID"]), first[0])

    def test_a_flag_turned_off_keeps_the_phones_other_alarms(self):
        alarms = ("BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-P1D\r\nSUMMARY:Tomorrow\r\n"
                  "DESCRIPTION:Dentist tomorrow\r\nATTENDEE:mailto:ann@example.org\r\n"
                  "END:VALARM\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT0S\r\n"
                  "DESCRIPTION:Dentist\r\nEND:VALARM\r\n")
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z", extra=alarms))
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertEqual(self.page(D)[self.line_of(D, "Dentist")].rstrip(), "11:00 am│y│Dentist")
        self.edit(D, self.line_of(D, "Dentist"), "11:00 am│ │Dentist")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("1 up", out)
        [event] = [e for _, e in self.events() if str(e["SUMMARY"]) == "Dentist"]
        self.assertEqual([(str(a["ACTION"]), a["TRIGGER"].to_ical().decode())
                          for a in event.walk("VALARM")], [("EMAIL", "-P1D")])

    def test_a_series_in_another_zone_is_edited_and_blanked_on_its_own_days(self):
        # 07:00 in Tokyo is 11 pm the day before on Berlin's pages.
        import recurring_ical_events
        series = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//sync//EN\r\n"
                  "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\n"
                  "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\n"
                  "TZNAME:JST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                  "BEGIN:VEVENT\r\nUID:tokyo\r\nDTSTAMP:20300101T000000Z\r\n"
                  "DTSTART;TZID=Asia/Tokyo:20300305T070000\r\n"
                  "DTEND;TZID=Asia/Tokyo:20300305T080000\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n"
                  "SUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
        self.put("tokyo.ics", series)
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        days = [datetime.date(2030, 3, d) for d in (4, 11, 18, 25)]
        for day in days:
            self.assertIn("Standup", self.texts(day), day)
        self.edit(days[1], self.line_of(days[1], "Standup"), "11:00 pm│ │Standup, short")
        self.edit(days[2], self.line_of(days[2], "Standup"), "  :    m│ │")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("1 up", out)
        [text] = [t for h, t in self.server_texts().items() if h.endswith("tokyo.ics")]
        calendar = icalendar.Calendar.from_ical(text)
        tokyo = datetime.timezone(datetime.timedelta(hours=9))
        got = sorted((e.decoded("DTSTART").astimezone(tokyo).strftime("%Y-%m-%d %H:%M"),
                      str(e["SUMMARY"]))
                     for e in recurring_ical_events.of(calendar).between(
                         datetime.date(2030, 3, 1), datetime.date(2030, 4, 1)))
        self.assertEqual(got, [("2030-03-05 07:00", "Standup"),
                               ("2030-03-12 07:00", "Standup, short"),
                               ("2030-03-26 07:00", "Standup")])
        [override] = [e for e in calendar.walk("VEVENT") if "RECURRENCE-ID" in e]
        self.assertEqual(override.decoded("RECURRENCE-ID").astimezone(tokyo).isoformat(),
                         "2030-03-12T07:00:00+09:00")
        self.assertEqual(override.decoded("DTEND") - override.decoded("DTSTART"),
                         datetime.timedelta(hours=1))
        [master] = [e for e in calendar.walk("VEVENT") if "RRULE" in e]
        exdates = master["EXDATE"] if isinstance(master["EXDATE"], list) else [master["EXDATE"]]
        self.assertEqual([d.dt.astimezone(tokyo).isoformat() for x in exdates for d in x.dts],
                         ["2030-03-19T07:00:00+09:00"])
        code, out = self.sync()
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)
        self.assertEqual(self.texts(days[2]), [])
        self.assertEqual(self.texts(days[1]), ["Standup, short"])

    def test_a_note_event_over_days_changes_only_through_its_first_day(self):
        self.put("h.ics", event_text("h", "Fair", ("20300320", "20300323"), all_day=True))
        self.sync()
        days = [datetime.date(2030, 3, d) for d in (20, 21, 22)]
        self.assertEqual([self.notes(2030, 3, d.day)[0] for d in days], ["Fair"] * 3)
        self.edit_note(days[0], 0, "Book fair")
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("1 up, 0 down", out)
        self.assertEqual(str(self.server_event("h")["SUMMARY"]), "Book fair")
        # A later day only repeats the event: its edit stays on the page, said once.
        self.edit_note(days[2], 0, "Fair ends")
        code, out = self.sync()
        self.assertIn("0 up, 0 down", out)
        self.assertIn("not sent", out)
        self.assertEqual(str(self.server_event("h")["SUMMARY"]), "Book fair")
        self.assertEqual(self.notes(2030, 3, 22)[0], "Fair ends")
        code, out = self.sync()
        self.assertNotIn("not sent", out)

    def test_scheduling_objects_are_not_changed_from_the_page(self):
        self.put("m.ics", event_text("m", "Meeting", "20300318T090000Z",
                                     "ORGANIZER:mailto:boss@example.org\r\n"
                                     "ATTENDEE:mailto:ann@example.org\r\n"))
        self.sync()
        day = datetime.date(2030, 3, 18)
        self.edit(day, self.line_of(day, "Meeting"), "10:00 am│ │Meeting moved")
        code, out = self.sync()
        self.assertIn("not sent", out)
        self.assertEqual(str(self.server_event("m")["SUMMARY"]), "Meeting")
        code, out = self.sync()
        self.assertNotIn("not sent", out)  # said once, not on every run


class FaultCases(Case):
    def setUp(self):
        super().setUp()
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z"))
        self.put("b.ics", event_text("b", "Lunch", "20300316T110000Z"))
        self.set_up()

    def converge(self):
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        code, out = self.sync()
        self.assertEqual(code, 0, out)
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)

    def test_faults_then_rerun_converges(self):
        F = servers.Fault
        cases = [
            ("hidden sync-collection", [F("hide-sync")]),
            ("forgotten sync token", [F("status", method="REPORT", code=403,
                                        body=servers.VALID_SYNC_TOKEN_403)]),
            ("forgotten sync token, 409", [F("status", method="REPORT", at=2, code=409,
                                             body=servers.VALID_SYNC_TOKEN_403)]),
            ("server error on the first request", [F("status", at=1, code=500)]),
            # Xandikos answers a sync token it does not know with a 500.
            ("server error on sync-collection", [F("status", method="REPORT", at=2, code=500)]),
            ("lost answer to the PUT", [F("cut", method="PUT", before=False)]),
            ("connection cut before the PUT", [F("cut", method="PUT", before=True)]),
            ("412 on the PUT", [F("status", method="PUT", code=412)]),
            ("507 on the PUT", [F("status", method="PUT", code=507)]),
            ("ETag stripped", [F("strip-etag", method="PUT")]),
            ("ETag weakened", [F("weak-etag", method="PUT")]),
        ]
        for number, (name, faults) in enumerate(cases):
            day = datetime.date(2030, 4, number + 1)
            self.write_page(day, {4: "09:00 am│ │Case %d" % number})
            self.put("s%d.ics" % number, event_text("s%d" % number, "Server %d" % number,
                                                    "2030050%dT100000Z" % (number % 9 + 1)))
            code, out = self.sync(faults=faults)
            if name == "507 on the PUT":
                self.assertEqual(code, 1, out)
                self.assertIn("quota", out)
            if name == "server error on the first request":
                self.assertEqual(code, 1, out)
                self.assertIn("server error (500)", out)
            self.converge()
            summaries = self.summaries()
            self.assertEqual(summaries.count("Case %d" % number), 1, (name, summaries))
            self.assertEqual(self.texts(day), ["Case %d" % number], name)
            server_day = datetime.date(2030, 5, number % 9 + 1)
            self.assertIn("Server %d" % number, self.texts(server_day), name)

    def sync_killed_at(self, at):
        """A run killed (SIGKILL) when its request number at reaches the proxy."""
        command = [KALVIRO, "--dir", self.folder, "sync", *WINDOW]
        child = {}

        def kill():
            child["process"].kill()

        PROXY.reset([servers.Fault("kill", at=at, action=kill)])
        child["process"] = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        child["process"].wait(timeout=60)

    def test_client_killed_at_each_request_loses_nothing_and_makes_no_twins(self):
        for at in range(1, 9):
            day = datetime.date(2030, 6, at)
            self.write_page(day, {4: "08:00 am│ │Killed %d" % at})
            self.put("k%d.ics" % at, event_text("k%d" % at, "Server %d" % at,
                                                "2030070%dT100000Z" % at))
            self.sync_killed_at(at)
            self.converge()
            summaries = self.summaries()
            self.assertEqual(summaries.count("Killed %d" % at), 1, (at, summaries))
            self.assertEqual(self.texts(day), ["Killed %d" % at], at)
            self.assertEqual(self.texts(datetime.date(2030, 7, at)), ["Server %d" % at], at)

    def test_server_killed_at_each_request_loses_nothing_and_makes_no_twins(self):
        for at in range(1, 7):
            day = datetime.date(2030, 8, at)
            self.write_page(day, {4: "08:00 am│ │Crash %d" % at})
            self.put("x%d.ics" % at, event_text("x%d" % at, "Before crash %d" % at,
                                                "2030090%dT100000Z" % at))
            # The run fails where the lost request mattered, or leaves the last step (the
            # token after its own changes) for the next run; either way nothing is lost.
            self.sync(faults=[servers.Fault("kill", at=at, action=SERVER.kill)])
            self.assertIsNotNone(SERVER.process.poll(), at)  # the fault did kill it
            SERVER.restart()
            PROXY.point_at(SERVER.base)
            self.converge()
            summaries = self.summaries()
            self.assertEqual(summaries.count("Crash %d" % at), 1, (at, summaries))
            self.assertEqual(self.texts(day), ["Crash %d" % at], at)
            self.assertEqual(self.texts(datetime.date(2030, 9, at)), ["Before crash %d" % at], at)

    def test_cut_at_every_request_loses_nothing_and_makes_no_twins(self):
        self.write_page(D2, {4: "12:00 pm│ │Lunch", 5: "03:00 pm│ │Fresh line",
                             6: "04:00 pm│ │Another"})
        self.put("c.ics", event_text("c", "Fresh event", "20300317T100000Z"))
        for at in range(1, 8):
            code, out = self.sync(faults=[servers.Fault("cut", at=at, before=at % 2 == 0)])
        self.converge()
        summaries = self.summaries()
        for text in ("Fresh line", "Another", "Fresh event", "Dentist", "Lunch"):
            self.assertEqual(summaries.count(text), 1, summaries)
        self.assertEqual(sorted(self.texts(D2)), ["Another", "Fresh line", "Lunch"])
        self.assertEqual(self.texts(datetime.date(2030, 3, 17)), ["Fresh event"])


class TrustCases(Case):
    """What both sides hold is recorded only once the server took it: failed and cut
    requests are settled by what the server holds on a later run, never read as
    deletions, and a file lost or a day without room deletes nothing."""

    def setUp(self):
        super().setUp()
        self.put("a.ics", event_text("a", "Dentist", "20300315T100000Z"))
        self.put("b.ics", event_text("b", "Lunch", "20300316T110000Z"))
        self.set_up()

    def line_of(self, day, text):
        for n, line in self.page(day).items():
            if line[11:].rstrip() == text:
                return n
        self.fail("%r not on %s: %r" % (text, day, self.page(day)))

    def edit(self, day, n, line):
        lines = dict(self.page(day))
        lines[n] = line
        self.write_page(day, lines)

    def converge(self):
        for _ in range(2):
            code, out = self.sync()
            self.assertEqual(code, 0, out)
        self.assertIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)

    def test_a_new_line_whose_put_failed_is_never_blanked(self):
        F = servers.Fault
        for number, fault in enumerate([F("status", method="PUT", code=507),
                                        F("status", method="PUT", code=500),
                                        F("cut", method="PUT", before=True)]):
            day = datetime.date(2030, 4, number + 1)
            self.write_page(day, {4: "02:00 pm│y│Passport office %d" % number})
            code, out = self.sync(faults=[fault])
            self.assertEqual(code, 1, out)
            # The next run lists the whole collection: the line is not in it, and stays.
            code, out = self.sync(faults=[F("hide-sync")])
            self.assertEqual(self.texts(day), ["Passport office %d" % number], out)
            self.assertNotIn("blanked", out)
            self.converge()
            self.assertEqual(self.summaries().count("Passport office %d" % number), 1)

    def test_an_edit_whose_put_failed_is_sent_again(self):
        F = servers.Fault
        for number, fault in enumerate([F("status", method="PUT", code=500),
                                        F("status", method="PUT", code=412),
                                        F("cut", method="PUT", before=True)]):
            text = "Dentist edit %d" % number
            n = self.line_of(D, self.texts(D)[0])
            self.edit(D, n, "11:00 am│ │" + text)
            code, out = self.sync(faults=[fault])
            self.assertEqual(code, 1, out)
            self.assertNotIn("0 up, 0 down, 0 conflicts kept both, 0 failed", out)
            self.converge()
            self.assertEqual(self.summaries(), sorted([text, "Lunch"]), fault.code)
            self.assertEqual(self.texts(D), [text])

    def test_a_delete_that_failed_is_sent_again(self):
        self.put("c.ics", event_text("c", "Coffee", "20300317T080000Z"))
        self.sync()
        self.edit(D, self.line_of(D, "Dentist"), "  :    m│ │")
        code, out = self.sync(faults=[servers.Fault("status", method="DELETE", code=500)])
        self.assertEqual(code, 1, out)
        self.converge()
        self.assertEqual(self.summaries(), ["Coffee", "Lunch"])

    def test_a_lost_file_deletes_nothing_on_the_server(self):
        self.put("c.ics", event_text("c", "Coffee", "20300315T080000Z"))
        self.sync()
        os.unlink(self.page_file(D))
        self.put("p1.ics", event_text("p1", "Phone one", "20300315T120000Z"))
        self.put("p2.ics", event_text("p2", "Phone two", "20300315T130000Z"))
        self.converge()
        self.assertEqual(self.summaries(), ["Coffee", "Dentist", "Lunch", "Phone one",
                                            "Phone two"])
        self.assertEqual(sorted(self.texts(D)), ["Coffee", "Dentist", "Phone one", "Phone two"])

    def test_an_event_partly_placed_is_recorded_whole(self):
        # The middle day's block is full: the trip stands on its other days.
        notes = {d: ["", "", ""] for d in range(1, 31)}
        notes[11] = ["Busy one", "Busy two", "Busy three"]
        self.write_month(2030, 6, notes)
        self.put("trip.ics", event_text("trip", "Trip Rome", ("20300610", "20300613"),
                                        all_day=True))
        self.sync()
        self.sync()
        self.delete("trip.ics")
        self.sync()
        self.sync()
        self.assertNotIn("Trip Rome", self.summaries())
        for d in (10, 11, 12):
            self.assertNotIn("Trip Rome", self.notes(2030, 6, d))
            self.assertNotIn("Trip Rome", self.texts(datetime.date(2030, 6, d)))
        self.assertEqual(self.notes(2030, 6, 11)[:3], ["Busy one", "Busy two", "Busy three"])


def main():
    global KALVIRO, KIND, SERVER, PROXY
    KALVIRO, KIND = sys.argv[1], sys.argv[2]
    store = tempfile.mkdtemp(prefix="kalviro-%s-" % KIND)
    SERVER = servers.start_server(KIND, store)
    PROXY = servers.FaultProxy(SERVER.base)
    try:
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        PROXY.stop()
        SERVER.stop()
        shutil.rmtree(store, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
