"""The gateway's web pages over real sockets: HTTPS on the control port
(with Python's TLS and with the C++ relay terminating it), plain HTTP on its
own port. http.client is the independent peer where it can be; raw sockets
where the bytes themselves are the point."""

import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from orvgw import codec, control, pages, relay, server, tls
from test_codec import REGISTER_REQ

PKI_DIR = None
PKI = None
RELAY = relay.find(os.environ.get("ORVGW_RELAY"))
GBK_NAME = "张三".encode("gbk")


def setUpModule():
    global PKI_DIR, PKI
    PKI_DIR = tempfile.mkdtemp(prefix="orvgw-pages-")
    PKI = tls.make_pki(PKI_DIR)


def tearDownModule():
    shutil.rmtree(PKI_DIR, ignore_errors=True)


def read_reply(sock, timeout=10):
    """Status, raw head and body of one reply on a raw socket, read by the
    rules of the test itself: Content-Length, or to the end."""
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data and b"\n\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("closed inside the head: %r" % data)
        data += chunk
    sep = b"\r\n\r\n" if b"\r\n\r\n" in data else b"\n\n"
    head, rest = data.split(sep, 1)
    length = None
    for line in head.splitlines()[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while length is None or len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return int(head.split(b" ")[1]), head, rest


class PagesBase:
    """Runs every case with Python's TLS (relay=False) and, in the subclass,
    with the C++ relay terminating TLS on the same port."""
    use_relay = False

    def start(self, request_client_cert=False, **settings):
        if self.use_relay:
            settings.update(relay=RELAY, relay_without_tun=True,
                            relay_tls={"cert": PKI["server_cert"], "key": PKI["server_key"],
                                       "client_ca": PKI["ca"] if request_client_cert else None,
                                       "client_cert_mode": "optional"})
        s = server.Settings(**settings)
        gw = server.Gateway(s, tls.server_context(PKI, request_client_cert=request_client_cert))
        if self.use_relay:
            self.assertIsNotNone(gw.relay)
        gw.start()
        self.addCleanup(gw.stop)
        self.commands = control.Commands(gw, lambda: None)
        return gw

    def command(self, **req):
        reply = json.loads(self.commands.handle_line(json.dumps(req)))
        self.assertTrue(reply["ok"], reply)
        return reply

    def https(self, gw, cert=False):
        ctx = tls.client_context(PKI, with_cert=cert)
        c = http.client.HTTPSConnection("127.0.0.1", gw.port, context=ctx, timeout=10)
        self.addCleanup(c.close)
        return c

    def raw_tls(self, gw):
        raw = socket.create_connection(("127.0.0.1", gw.port), timeout=10)
        sock = tls.client_context(PKI).wrap_socket(raw, server_hostname="127.0.0.1")
        self.addCleanup(sock.close)
        return sock

    def get(self, conn, method, path, body=None, headers=None):
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return r, r.read()

    def test_pages_and_control_protocol_share_the_port(self):
        gw = self.start()
        self.command(cmd="page", path="/mdm/1/s/Mdm/x.html", reply={"status": 200, "body": "page"})
        control_sock = self.raw_tls(gw)
        page = self.https(gw)
        control_sock.sendall(REGISTER_REQ)  # both open at once, interleaved
        r, body = self.get(page, "GET", "/mdm/1/s/Mdm/x.html?a=1")
        self.assertEqual((r.status, body), (200, b"page"))
        deframer, frames = codec.Deframer(), []
        while not frames:
            frames += deframer.feed(control_sock.recv(65536))
        self.assertEqual(codec.decode_message(frames[0].data).msg_type, codec.REGISTER_RESPONSE)
        # The page conversation is no control connection.
        self.assertEqual(gw.open_connections(), 1)
        self.assertEqual([e["type"] for e in gw.received()], [codec.REGISTER_REQUEST])
        rec = self.command(cmd="page_requests")["requests"]
        self.assertEqual([(x["listener"], x["method"], x["path"], x["query"]) for x in rec],
                         [("tls", "GET", "/mdm/1/s/Mdm/x.html", "a=1")])

    def test_reply_modes(self):
        gw = self.start()
        cases = [
            # name, reply, expected status, body, headers that must be there, headers that must not
            ("utf-8", {"status": 200, "headers": [["Content-Type", "text/html; charset=UTF-8"]],
                       "body": "résumé"}, 200, "résumé".encode(), {"content-type": "text/html; charset=UTF-8"}, []),
            ("gbk", {"body": "用户名", "encoding": "gbk"}, 200, "用户名".encode("gbk"), {}, []),
            ("hex", {"status": 206, "body_hex": "00ff10"}, 206, b"\x00\xff\x10", {"content-length": "3"}, []),
            ("404 with body", {"status": 404, "body": "gone"}, 404, b"gone", {}, []),
            ("500", {"status": 500}, 500, b"", {}, []),
            ("redirect", {"status": 302, "headers": [["Location", "https://127.0.0.1/next.html"]]}, 302, b"",
             {"location": "https://127.0.0.1/next.html"}, []),
            ("chunked", {"body": "x" * 5000, "chunked": True, "chunk_size": 1000, "chunk_delay_ms": 20},
             200, b"x" * 5000, {"transfer-encoding": "chunked"}, ["content-length"]),
            ("close-delimited", {"body": "y" * 70000, "close_delimited": True}, 200, b"y" * 70000,
             {}, ["content-length", "transfer-encoding"]),
            ("repeated", {"body": "ab", "body_repeat": 3}, 200, b"ababab", {"content-length": "6"}, []),
            ("repeated hex", {"body_hex": "00ff", "body_repeat": 2}, 200, b"\x00\xff\x00\xff", {}, []),
            ("large", {"body_hex": bytes(range(256)).hex() * 8192}, 200, bytes(range(256)) * 8192,
             {"content-length": str(2 << 20)}, []),
        ]
        for name, reply, status, body, present, absent in cases:
            with self.subTest(name):
                self.command(cmd="page", path="/r", reply=reply)
                conn = self.https(gw)
                r, got = self.get(conn, "GET", "/r")
                self.assertEqual((r.status, got), (status, body))
                for k, v in present.items():
                    self.assertEqual(r.getheader(k), v)
                for k in absent:
                    self.assertIsNone(r.getheader(k))
        with self.subTest("unscripted route"):
            r, _ = self.get(self.https(gw), "GET", "/r")
            self.assertEqual(r.status, 404)

    def test_delay_cut_and_no_answer(self):
        gw = self.start()
        with self.subTest("delay before the reply"):
            self.command(cmd="page", path="/slow", reply={"delay_ms": 300, "body": "late"})
            t0 = time.monotonic()
            r, body = self.get(self.https(gw), "GET", "/slow")
            self.assertEqual(body, b"late")
            self.assertGreaterEqual(time.monotonic() - t0, 0.3)
        with self.subTest("announced length beyond the body, then cut"):
            self.command(cmd="page", path="/cut", reply={"body": "short", "content_length": 10 << 30})
            conn = self.https(gw)
            conn.request("GET", "/cut")
            r = conn.getresponse()
            self.assertEqual(r.getheader("Content-Length"), str(10 << 30))
            with self.assertRaises(http.client.IncompleteRead) as cm:
                r.read()
            self.assertEqual(cm.exception.partial, b"short")
        with self.subTest("no answer, held to its bound"):
            self.command(cmd="page", path="/hold", reply={"no_answer": True, "hold_ms": 300})
            sock = self.raw_tls(gw)
            t0 = time.monotonic()
            sock.sendall(b"GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")
            sock.settimeout(10)
            try:
                got = sock.recv(100)
            except (ConnectionError, ssl.SSLError):
                got = b""
            self.assertEqual(got, b"")
            self.assertGreaterEqual(time.monotonic() - t0, 0.3)

    def test_gate_holds_a_reply_until_released(self):
        gw = self.start()
        self.command(cmd="page", path="/gated", reply={"gate": "g1", "body": "after"})
        conn = self.https(gw)
        got = {}
        t = threading.Thread(target=lambda: got.update(reply=self.get(conn, "GET", "/gated")))
        t.start()
        waited = self.command(cmd="page_wait", count=1, path="/gated", timeout_ms=10000)
        self.assertTrue(waited["complete"])
        t.join(0.2)
        self.assertTrue(t.is_alive(), "the reply waits for its gate")
        self.command(cmd="page_release", gate="g1")
        t.join(10)
        self.assertFalse(t.is_alive())
        self.assertEqual((got["reply"][0].status, got["reply"][1]), (200, b"after"))
        with self.subTest("an open gate lets later replies pass at once"):
            self.command(cmd="page", path="/gated", reply={"gate": "g1", "body": "again"})
            r, body = self.get(self.https(gw), "GET", "/gated")
            self.assertEqual(body, b"again")
        with self.subTest("a route clear closes the gates"):
            self.command(cmd="page_clear", routes=True)
            self.command(cmd="page", path="/gated", reply={"gate": "g1", "body": "closed"})
            conn2 = self.https(gw)
            t2 = threading.Thread(target=lambda: got.update(second=self.get(conn2, "GET", "/gated")))
            t2.start()
            self.assertTrue(self.command(cmd="page_wait", count=1, path="/gated", timeout_ms=10000)["complete"])
            t2.join(0.2)
            self.assertTrue(t2.is_alive())
            self.command(cmd="page_release", gate="g1")
            t2.join(10)
            self.assertEqual(got["second"][1], b"closed")

    def test_streamed_bodies_are_counted_and_end_with_the_client(self):
        gw = self.start()
        piece = bytes(range(251))
        size = 3 * (256 << 10) + 77  # blocks and a partial one, pieces cut across them
        for name, extra, header in [("with length", {}, ("content-length", str(size))),
                                    ("chunked", {"chunked": True, "chunk_size": 50000},
                                     ("transfer-encoding", "chunked"))]:
            with self.subTest(name):
                self.command(cmd="page", path="/s", reply=dict(body_hex=piece.hex(), stream_size=size, **extra))
                r, got = self.get(self.https(gw), "GET", "/s")
                self.assertEqual(r.getheader(header[0]), header[1])
                self.assertEqual(got, (piece * (size // len(piece) + 1))[:size])
                # The server counts a write once it returns, which may be
                # after the client has read the last bytes.
                deadline = time.monotonic() + 10
                while True:
                    last = self.command(cmd="page_connections")["connections"][-1]
                    if last["body_sent"] >= size or time.monotonic() > deadline:
                        break
                    time.sleep(0.01)
                self.assertEqual(last["body_sent"], size)
        with self.subTest("the client closes early: the count stays far below the size"):
            huge = 8 << 30
            self.command(cmd="page", path="/s", reply={"body": "z", "stream_size": huge})
            conn = self.https(gw)
            conn.request("GET", "/s")
            r = conn.getresponse()
            self.assertEqual(len(r.read(1 << 20)), 1 << 20)
            conn.close()
            number = self.command(cmd="page_connections")["connections"][-1]["connection"]
            self.assertTrue(self.command(cmd="page_wait_closed", connection=number, timeout_ms=20000)["closed"])
            last = self.command(cmd="page_connections")["connections"][-1]
            # The write the close cut short is not counted, though the
            # client may have read all it carried.
            self.assertGreaterEqual(last["body_sent"], (1 << 20) - pages._STREAM_BLOCK)
            self.assertLess(last["body_sent"], 256 << 20)
        with self.subTest("a streamed body needs a piece"):
            reply = json.loads(self.commands.handle_line(json.dumps(
                {"cmd": "page", "path": "/s", "reply": {"stream_size": 10}})))
            self.assertFalse(reply["ok"])

    def test_raw_head_lines_and_line_ends(self):
        gw = self.start()
        self.command(cmd="page", path="/h", replies=[
            {"header_lines": ["X-Two:  two blanks", "X-Empty:"], "body": "a"},
            {"header_lines": ["X-Lf: yes"], "line_end": "lf", "body": "b"}])
        sock = self.raw_tls(gw)
        sock.sendall(b"GET /h HTTP/1.1\r\nHost: x\r\n\r\n")
        status, head, body = read_reply(sock)
        self.assertEqual((status, body), (200, b"a"))
        self.assertIn(b"\r\nX-Two:  two blanks\r\nX-Empty:\r\n", head)
        sock.sendall(b"GET /h HTTP/1.1\r\nHost: x\r\n\r\n")
        status, head, body = read_reply(sock)
        self.assertEqual((status, body), (200, b"b"))
        self.assertNotIn(b"\r", head)
        self.assertIn(b"\nX-Lf: yes\n", head)

    def test_raw_target_bytes_are_recorded_unchanged(self):
        gw = self.start()
        self.command(cmd="page", path="/mdm/7/a%20b/Mdm/x.html", reply={"body": "ok"})
        target = b"/mdm/7/a%20b/Mdm/x.html?UserID=7&name=" + GBK_NAME + b"&&UserID=7&"
        sock = self.raw_tls(gw)
        sock.sendall(b"GE")  # a record of its own: the method may come in pieces
        sock.sendall(b"T " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\nx-b:  2 \r\n\r\n")
        status, _, body = read_reply(sock)
        self.assertEqual((status, body), (200, b"ok"))  # routed on the path alone
        rec = self.command(cmd="page_wait", count=1, timeout_ms=5000)["requests"][0]
        self.assertEqual(bytes.fromhex(rec["target_hex"]), target)
        self.assertEqual(rec["path"], "/mdm/7/a%20b/Mdm/x.html")
        self.assertEqual(rec["headers"], [["Host", "127.0.0.1"], ["X-A", "1"], ["x-b", "2"]])

    def test_keep_alive_queue_and_bodies(self):
        gw = self.start()
        self.command(cmd="page", method="POST", path="/p", replies=[{"body": "one"}, {"body": "two"}])
        self.command(cmd="page", method="*", path="/any", reply={"body": "any"}, repeat=True)
        conn = self.https(gw)
        seen = [self.get(conn, "POST", "/p", body=b"k=v")[1],
                self.get(conn, "POST", "/p", body=b"z" * 3000, headers={"Expect": "100-continue"})[1],
                self.get(conn, "POST", "/p")[1],                       # queue used up
                self.get(conn, "OPTIONS", "/any")[1], self.get(conn, "PUT", "/any", body=b"u")[1]]
        self.assertEqual(seen[:2], [b"one", b"two"])
        self.assertIn(b"no reply scripted", seen[2])
        self.assertEqual(seen[3:], [b"any", b"any"])
        # A chunked request body, decoded.
        conn.request("POST", "/any", body=iter([b"ab", b"cd"]), encode_chunked=True,
                     headers={"Transfer-Encoding": "chunked"})
        self.assertEqual(conn.getresponse().read(), b"any")
        recs = self.command(cmd="page_requests", clear=True)["requests"]
        self.assertEqual([(r["method"], bytes.fromhex(r["body_hex"])) for r in recs],
                         [("POST", b"k=v"), ("POST", b"z" * 3000), ("POST", b""), ("OPTIONS", b""),
                          ("PUT", b"u"), ("POST", b"abcd")])
        self.assertEqual({r["connection"] for r in recs}, {recs[0]["connection"]})
        self.assertEqual(self.command(cmd="page_requests")["requests"], [])
        # The client ends the conversation: the gateway sees it closed.
        conn.close()
        reply = self.command(cmd="page_wait_closed", connection=recs[0]["connection"], timeout_ms=5000)
        self.assertTrue(reply["closed"])

    def test_pages_made_by_code_answer_what_no_script_does(self):
        gw = self.start()
        gw.pages.set_user("alice", "corp", "pw", {"userid": "7"})

        def login(record):
            user = gw.pages.user("alice", "corp")
            ok = record["query"] == "name=alice&suffix=corp&password=" + user["password"]
            return {"body": "userid=%s" % user["items"]["userid"] if ok else "errorcode=1"}
        gw.pages.handle("GET", "/login.html", login)
        gw.pages.handle("GET", "/broken.html", lambda record: {"colour": "red"})
        conn = self.https(gw)
        self.assertEqual(self.get(conn, "GET", "/login.html?name=alice&suffix=corp&password=pw")[1], b"userid=7")
        self.assertEqual(self.get(conn, "GET", "/login.html?name=alice&suffix=corp&password=no")[1], b"errorcode=1")
        self.command(cmd="page", path="/login.html", reply={"status": 503})  # a script goes first
        self.assertEqual(self.get(conn, "GET", "/login.html")[0].status, 503)
        r, body = self.get(conn, "GET", "/broken.html")
        self.assertEqual(r.status, 500)
        self.assertIn(b"unknown reply keys", body)
        gw.pages.handle("GET", "/login.html", None)
        self.assertEqual(self.get(conn, "GET", "/login.html")[0].status, 404)

    def test_client_certificate_presented_is_recorded(self):
        gw = self.start(request_client_cert=True)
        self.command(cmd="page", path="/c", reply={"body": "c"}, repeat=True)
        for cert in (True, False):
            with self.subTest(cert=cert):
                self.command(cmd="page_clear")
                r, _ = self.get(self.https(gw, cert=cert), "GET", "/c")
                self.assertEqual(r.status, 200)
                rec = self.command(cmd="page_wait", count=1, timeout_ms=5000)["requests"]
                self.assertEqual(rec[0]["client_cert"], cert)


class PythonTlsPagesTest(PagesBase, unittest.TestCase):
    def test_plain_http_port_serves_the_same_pages(self):
        gw = self.start()
        self.command(cmd="page", path="/x.html", reply={"body": "plain"})
        c = http.client.HTTPConnection("127.0.0.1", gw.http_port, timeout=10)
        self.addCleanup(c.close)
        r, body = self.get(c, "GET", "/x.html")
        self.assertEqual((r.status, body), (200, b"plain"))
        rec = self.command(cmd="page_requests")["requests"]
        self.assertEqual([(x["listener"], x["client_cert"]) for x in rec], [("http", False)])

    def test_malformed_request_gets_400_and_the_end(self):
        gw = self.start()
        sock = socket.create_connection(("127.0.0.1", gw.http_port), timeout=10)
        self.addCleanup(sock.close)
        sock.sendall(b"GET /x SPDY/3\r\n\r\n")
        status, head, _ = read_reply(sock)
        self.assertEqual(status, 400)
        self.assertEqual(sock.recv(10), b"")

    def test_drop_closes_page_conversations(self):
        gw = self.start()
        self.command(cmd="page", path="/d", reply={"body": "d"})
        conn = self.https(gw)
        self.get(conn, "GET", "/d")
        self.assertEqual(self.command(cmd="page_drop")["dropped"], 1)
        number = self.command(cmd="page_connections")["connections"][0]["connection"]
        self.assertTrue(self.command(cmd="page_wait_closed", connection=number, timeout_ms=5000)["closed"])


@unittest.skipIf(RELAY is None and os.environ.get("CI") != "true", "orvgw_relay not built (set ORVGW_RELAY)")
class RelayPagesTest(PagesBase, unittest.TestCase):
    use_relay = True

    def setUp(self):
        if RELAY is None:
            self.fail("ORVGW_RELAY does not name the built orvgw_relay")


class CommandLineTest(unittest.TestCase):
    def test_users_and_ports_from_the_command_line(self):
        proc = subprocess.Popen(
            [sys.executable, "-m", "orvgw", "--port", "0", "--command-port", "-1", "--workdir", PKI_DIR,
             "--user", "alice@corp:pw:1", "--user", "bob:x", "--user-item", "alice@corp:userid=7"],
            cwd=os.path.dirname(os.path.abspath(__file__)), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.wait, 10)
        self.addCleanup(proc.stdin.close)
        self.addCleanup(proc.stdout.close)
        ready = json.loads(proc.stdout.readline())
        self.assertGreater(ready["http_port"], 0)

        def command(req):
            proc.stdin.write(json.dumps(req) + "\n")
            proc.stdin.flush()
            return json.loads(proc.stdout.readline())

        users = sorted(command({"cmd": "users"})["users"], key=lambda u: u["name"])
        self.assertEqual(users, [
            {"name": "alice", "suffix": "corp", "password": "pw:1", "items": {"userid": "7"}},
            {"name": "bob", "suffix": "", "password": "x", "items": {}}])
        users = command({"cmd": "user", "name": "bob", "remove": True})["users"]
        self.assertEqual([u["name"] for u in users], ["alice"])
        bad = command({"cmd": "page", "path": "/x", "reply": {"status": 200, "colour": "red"}})
        self.assertFalse(bad["ok"])
        self.assertTrue(command({"cmd": "stop"})["ok"])


if __name__ == "__main__":
    unittest.main()
