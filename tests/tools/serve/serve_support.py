"""Running `qf serve` from tests: a server on a free loopback port (its URL
read from the line it prints), plain HTTP requests that return status,
headers and body, and an event-stream client that reads events as they
come. The server is stopped with SIGTERM and must end with status 0 (under
the address sanitizer that includes no leak).

Environment: QF_BINARY is the built qf; QF_PRELOAD, when set, is handed to
qf as its LD_PRELOAD (the sanitizer runtime), while the test itself runs
without it.
"""
import http.client
import json
import os
import select
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

QF = os.environ.get("QF_BINARY", "qf")
START_TIMEOUT = 60  # seconds; a sanitizer build loads slowly


def child_env():
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    if os.environ.get("QF_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["QF_PRELOAD"]
    return env


def write_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def run_qf(args, timeout=60):
    return subprocess.run([QF] + args, capture_output=True, text=True, timeout=timeout,
                          env=child_env())


class Server:
    """`qf serve ARGS --port 0`, started on entering, stopped on leaving."""

    def __init__(self, args):
        self.args = args
        self.proc = None
        self.url = None
        self.host = None
        self.port = None
        self.err_file = tempfile.TemporaryFile(mode="w+")

    def __enter__(self):
        self.proc = subprocess.Popen([QF, "serve", "--port", "0"] + self.args,
                                     stdout=subprocess.PIPE, stderr=self.err_file, text=True,
                                     env=child_env())
        ready, _, _ = select.select([self.proc.stdout], [], [], START_TIMEOUT)
        line = self.proc.stdout.readline() if ready else ""
        prefix = "qf serve: listening on "
        if not line.startswith(prefix):
            self.proc.kill()
            raise AssertionError("qf serve did not start: %r %s" % (line, self.stderr()))
        self.url = line[len(prefix):].strip()
        parsed = urllib.parse.urlparse(self.url)
        self.host, self.port = parsed.hostname, parsed.port
        return self

    def __exit__(self, kind, value, trace):
        if self.proc.poll() is None:
            code, _ = self.stop()
            # A sanitizer's report at exit shows in the status.
            if kind is None and code != 0:
                raise AssertionError("qf serve ended with %d: %s" % (code, self.stderr()))

    def stderr(self):
        self.err_file.seek(0)
        return self.err_file.read()

    def stop(self, timeout=30):
        """SIGTERM; gives the exit status and the rest of standard output."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("qf serve did not stop on SIGTERM")
        return self.proc.returncode, out

    def request(self, method, path, body=None, headers=None, timeout=30):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            data = res.read()
            return res.status, {k.lower(): v for k, v in res.getheaders()}, data
        finally:
            conn.close()

    def json(self, method, path, body=None, headers=None):
        status, headers_, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def changes(self, text, headers=None):
        return self.json("POST", "/api/changes", text.encode(), headers)

    def stream(self, query, rcvbuf=None):
        return EventStream(self, "/api/subscribe?q=" + urllib.parse.quote(query), rcvbuf)


def q(query):
    return urllib.parse.quote(query)


class EventStream:
    """A raw event-stream client: a socket, the response head, then events."""

    def __init__(self, server, path, rcvbuf=None, timeout=30):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect((server.host, server.port))
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n"
                           % (path, server.host, server.port)).encode())
        self.buffer = b""
        self.status = None
        self.head = None
        self.closed = False
        self.comments = 0

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(1 << 16)
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.buffer += chunk
        return True

    def read_head(self, timeout=30):
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self.buffer:
            if not self._fill(deadline):
                raise AssertionError("no response head: %r" % self.buffer[:200])
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        self.head = head.decode()
        self.status = int(self.head.split(" ")[1])
        return self.status

    def next_event(self, timeout=30):
        """The next event as (id, object); None when the stream ended or
        nothing came within timeout."""
        if self.head is None:
            self.read_head(timeout)
        deadline = time.monotonic() + timeout
        while True:
            while b"\n\n" not in self.buffer:
                if not self._fill(deadline):
                    return None
            frame, self.buffer = self.buffer.split(b"\n\n", 1)
            ident, data = None, None
            for line in frame.decode().split("\n"):
                if line.startswith(":"):
                    self.comments += 1
                elif line.startswith("id: "):
                    ident = int(line[4:])
                elif line.startswith("data: "):
                    data = json.loads(line[6:])
            if data is not None:
                return ident, data

    def close(self):
        self.sock.close()


class RowsView:
    """The rows of a stream rebuilt from its events, in the order the
    events' "index" give."""

    def __init__(self):
        self.keys = []    # key JSON texts, in order
        self.values = {}  # key JSON -> values
        self.columns = None

    def apply(self, event):
        """Every row the event names leaves its place; those that stay go
        in by ascending index (their places once the event is applied)."""
        if event["event"] == "answer":
            self.keys, self.values = [], {}
            self.columns = event.get("columns")
        staying = []
        for row in event["rows"]:
            key = json.dumps(row["key"] if "key" in row else row["group"], sort_keys=True)
            if key in self.values:
                self.keys.remove(key)
                del self.values[key]
            if row["reason"] != "REMOVE":
                staying.append((row["index"], key, row["values"]))
        for index, key, values in sorted(staying, key=lambda s: s[0]):
            self.keys.insert(index, key)
            self.values[key] = values

    def as_list(self):
        return [(k, self.values[k]) for k in self.keys]


def rows_of_select(obj):
    return [(json.dumps(r["key"] if "key" in r else r["group"], sort_keys=True), r["values"])
            for r in obj["rows"]]
