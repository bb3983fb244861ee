"""CalDAV servers for the sync tests, each started on 127.0.0.1 with a temporary
store and stopped by the test, and a fault proxy of our own in front of them.

A server gets a free port; when its bind fails anyway (another process took the
port between the probe and the bind) it is started again on another. Every wait
has a deadline. The proxy places its faults by request count, never by timing:
the Nth request it forwards is the one that fails.

Standard library only; run with the system's interpreter (/usr/bin/python3), where
Debian's radicale and xandikos live.
"""
import base64
import http.client
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SERVER_PYTHON = "/usr/bin/python3"
START_DEADLINE = 20.0  # seconds for a server to answer its first request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def request(url, method="GET", body=None, headers=None, user=None, password=None):
    """One HTTP request; returns (status, headers dict lower-cased, body bytes)."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    sent = dict(headers or {})
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        sent["Authorization"] = "Basic " + token
    if isinstance(body, str):
        body = body.encode()
    try:
        connection.request(method, parts.path or "/", body=body, headers=sent)
        answer = connection.getresponse()
        data = answer.read()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, data
    finally:
        connection.close()


class Server:
    """A started server: base URL, the collection URL, the user and password."""

    def __init__(self, kind, process, port, collection_path, user, password, log):
        self.kind = kind
        self.process = process
        self.port = port
        self.base = "http://127.0.0.1:%d" % port
        self.collection = self.base + collection_path
        self.user = user
        self.password = password
        self.log = log

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log.close()

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=10)

    def restart(self):
        """Starts the server again on its store (after kill), on a port of its own:
        base and collection change, what it held stays."""
        self.log.close()
        process, port, log = start_with_retries(self.kind, self.command_for, self.store, "/",
                                                self.user, self.password)
        path = self.collection[len(self.base):]
        self.process, self.port, self.log = process, port, log
        self.base = "http://127.0.0.1:%d" % port
        self.collection = self.base + path

    def hrefs(self):
        """The hrefs and ETags of the collection's items, read with a PROPFIND."""
        body = ('<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/>'
                "</d:prop></d:propfind>")
        status, _, data = request(self.collection, "PROPFIND", body,
                                  {"Depth": "1", "Content-Type": "application/xml"},
                                  self.user, self.password)
        assert status == 207, (status, data)
        text = data.decode()
        items = {}
        for response in re.findall(r"<(?:\w+:)?response\b.*?</(?:\w+:)?response>", text, re.S):
            href = re.search(r"<(?:\w+:)?href>([^<]*)<", response).group(1)
            etag = re.search(r"<(?:\w+:)?getetag>([^<]*)<", response)
            if etag and href.endswith(".ics"):
                items[urllib.parse.unquote(href)] = etag.group(1).replace("&quot;", '"')
        return items

    def events(self):
        """href -> iCalendar text of every item of the collection."""
        out = {}
        for href in self.hrefs():
            status, _, data = request(self.base + urllib.parse.quote(href), "GET", None, None,
                                      self.user, self.password)
            if status == 200:
                out[href] = data.decode()
        return out

    def put(self, name, text, etag=None):
        headers = {"Content-Type": "text/calendar; charset=utf-8"}
        if etag is None:
            headers["If-None-Match"] = "*"
        else:
            headers["If-Match"] = etag
        return request(self.collection + name, "PUT", text, headers, self.user, self.password)

    def delete(self, href):
        return request(self.base + urllib.parse.quote(href), "DELETE", None, None, self.user,
                       self.password)


def wait_answering(process, port, path, log_path, user=None, password=None):
    """True once the server answers on port; False when it died (a lost bind)."""
    deadline = time.monotonic() + START_DEADLINE
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            request("http://127.0.0.1:%d%s" % (port, path), "OPTIONS", None, None, user, password)
            return True
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise RuntimeError("server did not answer within %.0f s; log %s" % (START_DEADLINE, log_path))


