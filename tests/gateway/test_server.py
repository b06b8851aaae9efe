"""The gateway over real TLS on loopback, driven by a client made from
Python's ssl module."""

import json
import os
import signal
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

from orvgw import codec, server, tls
from test_codec import H, IPV4, KEEPALIVE_REQ, REGISTER_REQ

PKI_DIR = None
PKI = None


def setUpModule():
    global PKI_DIR, PKI
    PKI_DIR = tempfile.mkdtemp(prefix="orvgw-test-")
    PKI = tls.make_pki(PKI_DIR)


def tearDownModule():
    shutil.rmtree(PKI_DIR, ignore_errors=True)


class Client:
    def __init__(self, port, ctx=None):
        ctx = ctx or tls.client_context(PKI)
        raw = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock = ctx.wrap_socket(raw, server_hostname="127.0.0.1")
        self.deframer = codec.Deframer()
        self.frames = []

    def send(self, data):
        self.sock.sendall(data)

    def read_frame(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not self.frames:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("gateway closed the connection")
            self.frames += self.deframer.feed(data)
        return self.frames.pop(0)

    def at_eof(self, timeout=10):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except (ConnectionError, ssl.SSLError):
            return True

    def close(self):
        self.sock.close()


class GatewayTest(unittest.TestCase):
    def start(self, require_client_cert=False, foreign=False, **settings):
        s = server.Settings(**settings)
        gw = server.Gateway(s, tls.server_context(PKI, require_client_cert, foreign))
        gw.start()
        self.addCleanup(gw.stop)
        return gw

    def connect(self, gw, ctx=None):
        c = Client(gw.port, ctx)
        self.addCleanup(c.close)
        return c

    def test_register_answer_matches_hand_written_bytes(self):
        gw = self.start(key_seed=H("00112233"), iv=H("aabb"), device_version="GW", token="T1",
                        segments=[("10.9.0.1", "10.9.0.200", "255.255.255.0")], udp_port=4500)
        c = self.connect(gw)
        c.send(REGISTER_REQ)
        expected = H(
            "90 02 0014 00010001 00020002 00000001"
            " 0003 0001 00  0004 0004 0a080002  0005 0004 ffffff00"
            " 00d8 0004 0a090001  00d8 0004 0a0900c8  0005 0004 ffffff00"
            " 0006 0004 0000001e  0007 0004 00000000  00ca 0002 1194  00cb 0002 0000"
            " 00cc 0004 000001ab  00cd 0004 00112233  00ce 0002 aabb"
            # check block: "ORVANTA-UDPS-KEY" and 16 zero bytes under the key
            # (zero-extended), by `openssl enc -aes-256-cbc -nopad`
            " 00cf 0020 cfbd7daa35ebd933fd5ae98dea91e21dd53bce5031b4cfb74396a78d99772915"
            " 00d0 0004 0000003c  00d0 0004 0000003c  00d7 0004 00000000  00de 0004 00000000"
            " 00e5 0002 4757  00ea 0002 5431")
        self.assertEqual(c.read_frame().data, expected)

    def test_session_messages_get_their_answers(self):
        gw = self.start(global_id=b"GID-1")
        c = self.connect(gw)
        c.send(KEEPALIVE_REQ)
        m = codec.decode_message(c.read_frame().data)
        self.assertEqual((m.msg_type, m.tlvs, m.global_id, m.sequence), (8, [(3, b"\x01")], b"GID-1", 1))
        c.send(codec.encode_message(codec.PORT_REGISTER_REQUEST, [(232, codec.u16(8080))]))
        m = codec.decode_message(c.read_frame().data)
        self.assertEqual((m.msg_type, m.tlvs), (221, [(3, b"\0"), (232, H("1f90"))]))
        c.send(codec.encode_message(codec.RESUME_REQUEST))
        m = codec.decode_message(c.read_frame().data)
        self.assertEqual((m.msg_type, m.tlvs), (4, [(3, b"\0"), (4, H("0a080002")), (5, H("ffffff00"))]))
        c.send(codec.encode_message(codec.CLOSE_REQUEST))
        self.assertEqual(codec.decode_message(c.read_frame().data).msg_type, codec.CLOSE_RESPONSE)
        self.assertTrue(c.at_eof())

    def test_reject_mode_answers_with_result_and_attempts_left(self):
        gw = self.start(reject_result=202, attempts_left=2)
        c = self.connect(gw)
        c.send(REGISTER_REQ)
        self.assertEqual(c.read_frame().data,
                         H("90 02 0002 00010001 00020002 00000001 0003 0001 ca 00dd 0001 02"))

    def test_test_user_lets_only_its_name_and_decoded_password_in(self):
        # REGISTER_REQ signs up alice with "p%40ss" on the wire, "p@ss" decoded.
        for user, result in [(("alice", "p@ss"), 0), (("alice", "p%40ss"), 202),
                             (("alice", "p@s"), 202), (("bob", "p@ss"), 202), (None, 0)]:
            with self.subTest(user=user):
                gw = self.start()
                if user:
                    gw.pages.set_user(user[0], "", user[1])
                c = self.connect(gw)
                c.send(REGISTER_REQ)
                m = codec.decode_message(c.read_frame().data)
                self.assertEqual((m.msg_type, m.first(codec.RegisterResponseTlv.RESULT)), (2, bytes([result])))
                refusals = [e for e in gw.events() if "refused" in str(e)]
                self.assertEqual(len(refusals), 1 if result else 0, refusals)
                if result:
                    self.assertEqual(m.tlvs, [(3, bytes([result]))])

    def test_frames_split_and_batched_are_recorded_and_echoed(self):
        gw = self.start(echo=True)
        c = self.connect(gw)
        c.send(IPV4[:7])
        c.send(IPV4[7:] + KEEPALIVE_REQ + IPV4)
        got = [c.read_frame().data for _ in range(3)]
        self.assertEqual(sorted(got), sorted([IPV4, IPV4, codec.encode_message(
            8, [(3, b"\x01")], 0x00010001, 0x00020002, 1)]))
        rec = gw.wait_received(3, 10)
        self.assertEqual([(e["control"], e["type"], e["data"]) for e in rec],
                         [(False, -1, IPV4), (True, 7, KEEPALIVE_REQ), (False, -1, IPV4)])

    def test_client_connections_send_small_records_without_nagle_delay(self):
        # Each tunnelled packet is one small record; Nagle would hold it for
        # the client's delayed ACK and stall every forwarded TCP window.
        gw = self.start()
        c = self.connect(gw)
        c.send(KEEPALIVE_REQ)
        c.read_frame()
        with gw._lock:
            socks = [conn.sock for conn in gw._connections]
        self.assertEqual(len(socks), 1)
        self.assertNotEqual(socks[0].getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY), 0)

    def test_scripted_frames_replace_the_automatic_answer(self):
        gw = self.start(echo=True)
        c = self.connect(gw)
        kicked = codec.encode_message(codec.CLOSE_REQUEST, [], 0x00010001, 0x00020002, 9)
        gw.script(codec.KEEPALIVE_REQUEST, [kicked, IPV4])
        c.send(KEEPALIVE_REQ)
        self.assertEqual([c.read_frame().data, c.read_frame().data], [kicked, IPV4])
        gw.script(codec.KEEPALIVE_REQUEST, [])
        c.send(KEEPALIVE_REQ)
        self.assertEqual(c.read_frame().msg_type, codec.KEEPALIVE_RESPONSE)

    def test_malformed_control_frame_is_recorded_with_its_error(self):
        gw = self.start()
        c = self.connect(gw)
        bad = H("90 db 0001 ffffffff ffffffff 00000001 00e8 0003 001f90")
        c.send(bad)
        rec = gw.wait_received(1, 10)
        self.assertEqual(rec[0]["data"], bad)
        self.assertIn("expected 2", rec[0]["error"])

    def test_garbage_stream_is_dropped_and_noted(self):
        gw = self.start()
        c = self.connect(gw)
        c.send(H("60000000 00000000"))
        self.assertTrue(c.at_eof())
        self.assertTrue(gw.wait(lambda: any("broke" in e for e in gw.events()), 10))

    def test_client_certificate_is_demanded_when_asked(self):
        gw = self.start(require_client_cert=True)
        c = self.connect(gw, tls.client_context(PKI, with_cert=True))
        c.send(KEEPALIVE_REQ)
        self.assertEqual(c.read_frame().msg_type, 8)
        # Without a certificate the handshake fails (TLS 1.3 reports it on the
        # first read).
        with self.assertRaises((ssl.SSLError, ConnectionError, EOFError)):
            bare = self.connect(gw)
            bare.send(KEEPALIVE_REQ)
            bare.read_frame()
        self.assertTrue(gw.wait(lambda: any("handshake failed" in e for e in gw.events()), 10))

    def test_foreign_ca_certificate_fails_verification(self):
        gw = self.start(foreign=True)
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.connect(gw)
        trusting = tls.client_context({"ca": PKI["foreign_ca"]})
        self.connect(gw, trusting).send(KEEPALIVE_REQ)

    def test_non_loopback_address_is_refused(self):
        with self.assertRaises(ValueError):
            server.Gateway(server.Settings(host="0.0.0.0"), tls.server_context(PKI))


