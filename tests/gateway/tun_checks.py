"""TUN forwarding against the kernel's own stack. Runs only inside a private
network namespace as root: test_tun.py starts it with `unshare -n`."""

import http.client
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

from orvgw import codec, relay, server, tls
from test_server import Client
from test_codec import REGISTER_REQ

PKI_DIR = None
PKI = None
TUN_ADDR = "198.18.0.1"
# The C++ relay when the build made one (CTest passes its path): every check
# runs once with Python moving the packets and once with the relay.
RELAY = relay.find(os.environ.get("ORVGW_RELAY"))


def setUpModule():
    global PKI_DIR, PKI
    if os.environ.get("ORVGW_NETNS") != "1":
        raise unittest.SkipTest("needs the private namespace test_tun.py makes")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    PKI_DIR = tempfile.mkdtemp(prefix="orvgw-tun-")
    PKI = tls.make_pki(PKI_DIR)


def tearDownModule():
    if PKI_DIR:
        shutil.rmtree(PKI_DIR, ignore_errors=True)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(src, dst, proto, payload, ident=1):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + payload


def icmp_echo(src, dst, ident, seq, data):
    body = struct.pack("!BBHHH", 8, 0, 0, ident, seq) + data
    body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
    return ipv4(src, dst, 1, body, ident=seq)


def udp(src, dst, sport, dport, data):
    # UDP checksum 0: none, allowed over IPv4.
    return ipv4(src, dst, 17, struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data)


class TunTest(unittest.TestCase):
    relay = None

    def start(self, name, **settings):
        if "virtual_ip" not in settings:
            settings.setdefault("vip_pool", "198.18.0.2")
        if self.relay:
            settings.update(relay=self.relay,
                            relay_tls={"cert": PKI["server_cert"], "key": PKI["server_key"]})
        gw = server.Gateway(server.Settings(tun=name, **settings), tls.server_context(PKI))
        self.assertEqual(gw.relay is not None, self.relay is not None)
        gw.start()
        self.addCleanup(gw.stop)
        return gw

    def register(self, gw):
        c = Client(gw.port, tls.client_context(PKI))
        self.addCleanup(c.close)
        c.send(REGISTER_REQ)
        answer = codec.decode_message(c.read_frame().data)
        self.assertEqual(answer.first(3), b"\0")
        return c, codec.ip4_text(answer.first(4)), answer

    def read_data(self, client):
        while True:
            frame = client.read_frame()
            if not frame.control:
                return frame.data

    def test_kernel_answers_a_ping_through_the_device(self):
        cases = [("orvt1", dict(vip_pool="198.18.0.2"), "198.18.0.2"),
                 # A fixed address outside the device's subnet gets a host route.
                 ("orvt2", dict(virtual_ip="10.8.0.2"), "10.8.0.2")]
        for name, settings, vip in cases:
            with self.subTest(name):
                gw = self.start(name, **settings)
                c, got_vip, _ = self.register(gw)
                self.assertEqual(got_vip, vip)
                ping = icmp_echo(vip, TUN_ADDR, 0x1234, 7, b"orvanta-ping")
                c.send(ping)
                reply = self.read_data(c)
                self.assertEqual(reply[9], 1)
                self.assertEqual((socket.inet_ntoa(reply[12:16]), socket.inet_ntoa(reply[16:20])),
                                 (TUN_ADDR, vip))
                icmp = reply[20:]
                self.assertEqual((icmp[0], icmp[4:8], icmp[8:]),
                                 (0, struct.pack("!HH", 0x1234, 7), b"orvanta-ping"))
                self.assertEqual(checksum(icmp), 0)
                n = gw.counters.snapshot()
                self.assertEqual((n["to_tun_packets"], n["to_tun_bytes"]), (1, len(ping)))
                self.assertEqual((n["from_tun_packets"], n["from_tun_bytes"]), (1, len(reply)))
                self.assertEqual(n["control_received"], {"1": 1})
                self.assertEqual(n["control_sent"], {"2": 1})

    def test_udp_reaches_a_kernel_socket_and_its_answer_comes_back(self):
        gw = self.start("orvt3")
        server_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(server_sock.close)
        server_sock.bind((TUN_ADDR, 0))
        port = server_sock.getsockname()[1]
        c, vip, _ = self.register(gw)
        c.send(udp(vip, TUN_ADDR, 40000, port, b"question"))
        server_sock.settimeout(10)
        data, peer = server_sock.recvfrom(100)
        self.assertEqual((data, peer), (b"question", (vip, 40000)))
        server_sock.sendto(b"answer", peer)
        reply = self.read_data(c)
        self.assertEqual(reply[9], 17)
        self.assertEqual(struct.unpack("!HH", reply[20:24]), (port, 40000))
        self.assertEqual(reply[28:], b"answer")

    def test_wrong_source_is_dropped_and_each_client_gets_only_its_own_packets(self):
        gw = self.start("orvt4")
        c1, vip1, a1 = self.register(gw)
        c2, vip2, a2 = self.register(gw)
        self.assertNotEqual(vip1, vip2)
        self.assertNotEqual(a1.word2, a2.word2)
        # Client 1 pretends to be client 2: never reaches the kernel.
        c1.send(icmp_echo(vip2, TUN_ADDR, 1, 1, b"spoof"))
        c2.send(icmp_echo(vip2, TUN_ADDR, 2, 2, b"own"))
        reply = self.read_data(c2)
        self.assertEqual(reply[28:], b"own")
        self.assertTrue(gw.wait(lambda: gw.counters.snapshot()["dropped_wrong_source"] == 1, 10))
        n = gw.counters.snapshot()
        self.assertEqual((n["to_tun_packets"], n["from_tun_packets"]), (1, 1))
        # Client 1 received nothing: its next frame is the answer to a keep-alive.
        c1.send(codec.encode_message(codec.KEEPALIVE_REQUEST, [], a1.word1, a1.word2, 2))
        self.assertTrue(c1.read_frame().control)

    def test_impairment_drops_every_second_packet_in_each_direction(self):
        gw = self.start("orvt5", impair="drop=2")
        c, vip, _ = self.register(gw)
        for seq in range(1, 7):
            c.send(icmp_echo(vip, TUN_ADDR, 9, seq, b"x"))
        # In: 2, 4, 6 dropped. Out: the second of the replies 1, 3, 5.
        seqs = [struct.unpack("!H", self.read_data(c)[26:28])[0] for _ in range(2)]
        self.assertEqual(seqs, [1, 5])
        self.assertTrue(gw.wait(lambda: (gw.impairment()["up"]["packets"],
                                         gw.impairment()["down"]["packets"]) == (6, 3), 10))
        stats = gw.impairment()
        self.assertEqual((stats["up"]["dropped"], stats["down"]["dropped"]), (3, 1))