def start_with_retries(kind, command_for, store, path, user=None, password=None):
    for attempt in range(5):
        port = free_port()
        log_path = os.path.join(store, "%s-%d.log" % (kind, attempt))
        log = open(log_path, "w")
        process = subprocess.Popen(command_for(port), stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        if wait_answering(process, port, path, log_path, user, password):
            return process, port, log
        log.close()
    raise RuntimeError("%s: no port could be bound after 5 tries" % kind)


def start_radicale(store, user="ann", password="s3cret pass"):
    """Radicale with a plain htpasswd file and one calendar collection, made with
    MKCALENDAR: /ann/work/."""
    os.makedirs(store, exist_ok=True)
    users = os.path.join(store, "users")
    with open(users, "w") as out:
        out.write("%s:%s\n" % (user, password))

    def command(port):
        return [SERVER_PYTHON, "-m", "radicale", "--storage-filesystem-folder",
                os.path.join(store, "collections"), "--server-hosts", "127.0.0.1:%d" % port,
                "--auth-type", "htpasswd", "--auth-htpasswd-filename", users,
                "--auth-htpasswd-encryption", "plain", "--auth-delay", "0",
                "--rights-type", "owner_only"]

    process, port, log = start_with_retries("radicale", command, store, "/", user, password)
    server = Server("radicale", process, port, "/%s/work/" % user, user, password, log)
    server.command_for, server.store = command, store
    body = ('<?xml version="1.0"?><c:mkcalendar xmlns:d="DAV:" '
            'xmlns:c="urn:ietf:params:xml:ns:caldav"><d:set><d:prop>'
            "<d:displayname>Work</d:displayname><c:supported-calendar-component-set>"
            '<c:comp name="VEVENT"/><c:comp name="VTODO"/></c:supported-calendar-component-set>'
            "</d:prop></d:set></c:mkcalendar>")
    status, _, data = request(server.collection, "MKCALENDAR", body,
                              {"Content-Type": "application/xml"}, user, password)
    if status != 201:
        server.stop()
        raise RuntimeError("radicale MKCALENDAR: %d %r" % (status, data))
    return server


def start_xandikos(store):
    """Xandikos with its default calendar, /user/calendars/calendar/ (no accounts)."""
    os.makedirs(store, exist_ok=True)

    def command(port):
        return ["xandikos", "--defaults", "-d", os.path.join(store, "data"), "-l", "127.0.0.1",
                "-p", str(port)]

    process, port, log = start_with_retries("xandikos", command, store, "/")
    server = Server("xandikos", process, port, "/user/calendars/calendar/", None, None, log)
    server.command_for, server.store = command, store
    return server


CYRUS_BIN = "/usr/lib/cyrus/bin"


def cyrus_installed():
    return os.path.exists(os.path.join(CYRUS_BIN, "master")) and os.path.exists(
        "/usr/sbin/saslpasswd2")


class CyrusServer(Server):
    """Cyrus's master runs in a session of its own and forks httpd and imapd: a stop
    is SIGTERM to master, a crash SIGKILL to the whole group (killing master alone
    leaves its children serving). Its folder is its own, under /tmp, since the
    server runs as the user cyrus and needs every folder above it open to others."""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill_group()
        self.kill_group()
        self.log.close()
        shutil.rmtree(self.store, ignore_errors=True)

    def kill_group(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.process.poll() is None:
            self.process.wait(timeout=10)

    def kill(self):
        self.kill_group()


def start_cyrus(_store, user="ann", password="s3cret pass"):
    """Cyrus IMAP's httpd with CalDAV, its configuration and every path of it in a
    folder of its own; the user in a sasldb there; INBOX made by one IMAP login on
    its Unix socket, the calendar home by the first authenticated request, and one
    calendar by MKCALENDAR: /dav/calendars/user/ann/work/."""
    store = tempfile.mkdtemp(prefix="kvcy")
    os.chmod(store, 0o755)
    for sub in ("etc", "conf/db", "conf/socket", "conf/proc", "conf/log", "spool", "run",
                "sieve"):
        os.makedirs(os.path.join(store, sub))
    imapd_conf = os.path.join(store, "etc", "imapd.conf")
    with open(imapd_conf, "w") as out:
        out.write("\n".join([
            "configdirectory: %s/conf" % store,
            "partition-default: %s/spool" % store,
            "sievedir: %s/sieve" % store,
            "servername: localhost",
            "httpmodules: caldav",
            "sasl_pwcheck_method: auxprop",
            "sasl_auxprop_plugin: sasldb",
            "sasl_sasldb_path: %s/conf/sasldb2" % store,
            "sasl_mech_list: PLAIN",
            "allowplaintext: yes",
            "autocreate_quota: 0",
            "sendmail: /bin/false",
            "lmtpsocket: %s/conf/socket/lmtp" % store,
            "idlesocket: %s/conf/socket/idle" % store,
            "notifysocket: %s/conf/socket/notify" % store,
            ""]))
    subprocess.run(["/usr/sbin/saslpasswd2", "-p", "-c", "-f",
                    os.path.join(store, "conf", "sasldb2"), "-u", "localhost", user],
                   input=password.encode(), check=True, timeout=20)
    subprocess.run(["chown", "-R", "cyrus:mail", store], check=True, timeout=20)
    imap_socket = os.path.join(store, "conf", "socket", "imap")

    def command(port):
        # The port is in cyrus.conf: written again for each start.
        with open(os.path.join(store, "etc", "cyrus.conf"), "w") as out:
            out.write('START {\n  recover cmd="ctl_cyrusdb -r -C %s"\n}\n'
                      'SERVICES {\n  imap cmd="imapd -C %s" listen="%s" prefork=0\n'
                      '  http cmd="httpd -C %s" listen="127.0.0.1:%d" prefork=0\n}\n'
                      'EVENTS {\n}\nDAEMON {\n}\n'
                      % (imapd_conf, imapd_conf, imap_socket, imapd_conf, port))
        return ["setsid", os.path.join(CYRUS_BIN, "master"), "-C", imapd_conf, "-M",
                os.path.join(store, "etc", "cyrus.conf"), "-p",
                os.path.join(store, "run", "master.pid")]

    process, port, log = start_with_retries("cyrus", command, store, "/dav/")
    server = CyrusServer("cyrus", process, port, "/dav/calendars/user/%s/work/" % user, user,
                         password, log)
    server.command_for, server.store = command, store
    server.home = "/dav/calendars/user/%s/" % user
    try:
        imap_login(imap_socket, user, password)
        status, _, data = request(server.base + server.home, "PROPFIND",
                                  '<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop>'
                                  "<d:resourcetype/></d:prop></d:propfind>",
                                  {"Depth": "0", "Content-Type": "application/xml"}, user,
                                  password)
        if status != 207:
            raise RuntimeError("cyrus calendar home: %d %r" % (status, data))
        body = ('<?xml version="1.0"?><c:mkcalendar xmlns:d="DAV:" '
                'xmlns:c="urn:ietf:params:xml:ns:caldav"><d:set><d:prop>'
                "<d:displayname>Work</d:displayname></d:prop></d:set></c:mkcalendar>")
        status, _, data = request(server.collection, "MKCALENDAR", body,
                                  {"Content-Type": "application/xml"}, user, password)
        if status != 201:
            raise RuntimeError("cyrus MKCALENDAR: %d %r" % (status, data))
    except Exception:
        server.stop()
        raise
    return server


def imap_login(path, user, password):
    """One IMAP login and logout on Cyrus's Unix socket: it makes the user's INBOX,
    which the calendar home needs."""
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(10)
        connection.connect(path)
        reader = connection.makefile("rb")
        reader.readline()  # the greeting
        connection.sendall(b'a LOGIN %s "%s"\r\n' % (user.encode(), password.encode()))
        for _ in range(50):
            line = reader.readline()
            if not line or line.startswith(b"a "):
                break
        if not line.startswith(b"a OK"):
            raise RuntimeError("cyrus IMAP login: %r" % line)
        connection.sendall(b"b LOGOUT\r\n")


def start_server(kind, store):
    if kind == "cyrus":
        return start_cyrus(store)
    return start_radicale(store) if kind == "radicale" else start_xandikos(store)


# ---- The fault proxy ----------------------------------------------------------------

class Fault:
    """What the proxy does to the request numbered at (from 1, counting every
    request it saw), or to every request when at is None; only requests of method
    (any when None) count for it.

    kind: 'status' answers code with body without forwarding; 'cut' closes the
    connection without an answer, before forwarding (before=True) or after the
    server did the work; 'strip-etag' / 'weak-etag' forward and drop or weaken the
    ETag header of the answer; 'hide-sync' answers REPORT sync-collection with 501
    and drops sync-token from PROPFIND answers; 'kill' kills the server (the
    callback given) and closes the connection; 'redirect' answers code with a
    Location header of location; 'truncate-sync' cuts a sync-collection answer after
    code responses with a 507 for the collection and a token of the proxy's own, from
    which the next REPORT gets the rest, as a server that pages its answers does;
    'add-response' puts body (a DAV: response element) at the end of every 207
    answer to a REPORT or a PROPFIND of Depth 1, as a server naming more than it was
    asked would."""

    def __init__(self, kind, at=None, method=None, code=500, body=b"", before=True,
                 action=None, location=None):
        self.kind, self.at, self.method, self.code = kind, at, method, code
        self.body, self.before, self.action = body, before, action
        self.location = location

    def applies(self, number, method):
        if self.method is not None and method != self.method:
            return False
        return self.at is None or self.at == number


VALID_SYNC_TOKEN_403 = (b'<?xml version="1.0"?><d:error xmlns:d="DAV:">'
                        b"<d:valid-sync-token/></d:error>")


class FaultProxy:
    def __init__(self, upstream, host="127.0.0.1", tls=None):
        self.upstream = urllib.parse.urlsplit(upstream)
        self.faults = []
        self.count = 0
        self.seen = []  # (number, method, path, status)
        self.lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with proxy.lock:
                    proxy.count += 1
                    number = proxy.count
                    chosen = [f for f in proxy.faults if f.applies(number, self.command)]
                status = proxy.forward(self, number, body, chosen)
                with proxy.lock:
                    proxy.seen.append((number, self.command, self.path, status))

            do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_OPTIONS = handle_any
            do_POST = do_MKCALENDAR = do_PROPPATCH = do_HEAD = handle_any

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.port = self.server.server_address[1]
        scheme = "http"
        if tls is not None:
            # tls: (certificate, key) files; the proxy then speaks https.
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.base = "%s://%s:%d" % (scheme, host, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return self.base + path

    def point_at(self, upstream):
        with self.lock:
            self.upstream = urllib.parse.urlsplit(upstream)

    def reset(self, faults=()):
        with self.lock:
            self.faults = list(faults)
            self.count = 0
            self.seen = []

    def forward(self, handler, number, body, faults):
        for fault in faults:
            if fault.kind == "status":
                return self.answer(handler, fault.code, {"Content-Type": "application/xml"},
                                   fault.body)
            if fault.kind == "redirect":
                return self.answer(handler, fault.code, {"Location": fault.location}, b"")
            if fault.kind == "cut" and fault.before:
                handler.close_connection = True
                handler.connection.shutdown(socket.SHUT_RDWR)
                return "cut"
            if fault.kind == "kill":
                fault.action()
                handler.close_connection = True
                handler.connection.shutdown(socket.SHUT_RDWR)
                return "killed"
            if (fault.kind == "hide-sync" and handler.command == "REPORT"
                    and b"sync-collection" in body):
                return self.answer(handler, 501, {}, b"")
        truncate = next((f for f in faults if f.kind == "truncate-sync"), None)
        continuing = False
        if truncate is not None and handler.command == "REPORT" and b"sync-collection" in body:
            found = re.search(rb"<((?:\w+:)?)sync-token>([^<]*)<", body)
            if found and found.group(2).startswith(b"proxy-continue:"):
                continuing = True
                body = body.replace(found.group(2), found.group(2)[len(b"proxy-continue:"):])
        headers = {k: v for k, v in handler.headers.items()
                   if k.lower() not in ("host", "connection", "keep-alive", "content-length")}
        connection = http.client.HTTPConnection(self.upstream.hostname, self.upstream.port,
                                                timeout=30)
        try:
            connection.request(handler.command, handler.path, body=body, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
            out_headers = {k: v for k, v in answer.getheaders()
                           if k.lower() not in ("transfer-encoding", "connection",
                                                "content-length", "keep-alive")}
        finally:
            connection.close()
        if truncate is not None and handler.command == "REPORT" and b"sync-collection" in body \
                and answer.status == 207:
            data = self.truncated(data, handler.path, truncate.code, continuing, body)
        for fault in faults:
            if (fault.kind == "add-response" and answer.status == 207
                    and (handler.command == "REPORT" or handler.headers.get("Depth") == "1")):
                end = data.rfind(b"</")
                if end >= 0:
                    data = data[:end] + fault.body + data[end:]
        for fault in faults:
            if fault.kind == "cut" and not fault.before:
                handler.close_connection = True
                handler.connection.shutdown(socket.SHUT_RDWR)
                return "cut after %d" % answer.status
            if fault.kind == "strip-etag":
                out_headers = {k: v for k, v in out_headers.items() if k.lower() != "etag"}
            if fault.kind == "weak-etag":
                out_headers = {k: ("W/" + v if k.lower() == "etag" else v)
                               for k, v in out_headers.items()}
            if fault.kind == "hide-sync" and handler.command == "PROPFIND":
                data = re.sub(rb"<([\w]+:)?sync-token>[^<]*</([\w]+:)?sync-token>", b"", data)
                data = re.sub(rb"<([\w]+:)?sync-token\s*/>", b"", data)
        return self.answer(handler, answer.status, out_headers, data)

    @staticmethod
    def truncated(data, path, keep, continuing, body):
        responses = list(re.finditer(rb"<((?:\w+:)?)response\b.*?</(?:\w+:)?response>", data,
                                     re.S))
        if not responses:
            return data
        prefix = responses[0].group(1)
        head = data[:responses[0].start()]
        tail = data[responses[-1].end():]
        if continuing:
            # All of them again: the server's order may differ from one answer to the
            # next, and an item given twice costs nothing, one never given would.
            return data
        asked = re.search(rb"<(?:\w+:)?sync-token>([^<]*)<", body)
        token = b"proxy-continue:" + (asked.group(1) if asked else b"")
        cut = (b"<%sresponse><%shref>%s</%shref><%sstatus>HTTP/1.1 507 Insufficient Storage"
               b"</%sstatus></%sresponse>" % (prefix, prefix, path.encode(), prefix, prefix,
                                              prefix, prefix))
        # The token stands before the responses (Radicale) or after them (Xandikos).
        head, tail = (re.sub(rb"(<(?:\w+:)?sync-token>)[^<]*(<)",
                             lambda m: m.group(1) + token + m.group(2), part)
                      for part in (head, tail))
        return head + b"".join(r.group(0) for r in responses[:keep]) + cut + tail

    @staticmethod
    def answer(handler, status, headers, data):
        handler.send_response(status)
        for key, value in headers.items():
            handler.send_header(key, value)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data)
        return status

    def requests(self):
        with self.lock:
            return list(self.seen)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    # A quick look by hand: starts one server and prints its collection until Enter.
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        server = start_server(sys.argv[1] if len(sys.argv) > 1 else "radicale", folder)
        print(server.collection, server.user, server.password, flush=True)
        try:
            sys.stdin.readline()
        finally:
            server.stop()


# The other client on a collection: vdirsyncer keeps a vdir in step with the server,
# khal reads and writes that vdir. Both are run with the test's env, never the user's.

def write_vdirsyncer_conf(path, base, vdir, server, conflict_resolution="b wins"):
    """A vdirsyncer config at path pairing vdir with server's collection, its status
    under base; the server's login when it has one."""
    with open(path, "w") as out:
        out.write('[general]\nstatus_path = "%s/vdirsyncer-status/"\n\n'
                  '[pair peer]\na = "local"\nb = "remote"\ncollections = null\n'
                  % base)
        if conflict_resolution:
            out.write('conflict_resolution = "%s"\n' % conflict_resolution)
        out.write('\n[storage local]\ntype = "filesystem"\npath = "%s"\nfileext = ".ics"\n\n'
                  '[storage remote]\ntype = "caldav"\nurl = "%s"\n' % (vdir, server.collection))
        if server.user:
            out.write('username = "%s"\npassword = "%s"\n' % (server.user, server.password))


def write_khal_conf(path, vdir, timezone):
    """A khal config at path with vdir as its one calendar "peer", times and dates in
    ISO form in timezone, so that what it lists can be matched exactly."""
    with open(path, "w") as out:
        out.write("[calendars]\n[[peer]]\npath = %s\ntype = calendar\n\n"
                  "[locale]\ntimeformat = %%H:%%M\ndateformat = %%Y-%%m-%%d\n"
                  "longdateformat = %%Y-%%m-%%d\ndatetimeformat = %%Y-%%m-%%d %%H:%%M\n"
                  "longdatetimeformat = %%Y-%%m-%%d %%H:%%M\nlocal_timezone = %s\n"
                  "default_timezone = %s\n\n[default]\ndefault_calendar = peer\n"
                  % (vdir, timezone, timezone))



def peer_home(base, server, timezone="Europe/Berlin"):
    """A home under base for KALVIRO and the other client on server: the calendar
    folder, the vdir, KALVIRO's sync.conf answering the server's password, and the
    vdirsyncer and khal configs. Returns (folder, vdir, env, vdirsyncer_conf, khal_conf),
    env being the environment every program of the test runs with."""
    folder = os.path.join(base, "calendar")
    vdir = os.path.join(base, "vdir")
    os.makedirs(folder)
    os.makedirs(vdir)
    os.makedirs(os.path.join(base, "config", "kalviro"))
    env = dict(os.environ, HOME=base, XDG_STATE_HOME=os.path.join(base, "state"),
               XDG_CONFIG_HOME=os.path.join(base, "config"),
               XDG_DATA_HOME=os.path.join(base, "data"), TZ=timezone, LANG="C.UTF-8")
    with open(os.path.join(base, "config", "kalviro", "sync.conf"), "w") as out:
        out.write("password-command = printf '%%s\\n' '%s'\n" % (server.password or ""))
    vdirsyncer_conf = os.path.join(base, "vdirsyncer.conf")
    khal_conf = os.path.join(base, "khal.conf")
    write_vdirsyncer_conf(vdirsyncer_conf, base, vdir, server)
    write_khal_conf(khal_conf, vdir, timezone)
    return folder, vdir, env, vdirsyncer_conf, khal_conf


def with_server(kind, prefix, check):
    """check(server, base) against a server of kind started in a fresh folder named
    from prefix; the server stopped and the folder removed however check ends."""
    base = tempfile.mkdtemp(prefix=prefix)
    server = start_server(kind, os.path.join(base, "server"))
    try:
        check(server, base)
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)

def run(command, env, expect=0):
    """command's output; an AssertionError with all it said when it ends otherwise
    than expect."""
    done = subprocess.run(command, env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    if done.returncode != expect:
        raise AssertionError("%s -> %d\n%s%s" % (command, done.returncode, done.stdout,
                                                  done.stderr))
    return done.stdout
