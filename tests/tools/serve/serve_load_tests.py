"""qf serve under load: 200 event-stream clients on loopback while updates
are posted. Every client's rows, rebuilt from its events, must equal a fresh
GET /api/select taken after the last update; a client that stops reading is
dropped (its last event says so) and the others keep up. Bounded: a fixed
number of clients and updates, and deadlines for each wait."""
import json
import os
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server, q, write_file, rows_of_select, RowsView  # noqa: E402

CLIENTS = 200
UPDATES = 1100       # more than the 1,000 events a stalled client may have queued
STALLED_READS = 1051  # the stalled client starts reading after this many
PER_POST = 50        # updates in one POST /api/changes
ROWS = 100
PAD = "p" * 1500     # makes the stalled client's events big
QUERY = "SELECT id, name, level FROM t ORDER BY level DESC, id"


def table_csv():
    lines = ["id:LINT,name:STRING,level:LREAL,pad:STRING"]
    lines += ["%d,n%03d,%d,%s" % (i, i, i % 7, PAD) for i in range(1, ROWS + 1)]
    return "\n".join(lines) + "\n"


def update_lines(k):
    """Update k: three rows change level; every 50th also swaps a row."""
    lines = []
    for j in range(3):
        ident = (k * 3 + j) % ROWS + 1
        lines.append("+,%d,n%03d,%d.%d,%s" % (ident, ident, k % 13, j, PAD))
    if k % 50 == 0:
        lines.append("+,%d,extra%d,%d,%s" % (1000 + k, k, k % 5, PAD))
        if k >= 100:
            lines.append("-,%d" % (1000 + k - 100))
    lines.append("commit")
    return lines


class Client(threading.Thread):
    def __init__(self, server):
        super().__init__(daemon=True)
        self.stream = server.stream(QUERY)
        self.view = RowsView()
        self.lock = threading.Lock()
        self.events = 0
        self.dropped = False
        self.error = None

    def run(self):
        try:
            while True:
                got = self.stream.next_event(timeout=120)
                if got is None:
                    return
                _, event = got
                with self.lock:
                    if event["event"] == "dropped":
                        self.dropped = True
                        return
                    self.view.apply(event)
                    self.events += 1
        except Exception as e:  # reported by the test
            self.error = e

    def rows(self):
        with self.lock:
            return self.view.as_list()


class StalledReader(threading.Thread):
    """Reads a stream to its end; keeps the last event."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.last = None

    def run(self):
        while True:
            got = self.stream.next_event(timeout=60)
            if got is None:
                return
            self.last = got[1]


class Load(unittest.TestCase):
    def post(self, s, first, end):
        """Posts updates first to end - 1, PER_POST in one request."""
        for start in range(first, end, PER_POST):
            body = []
            for k in range(start, min(start + PER_POST, end)):
                body += update_lines(k)
            status, obj = s.changes("\n".join(body) + "\n")
            self.assertEqual(status, 200, obj)

    def wait_caught_up(self, s, clients):
        """Waits until every client's rows equal a fresh read; those behind."""
        status, final = s.json("GET", "/api/select?q=" + q(QUERY))
        self.assertEqual(status, 200)
        self.expected = rows_of_select(final)
        deadline = time.monotonic() + 120
        behind = clients
        while behind and time.monotonic() < deadline:
            behind = [c for c in behind if c.rows() != self.expected]
            time.sleep(0.1)
        return behind

    def test_many_streams_and_a_stalled_one(self):
        with tempfile.TemporaryDirectory() as folder:
            csv = write_file(folder, "t.csv", table_csv())
            with Server(["--csv", csv, "--writable"]) as s:
                # The stalled client reads nothing; a small receive buffer
                # makes its queue on the server grow soon.
                stalled = s.stream("SELECT * FROM t", rcvbuf=4096)
                clients = [Client(s) for _ in range(CLIENTS)]
                for c in clients:
                    c.start()
                deadline = time.monotonic() + 60
                while any(c.events == 0 for c in clients):
                    self.assertLess(time.monotonic(), deadline, "answers did not come")
                    time.sleep(0.05)

                start = time.monotonic()
                self.post(s, 1, STALLED_READS)
                # By now the stalled client's queue has passed the limit. It
                # is read from here on (a dropped client that takes nothing
                # is let go after a grace of seconds) while the rest is posted.
                self.wait_caught_up(s, clients)
                stalled_reader = StalledReader(stalled)
                stalled_reader.start()
                self.post(s, STALLED_READS, UPDATES + 1)
                posted = time.monotonic() - start
                behind = self.wait_caught_up(s, clients)
                caught_up = time.monotonic() - start
                stalled_reader.join(60)
                self.assertTrue(stalled.closed, "the stalled client was not disconnected")
                self.assertEqual(stalled_reader.last, {"event": "dropped"})
                self.assertEqual([c.error for c in clients if c.error], [])
                self.assertFalse([c for c in clients if c.dropped], "a reading client was dropped")
                self.assertEqual(len(behind), 0, "%d clients did not catch up" % len(behind))

                for c in clients:
                    c.stream.close()
                code, _ = s.stop()
                self.assertEqual(code, 0, s.stderr())
                print("serve load: %d clients, %d updates (result of %d rows) posted in %.2f s, "
                      "all clients caught up after %.2f s; stalled client dropped"
                      % (CLIENTS, UPDATES, len(self.expected), posted, caught_up))


if __name__ == "__main__":
    unittest.main()