if RELAY:
    class RelayTunTest(TunTest):
        relay = RELAY

        def test_a_relay_that_dies_is_noted_and_its_connections_end(self):
            gw = self.start("orvt8")
            c, _, _ = self.register(gw)
            self.assertEqual(gw.open_connections(), 1)
            gw.relay._proc.kill()
            self.assertTrue(gw.wait(lambda: gw.open_connections() == 0, 10))
            self.assertTrue(any(e.startswith("relay ended") for e in gw.events()), gw.events())
            self.assertTrue(c.at_eof())


class TunProcessTest(unittest.TestCase):
    def test_command_line_gateway_forwards_and_counts(self):
        for which in ["python"] + (["c++"] if RELAY else []):
            with self.subTest(which):
                self.check_command_line_gateway("orvt6" if which == "python" else "orvt7",
                                                RELAY if which == "c++" else "", which)

    def check_command_line_gateway(self, tun, relay_program, which):
        here = os.path.dirname(os.path.abspath(__file__))
        p = subprocess.Popen([sys.executable, "-m", "orvgw", "--port", "0", "--workdir", PKI_DIR,
                              "--tun", tun, "--command-port", "-1", "--relay", relay_program],
                             cwd=here, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.stdout.close)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        ready = json.loads(p.stdout.readline())
        self.assertEqual((ready.get("tun"), ready.get("relay")), (tun, which), ready)
        self.assertEqual(ready["tun_pages_host"], TUN_ADDR)
        # The web pages on the device's address, both schemes.
        p.stdin.write('{"cmd":"page","path":"/in.html","reply":{"body":"inside"},"repeat":true}\n')
        p.stdin.flush()
        self.assertTrue(json.loads(p.stdout.readline())["ok"])
        for conn in (http.client.HTTPConnection(TUN_ADDR, ready["tun_http_port"], timeout=10),
                     http.client.HTTPSConnection(TUN_ADDR, ready["tun_https_port"], timeout=10,
                                                 context=tls.client_context(PKI, server_name_check=False))):
            conn.request("GET", "/in.html?x=1")
            self.assertEqual(conn.getresponse().read(), b"inside")
            conn.close()
        p.stdin.write('{"cmd":"page_requests"}\n')
        p.stdin.flush()
        self.assertEqual([r["listener"] for r in json.loads(p.stdout.readline())["requests"]],
                         ["tun_http", "tun_https"])
        c = Client(ready["port"], tls.client_context(PKI))
        self.addCleanup(c.close)
        c.send(REGISTER_REQ)
        vip = codec.ip4_text(codec.decode_message(c.read_frame().data).first(4))
        self.assertEqual(vip, "198.18.0.2")
        c.send(icmp_echo(vip, TUN_ADDR, 5, 5, b"cli"))
        frame = c.read_frame()
        self.assertFalse(frame.control)
        p.stdin.write('{"cmd":"counters"}\n')
        p.stdin.flush()
        n = json.loads(p.stdout.readline())
        self.assertEqual((n["to_tun_packets"], n["from_tun_packets"]), (1, 1))
        p.stdin.close()
        self.assertEqual(p.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
