"""qf serve over HTTP: every request of its API with status and body, the
event stream and its updates, the limits and the cross-site checks, against
a server on a free loopback port."""
import json
import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import Server, q, run_qf, write_file, rows_of_select, RowsView  # noqa: E402

TABLE = ('id:LINT,name:STRING,level:LREAL\n'
         '1,pump,2.5\n'
         '2,"<script>alert(1)</script>",3\n'
         '3,valve,\n')


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.csv = write_file(cls.dir.name, "plant.csv", TABLE)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def serve(self, *args):
        return Server(["--csv", self.csv] + list(args))

    def assertNoCors(self, headers):
        self.assertFalse([h for h in headers if h.startswith("access-control-")], headers)


class Reading(ServeTest):
    def test_page_and_assets_are_served_from_the_binary(self):
        with self.serve() as s:
            for path, kind in [("/", "text/html"), ("/?q=" + q("SELECT id FROM t"), "text/html"),
                               ("/app.js", "text/javascript"), ("/app.css", "text/css")]:
                status, headers, body = s.request("GET", path)
                self.assertEqual(status, 200, path)
                self.assertTrue(headers["content-type"].startswith(kind), path)
                self.assertNoCors(headers)
            self.assertIn(b'src="/app.js"', s.request("GET", "/")[2])
            # Nothing else, and no way to a file.
            for path in ["/etc/passwd", "/../../etc/passwd", "/app.js/..", "/api/nothing"]:
                self.assertEqual(s.request("GET", path)[0], 404, path)
            self.assertEqual(s.request("POST", "/", b"x")[0], 405)
            sock = socket.create_connection((s.host, s.port), timeout=30)
            sock.sendall(b"NOT HTTP AT ALL\r\n\r\n")
            self.assertIn(b" 400 ", sock.recv(4096).split(b"\r\n")[0])
            sock.close()

    def test_columns(self):
        with self.serve() as s:
            status, obj = s.json("GET", "/api/columns")
            self.assertEqual(status, 200)
            self.assertEqual(obj, {"columns": [{"name": "id", "type": "LINT"},
                                               {"name": "name", "type": "STRING"},
                                               {"name": "level", "type": "LREAL"}]})

    def test_select_answers_what_qf_select_prints(self):
        query = "SELECT id, name, level FROM t WHERE level > 1 OR level IS NULL ORDER BY name"
        cli = run_qf(["select", "--json", query, "--csv", self.csv])
        expected = json.loads(cli.stdout)
        with self.serve() as s:
            status, headers, body = s.request("GET", "/api/select?q=" + q(query))
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "application/json")
            self.assertNoCors(headers)
            self.assertEqual(json.loads(body), expected)
            self.assertEqual(s.json("POST", "/api/select", query.encode()), (200, expected))
            # The value arrives as the characters it holds.
            names = [r["values"][1]["value"] for r in expected["rows"]]
            self.assertEqual(names, ["<script>alert(1)</script>", "pump", "valve"])
            # No query: the whole table.
            status, whole = s.json("GET", "/api/select")
            self.assertEqual((status, len(whole["rows"])), (200, 3))

    def test_sort_rewrites_order_by(self):
        with self.serve() as s:
            query = "SELECT id, name FROM t ORDER BY id DESC"
            cases = [("name", "asc", [2, 1, 3]), ("name", "desc", [3, 1, 2]),
                     ("level", "desc", [2, 1, 3]), ("id", "asc", [1, 2, 3])]
            for column, direction, ids in cases:
                status, obj = s.json("GET", "/api/select?q=%s&sort=%s&dir=%s"
                                     % (q(query), column, direction))
                self.assertEqual(status, 200, column)
                self.assertEqual([r["key"]["value"] for r in obj["rows"]], ids, column)
            status, obj = s.json("GET", "/api/select?q=%s&sort=nope" % q(query))
            self.assertEqual(status, 400)
            self.assertIn("nope", obj["error"]["message"])

    def test_bad_queries_answer_400_with_where(self):
        with self.serve() as s:
            for query, line, column in [("SELECT * FRM t", 0, 13),
                                        ("SELECT *\nFROM t WHERE (", 1, 13)]:
                for method, path, body in [("GET", "/api/select?q=" + q(query), None),
                                           ("POST", "/api/select", query.encode()),
                                           ("GET", "/api/subscribe?q=" + q(query), None)]:
                    status, obj = s.json(method, path, body)
                    self.assertEqual(status, 400, (query, path))
                    self.assertEqual(obj["code"], "0x801c9065")
                    self.assertEqual((obj["columns"], obj["rows"]), ([], []))
                    self.assertEqual(obj["error"]["line"], line)
                    self.assertEqual(obj["error"]["column"], column)
                    self.assertIn("syntax error", obj["error"]["message"])
            # A column that does not bind: a message, no position.
            status, obj = s.json("GET", "/api/select?q=" + q("SELECT nope FROM t"))
            self.assertEqual(status, 400)
            self.assertEqual(obj["code"], "0x801c9066")
            self.assertNotIn("line", obj["error"])
            self.assertTrue(obj["error"]["message"])

    def test_query_size_limit(self):
        with self.serve() as s:
            base = "SELECT * FROM t WHERE name = '"
            exact = base + "x" * (65536 - len(base) - 1) + "'"
            self.assertEqual(len(exact), 65536)
            status, obj = s.json("GET", "/api/select?q=" + q(exact))
            self.assertEqual((status, obj["rows"]), (200, []))
            self.assertEqual(s.json("POST", "/api/select", exact.encode())[0], 200)
            over = exact + " "
            self.assertEqual(s.request("GET", "/api/select?q=" + q(over))[0], 413)
            self.assertEqual(s.request("POST", "/api/select", over.encode())[0], 413)
            self.assertEqual(s.request("POST", "/api/subscribe", over.encode())[0], 413)

    def test_host_must_name_this_server(self):
        with self.serve() as s:
            port = s.port
            for host, status in [("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200),
                                 ("LOCALHOST:%d" % port, 200), ("evil.example:%d" % port, 421),
                                 ("127.0.0.1:%d" % (port + 1), 421), ("127.0.0.1", 421),
                                 ("", 421)]:
                got, headers, _ = s.request("GET", "/api/columns", headers={"Host": host})
                self.assertEqual(got, status, host)
                self.assertNoCors(headers)
            got = s.request("GET", "/api/subscribe", headers={"Host": "evil.example"})[0]
            self.assertEqual(got, 421)


class Streaming(ServeTest):
    def test_answer_then_updates_after_changes(self):
        with self.serve("--writable") as s:
            stream = s.stream("SELECT id, name FROM t ORDER BY name")
            self.assertEqual(stream.read_head(), 200)
            self.assertIn("Content-Type: text/event-stream", stream.head)
            self.assertNotIn("Access-Control", stream.head)
            ident, answer = stream.next_event()
            self.assertEqual((ident, answer["event"]), (1, "answer"))
            self.assertEqual(answer["columns"], ["id", "name"])
            view = RowsView()
            view.apply(answer)
            status, obj = s.changes("+,4,aardvark,1\ncommit\n-,1\n+,3,zebra,\n")
            self.assertEqual((status, obj), (200, {"code": "0x00000000", "updates": 2,
                                                   "rows": 3}))
            ident, first = stream.next_event()
            self.assertEqual((ident, first["event"]), (2, "update"))
            self.assertEqual([(r["reason"], r["key"]["value"], r["index"]) for r in first["rows"]],
                             [("ADD", 4, 1)])
            ident, second = stream.next_event()
            self.assertEqual(ident, 3)
            self.assertEqual(sorted((r["reason"], r["key"]["value"]) for r in second["rows"]),
                             [("MODIFY", 3), ("REMOVE", 1)])
            view.apply(first)
            view.apply(second)
            self.assertEqual(view.as_list(), rows_of_select(s.json(
                "GET", "/api/select?q=" + q("SELECT id, name FROM t ORDER BY name"))[1]))
            # A keep-alive comment comes every second.
            self.assertIsNone(stream.next_event(timeout=1.5))
            self.assertGreaterEqual(stream.comments, 1)
            stream.close()

    def test_computed_items_and_live_groups(self):
        computed = "SELECT name, level * 2 AS twice FROM t ORDER BY name"
        grouped = ("SELECT level IS NULL AS missing, COUNT(id) AS n, MAX(name) AS last "
                   "FROM t GROUP BY level IS NULL")
        with self.serve("--writable") as s:
            for query in [computed, grouped]:
                cli = json.loads(run_qf(["select", "--json", query, "--csv", self.csv]).stdout)
                self.assertEqual(s.json("GET", "/api/select?q=" + q(query)), (200, cli), query)
            stream = s.stream(grouped)
            view = RowsView()
            view.apply(stream.next_event()[1])
            self.assertEqual(view.columns, ["missing", "n", "last"])
            self.assertEqual(s.changes("+,7,zz,\ncommit\n-,2\ncommit\n")[0], 200)
            for _ in range(2):
                view.apply(stream.next_event()[1])
            self.assertEqual(view.as_list(), rows_of_select(
                s.json("GET", "/api/select?q=" + q(grouped))[1]))
            self.assertEqual([values[1]["value"] for _, values in view.as_list()], [1, 2])
            stream.close()

    def test_posted_subscribe_and_sorted_stream(self):
        with self.serve() as s:
            stream_path = "/api/subscribe?sort=name&dir=desc"
            status, headers, body = s.request("GET", stream_path + "&q=" + q("SELECT nope"))
            self.assertEqual(status, 400)
            from serve_support import EventStream
            stream = EventStream(s, stream_path + "&q=" + q("SELECT id FROM t"))
            _, answer = stream.next_event()
            self.assertEqual([r["key"]["value"] for r in answer["rows"]], [3, 1, 2])
            stream.close()
            # POST: the body is the query; the answer comes on the same connection.
            sock = socket.create_connection((s.host, s.port), timeout=30)
            body = b"SELECT name FROM t WHERE id = 2"
            sock.sendall(b"POST /api/subscribe HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (s.port, len(body), body))
            data = b""
            while b"\n\n" not in data.split(b"\r\n\r\n", 1)[-1] or b"\r\n\r\n" not in data:
                data += sock.recv(65536)
            self.assertIn(b"id: 1\ndata: ", data)
            self.assertIn(b'"value":"<script>alert(1)</script>"', data)
            sock.close()

    def test_stream_limit_and_closed_clients_free_their_place(self):
        with self.serve() as s:
            streams = [s.stream("SELECT id FROM t") for _ in range(256)]
            for st in streams:
                self.assertEqual(st.read_head(), 200)
            status, obj = s.json("GET", "/api/subscribe?q=" + q("SELECT id FROM t"))
            self.assertEqual(status, 503)
            # Ordinary requests are still answered.
            self.assertEqual(s.request("GET", "/api/columns")[0], 200)
            for st in streams[:3]:
                st.close()
            deadline = time.monotonic() + 3
            while True:
                extra = s.stream("SELECT id FROM t")
                if extra.read_head() == 200:
                    break
                extra.close()
                self.assertLess(time.monotonic(), deadline, "a closed stream kept its place")
                time.sleep(0.1)
            code, out = s.stop()
            self.assertEqual(code, 0, s.stderr())
            self.assertIn("qf serve: stopped", out)
            # Every open stream was ended by the server.
            for st in streams[3:] + [extra]:
                while st.next_event(timeout=5) is not None:
                    pass
                self.assertTrue(st.closed)


class Writing(ServeTest):
    CHANGE = "+,9,new,1\ncommit\n"

    def test_read_only_without_writable(self):
        with self.serve() as s:
            status, obj = s.changes(self.CHANGE)
            self.assertEqual(status, 403)
            self.assertIn("--writable", obj["error"]["message"])
            self.assertEqual(len(s.json("GET", "/api/select")[1]["rows"]), 3)

    def test_origin_of_writes(self):
        with self.serve("--writable") as s:
            own = "http://127.0.0.1:%d" % s.port
            for origin, status in [("http://evil.example", 403), ("null", 403),
                                   ("http://127.0.0.1:%d" % (s.port + 1), 403),
                                   ("https://127.0.0.1:%d" % s.port, 403), (own, 200)]:
                got, obj = s.changes(self.CHANGE, {"Origin": origin})
                self.assertEqual(got, status, origin)
            self.assertEqual(s.changes(self.CHANGE)[0], 200)  # no Origin: not a page

    def test_token(self):
        with self.serve("--writable", "--token", "s3cret") as s:
            for auth, status in [(None, 403), ("Bearer wrong", 403), ("Bearer s3cre", 403),
                                 ("Basic s3cret", 403), ("Bearer s3cret", 200)]:
                headers = {"Authorization": auth} if auth else {}
                self.assertEqual(s.changes(self.CHANGE, headers)[0], status, auth)

    def test_bad_and_oversized_changes(self):
        with self.serve("--writable") as s:
            status, obj = s.changes("+,x,bad,1\n")
            self.assertEqual(status, 400)
            self.assertEqual((obj["updates"], obj["rows"]), (0, 0))
            self.assertIn("line 1", obj["error"]["message"].replace(":1:", " line 1"))
            # Refused by its length before the body is sent.
            for length, status in [(16 * 1024 * 1024 + 1, b" 413 "), (20, b" 400 ")]:
                sock = socket.create_connection((s.host, s.port), timeout=30)
                sock.sendall(b"POST /api/changes HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                             b"Content-Length: %d\r\n\r\n" % (s.port, length))
                if length == 20:
                    sock.sendall(b"?" * 20)
                self.assertIn(status, sock.recv(4096).split(b"\r\n")[0], length)
                sock.close()
            # Refused while it is read (no length given).
            conn = __import__("http.client").client.HTTPConnection(s.host, s.port, timeout=30)
            conn.putrequest("POST", "/api/changes")
            conn.putheader("Transfer-Encoding", "chunked")
            conn.endheaders()
            chunk = b"+,5,x,1\n" * 8192
            try:
                for _ in range(16 * 1024 * 1024 // len(chunk) + 2):
                    conn.send(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.assertEqual(conn.getresponse().status, 413)
            conn.close()
            self.assertEqual(len(s.json("GET", "/api/select")[1]["rows"]), 3)


class CommandLine(ServeTest):
    def test_usage_errors(self):
        for args in [["serve"], ["serve", "--csv", self.csv, "--demo"],
                     ["serve", "--demo", "--writable", "--bind", "0.0.0.0"],
                     ["serve", "--demo", "--port", "70000"]]:
            r = run_qf(args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)

    def test_other_address_warns(self):
        with Server(["--csv", self.csv, "--bind", "0.0.0.0", "--writable", "--token", "t"]) as s:
            self.assertIn("warning", s.stderr())
            self.assertEqual(s.request("GET", "/api/columns",
                                       headers={"Host": "127.0.0.1:%d" % s.port})[0], 200)

    def test_changes_file_is_replayed_once_listening(self):
        changes = write_file(self.dir.name, "later.csv", "+,9,late,1\ncommit\n-,9\n")
        with Server(["--csv", self.csv, "--changes", changes]) as s:
            stream = s.stream("SELECT id FROM t")
            self.assertEqual(len(stream.next_event()[1]["rows"]), 3)
            added = stream.next_event(timeout=5)[1]
            self.assertEqual([(r["reason"], r["key"]["value"]) for r in added["rows"]],
                             [("ADD", 9)])
            removed = stream.next_event(timeout=5)[1]
            self.assertEqual([r["reason"] for r in removed["rows"]], ["REMOVE"])
            stream.close()

    def test_demo_changes_by_itself(self):
        with Server(["--demo"]) as s:
            status, obj = s.json("GET", "/api/columns")
            self.assertEqual(status, 200)
            self.assertIn("priority", [c["name"] for c in obj["columns"]])
            stream = s.stream("SELECT * FROM alarms")
            self.assertEqual(stream.next_event()[1]["event"], "answer")
            self.assertEqual(stream.next_event(timeout=5)[1]["event"], "update")
            stream.close()
            code, _ = s.stop()
            self.assertEqual(code, 0, s.stderr())


if __name__ == "__main__":
    unittest.main()
