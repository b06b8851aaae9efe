"""The C++ packet relay on its own: a real TLS client on loopback on one
side, a packet socket in place of the TUN device on the other, and this
test as the Python gateway on its control link. Needs the built program
($ORVGW_RELAY, set by CTest); with CI=true its absence is a failure."""

import os
import queue
import shutil
import socket
import ssl
import struct
import tempfile
import threading
import time
import unittest

from orvgw import codec, relay, tls
from test_codec import KEEPALIVE_REQ, REGISTER_REQ

PROGRAM = relay.find(os.environ.get("ORVGW_RELAY"))
PKI_DIR = None
PKI = None
VIP = "198.18.0.2"
OTHER = "198.18.0.9"


def setUpModule():
    global PKI_DIR, PKI
    if PROGRAM is None:
        if os.environ.get("CI") == "true":
            raise RuntimeError("ORVGW_RELAY does not name the built orvgw_relay")
        raise unittest.SkipTest("orvgw_relay not built (set ORVGW_RELAY)")
    PKI_DIR = tempfile.mkdtemp(prefix="orvgw-relay-")
    PKI = tls.make_pki(PKI_DIR)


def tearDownModule():
    if PKI_DIR:
        shutil.rmtree(PKI_DIR, ignore_errors=True)


def ipv4(src, dst, payload, proto=17, ports=(40000, 9)):
    body = struct.pack("!HHHH", ports[0], ports[1], 8 + len(payload), 0) + payload
    return struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, 0, 64, proto, 0,
                       socket.inet_aton(src), socket.inet_aton(dst)) + body


class Harness:
    """One relay process, its control link read into a queue, and the
    packet socket that plays the TUN device."""

    def __init__(self, test):
        self.test = test
        self.device, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.device.settimeout(10)
        self.messages = queue.Queue()
        self.relay = relay.Relay(PROGRAM, theirs.fileno(),
                                 {"cert": PKI["server_cert"], "key": PKI["server_key"]},
                                 lambda kind, cid, payload: self.messages.put((kind, cid, bytes(payload))))
        theirs.close()
        self.relay.start()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.stopped = False
        test.addCleanup(self.close)

    def close(self):
        if not self.stopped:
            self.relay.stop()
            self.stopped = True
        self.listener.close()
        self.device.close()

    def connect(self, conn_id, handshake=True):
        raw = socket.create_connection(self.listener.getsockname(), timeout=10)
        self.test.addCleanup(raw.close)
        accepted, _ = self.listener.accept()
        self.relay.adopt(conn_id, accepted)
        if not handshake:
            return raw
        client = tls.client_context(PKI).wrap_socket(raw, server_hostname="127.0.0.1")
        self.test.addCleanup(client.close)
        self.test.assertEqual(self.next(), (relay.READY, conn_id, b""))
        return client

    def sync(self):
        """Returns once the relay applied every message sent before: the
        device and the client reach it on other sockets than those."""
        self.pings = getattr(self, "pings", 0) + 1
        self.relay.ping(self.pings)
        self.test.assertEqual(self.next(), (relay.PONG, self.pings, b""))

    def next(self, timeout=10):
        return self.messages.get(timeout=timeout)

    def frames_up(self, count):
        out = []
        while len(out) < count:
            kind, cid, payload = self.next()
            self.test.assertEqual(kind, relay.FRAME)
            out.append((cid, payload))
        return out

    def counters(self):
        return self.relay.counters()


def read_frames(client, count):
    deframer = codec.Deframer()
    frames = []
    while len(frames) < count:
        data = client.recv(65536)
        if not data:
            raise EOFError("relay closed the connection")
        frames += deframer.feed(data)
    return frames


def wait_for(predicate, timeout=10):
    """Bounded wait for a condition on the shared counters."""
    pause = threading.Event()
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        pause.wait(0.005)
    return True


def at_eof(sock):
    sock.settimeout(10)
    try:
        return sock.recv(1) == b""
    except (ConnectionError, ssl.SSLError):
        return True