class ProcessTest(unittest.TestCase):
    def test_process_prints_ready_line_obeys_commands_and_exits_when_stdin_closes(self):
        here = os.path.dirname(os.path.abspath(__file__))
        p = subprocess.Popen([sys.executable, "-m", "orvgw", "--port", "0", "--workdir", PKI_DIR,
                              "--reject", "204"], cwd=here, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.stdout.close)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        ready = json.loads(p.stdout.readline())
        self.assertEqual(ready["ca"], PKI["ca"])

        def command(obj):
            p.stdin.write(json.dumps(obj) + "\n")
            p.stdin.flush()
            return json.loads(p.stdout.readline())

        c = Client(ready["port"])
        self.addCleanup(c.close)
        c.send(REGISTER_REQ)
        self.assertEqual(codec.decode_message(c.read_frame().data).tlvs, [(3, bytes([204]))])
        reply = command({"cmd": "wait", "count": 1, "timeout_ms": 5000})
        self.assertEqual((reply["complete"], reply["frames"][0]["hex"]), (True, REGISTER_REQ.hex()))
        # A wait for one type counts only control frames of that type.
        reg = codec.decode_message(REGISTER_REQ).msg_type
        self.assertTrue(command({"cmd": "wait", "count": 1, "type": reg, "timeout_ms": 5000})["complete"])
        other = command({"cmd": "wait", "count": 1, "type": reg + 1, "timeout_ms": 100})
        self.assertEqual((other["complete"], len(other["frames"])), (False, 1))
        self.assertTrue(command({"cmd": "send_control", "type": 218, "tlvs": [[1, "6869"]]})["ok"])
        m = codec.decode_message(c.read_frame().data)
        self.assertEqual((m.msg_type, m.tlvs), (218, [(1, b"hi")]))
        self.assertFalse(command({"cmd": "bogus"})["ok"])
        self.assertEqual(command({"cmd": "drop"})["dropped"], 1)
        self.assertTrue(c.at_eof())
        p.stdin.close()
        self.assertEqual(p.wait(timeout=10), 0)

    def test_termination_signals_remove_its_own_folder_with_the_ca_key(self):
        here = os.path.dirname(os.path.abspath(__file__))
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([sys.executable, "-m", "orvgw", "--port", "0", "--command-port", "-1",
                                      "--key-type", "ec", "--user", "alice:secret"], cwd=here,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                self.addCleanup(p.stdout.close)
                self.addCleanup(p.stdin.close)
                self.addCleanup(lambda: p.poll() is None and p.kill())
                ready = json.loads(p.stdout.readline())
                self.assertTrue(os.path.isdir(ready["workdir"]), ready)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=20), 0)
                self.assertFalse(os.path.exists(ready["workdir"]))

    def start(self, *args, stdout=subprocess.PIPE):
        here = os.path.dirname(os.path.abspath(__file__))
        p = subprocess.Popen([sys.executable, "-m", "orvgw", "--workdir", PKI_DIR, "--command-port", "-1",
                              *args], cwd=here, stdin=subprocess.PIPE, stdout=stdout,
                             stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.addCleanup(p.stderr.close)
        if p.stdout:
            self.addCleanup(p.stdout.close)
        return p

    def test_a_port_in_use_is_tried_again_until_it_is_free(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        p = self.start("--port", str(port))
        note = p.stderr.readline()
        self.assertIn("trying again", note)
        holder.close()
        ready = json.loads(p.stdout.readline())
        self.assertEqual(ready.get("port"), port, ready)
        p.stdin.close()
        self.assertEqual(p.wait(timeout=30), 0)

    def test_a_parent_that_stopped_reading_gets_no_traceback(self):
        # The ready line and the error line each meet a closed pipe.
        for args, code in ((["--port", "0"], 1), (["--user-item", "nobody:k=v"], 1)):
            with self.subTest(args=args):
                r, w = os.pipe()
                os.close(r)
                p = self.start(*args, stdout=w)
                os.close(w)
                p.stdin.close()
                err = p.stderr.read()
                self.assertEqual(p.wait(timeout=60), code, err)
                self.assertNotIn("Traceback", err)
                self.assertNotIn("BrokenPipeError", err)


if __name__ == "__main__":
    unittest.main()