class RelayFramingTest(unittest.TestCase):
    def test_frames_from_the_client_are_cut_and_sorted(self):
        h = Harness(self)
        h.relay.set_fast(True)
        c = h.connect(1)
        h.relay.set_source(1, VIP)
        h.sync()
        own1, own2 = ipv4(VIP, "198.18.0.1", b"a" * 1272), ipv4(VIP, "198.18.0.1", b"bc")
        spoofed = ipv4(OTHER, "198.18.0.1", b"x")
        # A control frame split across two TLS records, then three packets
        # and a control frame in one record.
        c.sendall(REGISTER_REQ[:7])
        c.sendall(REGISTER_REQ[7:])
        c.sendall(own1 + spoofed + own2 + KEEPALIVE_REQ)
        self.assertEqual(h.frames_up(2), [(1, REGISTER_REQ), (1, KEEPALIVE_REQ)])
        self.assertEqual([h.device.recv(65536) for _ in range(2)], [own1, own2])
        n = h.counters()
        self.assertEqual((n["data_from_clients"], n["to_tun_packets"], n["to_tun_bytes"],
                          n["dropped_wrong_source"], n["dropped_unregistered"]),
                         (3, 2, len(own1) + len(own2), 1, 0))

    def test_packets_from_the_device_reach_the_client_holding_the_address(self):
        h = Harness(self)
        h.relay.set_fast(True)
        c = h.connect(1)
        h.relay.set_routes([(VIP, 1)])
        h.sync()
        to_client = ipv4("198.18.0.1", VIP, b"down" * 300)
        h.device.send(ipv4("198.18.0.1", OTHER, b"nobody"))   # no client holds it
        h.device.send(b"\x60" + bytes(39))                    # IPv6: not ours
        h.device.send(to_client)
        self.assertTrue(wait_for(lambda: h.counters()["from_tun_packets"] == 1))
        # Python's own write goes behind the packet on the same stream.
        h.relay.send(1, KEEPALIVE_REQ)
        frames = read_frames(c, 2)
        self.assertEqual([(f.control, f.data) for f in frames],
                         [(False, to_client), (True, KEEPALIVE_REQ)])
        n = h.counters()
        self.assertEqual((n["from_tun_packets"], n["from_tun_bytes"], n["data_to_clients"],
                          n["dropped_no_client"], n["dropped_not_ipv4"]),
                         (1, len(to_client), 1, 1, 1))

    def test_what_python_must_see_goes_up(self):
        h = Harness(self)
        c = h.connect(1)
        getdst = ipv4(VIP, "198.18.0.1", bytes(36), ports=(55301, 55301))
        plain = ipv4(VIP, "198.18.0.1", b"slow")
        device_packet = ipv4("198.18.0.1", VIP, b"up to python")
        cases = [
            # (name, fast mode, packet sent, frames that reach Python)
            ("slow mode: every data frame", False, plain, [(1, plain)]),
            ("fast mode: the peer bypass packet", True, getdst, [(1, getdst)]),
        ]
        for name, fast, packet, expected in cases:
            with self.subTest(name):
                h.relay.set_fast(fast)
                h.sync()
                c.sendall(packet)
                self.assertEqual(h.frames_up(len(expected)), expected)
        h.relay.set_fast(False)
        h.sync()
        h.device.send(device_packet)
        self.assertEqual(h.next(), (relay.TUN, 0, device_packet))
        # Fast mode without a session: counted, never written to the device.
        h.relay.set_fast(True)
        h.sync()
        c.sendall(plain + KEEPALIVE_REQ)
        self.assertEqual(h.frames_up(1), [(1, KEEPALIVE_REQ)])
        n = h.counters()
        self.assertEqual((n["dropped_unregistered"], n["to_tun_packets"], n["from_tun_packets"]),
                         (1, 0, 0))


class RelayMalformedTest(unittest.TestCase):
    def test_a_stream_that_breaks_the_layout_is_closed_with_the_reason(self):
        cases = [
            ("version 8", bytes.fromhex("8001") + bytes(14)),
            ("reserved bit", bytes.fromhex("9201") + bytes(14)),
            ("type 9", bytes.fromhex("9009") + bytes(14)),
            ("TLV of 769 bytes", bytes.fromhex("90070001") + bytes(12) + bytes.fromhex("00010301")),
            ("IPv4 header under 20", bytes.fromhex("44000020")),
            ("IPv4 total under header", bytes.fromhex("45000010")),
            ("neither", bytes.fromhex("60000000")),
        ]
        h = Harness(self)
        h.relay.set_fast(True)
        for i, (name, data) in enumerate(cases, start=1):
            with self.subTest(name):
                # The Python codec, written apart, names the same fault.
                with self.assertRaises(codec.CodecError) as expected:
                    codec.Deframer().feed(data)
                c = h.connect(i)
                c.sendall(KEEPALIVE_REQ + data)
                self.assertEqual(h.frames_up(1), [(i, KEEPALIVE_REQ)])
                self.assertEqual(h.next(), (relay.CLOSED, i, ("broke: %s" % expected.exception).encode()))
                self.assertTrue(at_eof(c))

    def test_a_client_that_is_not_tls_fails_the_handshake(self):
        h = Harness(self)
        raw = h.connect(1, handshake=False)
        raw.sendall(b"GET / HTTP/1.0\r\n\r\n")
        kind, cid, text = h.next()
        self.assertEqual((kind, cid), (relay.FAILED, 1))
        self.assertIn(b"TLS", text)
        self.assertTrue(at_eof(raw))


class RelayShutdownTest(unittest.TestCase):
    def test_close_sends_what_is_queued_first(self):
        h = Harness(self)
        c = h.connect(1)
        h.relay.send(1, KEEPALIVE_REQ)
        h.relay.close(1)
        self.assertEqual([f.data for f in read_frames(c, 1)], [KEEPALIVE_REQ])
        self.assertTrue(at_eof(c))
        self.assertEqual(h.next(), (relay.CLOSED, 1, b""))

    def test_a_client_that_leaves_is_reported_and_its_routes_go(self):
        h = Harness(self)
        h.relay.set_fast(True)
        c = h.connect(1)
        h.relay.set_routes([(VIP, 1)])
        h.sync()
        c.close()
        self.assertEqual(h.next(), (relay.CLOSED, 1, b""))
        h.device.send(ipv4("198.18.0.1", VIP, b"late"))
        self.assertTrue(wait_for(lambda: h.counters()["dropped_no_client"] == 1))
        self.assertEqual(h.counters()["from_tun_packets"], 0)

    def test_the_end_of_the_control_link_ends_the_relay_and_its_connections(self):
        h = Harness(self)
        c1, c2 = h.connect(1), h.connect(2)
        h.relay.stop()
        h.stopped = True
        self.assertEqual(h.relay.returncode, 0)
        self.assertEqual(h.next(), (relay.ENDED, 0, b""))
        self.assertTrue(at_eof(c1))
        self.assertTrue(at_eof(c2))


if __name__ == "__main__":
    unittest.main()
