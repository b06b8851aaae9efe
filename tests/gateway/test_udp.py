"""The encrypted UDP channel: frame layout, probe echo, key update, RTP ids
and rebuilt packets, empty datagrams, the peer bypass relay and virtual
peer. Packets are laid out here with struct, independently of the
gateway's helpers where the layout is what is checked."""

import socket
import struct
import subprocess
import unittest

from orvgw import codec
from orvgw import udpcipher as uc
import test_features
import test_server
from test_codec import REGISTER_REQ

VIP = 0x0A080002  # the gateway's default virtual IP, 10.8.0.2
PEER = 0x0A080009


def setUpModule():
    test_server.setUpModule()


def tearDownModule():
    test_server.tearDownModule()


def openssl(encrypt, key, iv, data):
    r = subprocess.run(["openssl", "enc", "-e" if encrypt else "-d", "-aes-256-cbc", "-K",
                        key.hex(), "-iv", iv.hex(), "-nopad"], input=data, capture_output=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


def probe(detect_id, vip=VIP):
    # 0x45, length 32, counter 1, TTL 255, UDP; 55300 both ways; the id.
    return struct.pack("!BBHHHBBHIIHHHHI", 0x45, 0, 32, 1, 0, 255, 17, 0, vip, vip,
                       55300, 55300, 12, 0, detect_id)


class UdpChannelTest(test_features.Base):
    def setUp(self):
        self.gw, self.cmd = self.start(key_seed=bytes(range(32)), iv=bytes(range(16, 32)))
        self.tls = self.connect(self.gw)
        self.tls.send(REGISTER_REQ)
        self.assertEqual(self.tls.read_frame().msg_type, codec.REGISTER_RESPONSE)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.settimeout(20)
        self.addCleanup(self.udp.close)
        self.keys = {0: (bytes(range(32)), bytes(range(16, 32)))}

    def exchange(self, frame):
        self.udp.sendto(frame, ("127.0.0.1", self.gw.udp.port))
        data, _ = self.udp.recvfrom(65536)
        return data

    def test_frame_layout_and_refusals(self):
        key, iv = self.keys[0]
        packet = bytes(range(0x45, 0x45 + 40))
        frame = uc.seal(packet, key, iv, slot=1)
        # Flags replace the version nibble; the source address travels in clear.
        self.assertEqual(frame[0], (0x45 & 0x0F) | 0x10 | 0x40)
        self.assertEqual(frame[1:6], packet[1:2] + packet[12:16])
        swapped = packet[:2] + packet[12:16] + packet[6:12] + packet[2:6] + packet[16:]
        self.assertEqual(openssl(False, key, iv, frame[6:]), swapped[6:] + bytes(14))
        back, flags = uc.unseal(frame, {1: (key, iv)})
        self.assertEqual(back[:40], packet)
        self.assertEqual(flags, frame[0])
        for bad in (frame[:6], frame[:-1], frame[:7]):
            with self.assertRaises(uc.FrameError):
                uc.unseal(bad, {1: (key, iv)})
        with self.assertRaises(uc.FrameError):
            uc.unseal(frame, {0: (key, iv)})  # slot 1 is empty
        bypassed = uc.seal(packet, uc.BYPASS_KEY, uc.BYPASS_IV, bypass=True)
        with self.assertRaises(uc.FrameError):
            uc.unseal(bypassed, self.keys, bypass_allowed=False)

    def test_probe_echo_and_key_update_by_slot(self):
        answer = self.exchange(uc.seal(probe(7), *self.keys[0], slot=0))
        self.assertEqual(answer[0] & 0x50, 0x10)
        self.assertEqual(uc.unseal(answer, self.keys)[0][:32], probe(7))

        reply = self.ask(self.cmd, cmd="key_update")
        self.assertEqual(reply["slot"], 1)
        msg = codec.decode_message(self.tls.read_frame().data)
        self.assertEqual(msg.msg_type, codec.EXCHANGE_CIPHER)
        T = codec.ExchangeCipherTlv
        key, iv = msg.first(T.KEY_SEED), msg.first(T.IV)
        self.assertEqual(openssl(False, key, iv, msg.first(T.KEY_THIRD))[:16], b"ORVANTA-UDPS-KEY")
        # Until the client confirms, answers stay under slot 0.
        self.assertEqual(self.exchange(uc.seal(probe(8), *self.keys[0]))[0] & 0x40, 0)
        self.tls.send(codec.encode_message(codec.EXCHANGE_CIPHER_RESPONSE,
                                           [(codec.ExchangeCipherResponseTlv.RESULT, b"\0")],
                                           0x00010001, 0x00020002, 5))
        self.assertTrue(self.gw.wait(lambda: self.gw.udp.current == 1, 10))
        self.keys[1] = (key, iv)
        answer = self.exchange(uc.seal(probe(9), key, iv, slot=1))
        self.assertEqual(answer[0] & 0x40, 0x40)
        self.assertEqual(uc.unseal(answer, self.keys)[0][:32], probe(9))
        # A frame under the previous key still decrypts: each names its slot.
        self.assertEqual(uc.unseal(self.exchange(uc.seal(probe(10), *self.keys[0], slot=0)),
                                   self.keys)[0][:32], probe(10))
        # A silent gateway answers nothing; empty datagrams on command.
        self.ask(self.cmd, cmd="udp", silent=True, empty=3)
        for _ in range(3):
            self.assertEqual(self.udp.recvfrom(100)[0], b"")

    def test_rtp_ids_rebuild_frames_and_unknown_ids_get_205(self):
        self.ask(self.cmd, cmd="rtp_id", type=202, id=0x01020304, source="10.8.0.2",
                 peer="10.8.0.99", first_port=40000, second_port=50000, ssrc=0x11223344,
                 profile=0xB8, kind=0x60)
        msg = codec.decode_message(self.tls.read_frame().data)
        self.assertEqual(msg.msg_type, codec.COMPRESSION_ID_SYN)
        self.assertEqual([(t, bytes(v).hex()) for t, v in msg.tlvs],
                         [(209, "01020304"), (4, "0a080002"), (210, "9c40"), (211, "b8"),
                          (212, "11223344"), (213, "60"), (214, "0a080063"), (215, "c350")])
        # A compressed frame: flags (IPv4, marker, fill), CC 1, id, ffff,
        # identification, sequence, timestamp, CSRC and payload; the fill
        # (13, its count last) makes whole blocks behind the 6 clear bytes.
        body = struct.pack("!I", 0xCAFEBABE) + b"voice"
        frame = struct.pack("!BBIHHHI", 0x80 | 0x40 | 0x08 | 0x02 | 0x01, 0xF1, 0x01020304,
                            0xFFFF, 0x1234, 0x5678, 0x9ABCDEF0) + body + bytes(12) + b"\x0d"
        self.assertEqual((len(frame) - 6) % 16, 0)
        self.udp.sendto(uc.seal(frame, *self.keys[0]), ("127.0.0.1", self.gw.udp.port))
        got = self.ask(self.cmd, cmd="udp_wait", count=1, timeout_ms=10000)["frames"]
        self.assertEqual(got[0]["kind"], "rtp")
        rtp = struct.pack("!BBHII", 0x81, 0x80 | 0x60, 0x5678, 0x9ABCDEF0, 0x11223344) + body
        udp = struct.pack("!HHHH", 40000, 50000, 8 + len(rtp), 0) + rtp
        ip = struct.pack("!BBHHHBBHII", 0x45, 0xB8, 20 + len(udp), 0x1234, 0, 255, 17, 0,
                         0x0A080002, 0x0A080063)
        rebuilt = bytes.fromhex(got[0]["rebuilt"])
        self.assertEqual(rebuilt[:10] + rebuilt[12:26] + rebuilt[28:], ip[:10] + ip[12:] + udp[:6] + udp[8:])
        self.assertEqual(uc.checksum(rebuilt[:20]), 0)

        unknown = frame[:2] + struct.pack("!I", 77) + frame[6:]
        self.udp.sendto(uc.seal(unknown, *self.keys[0]), ("127.0.0.1", self.gw.udp.port))
        msg = codec.decode_message(self.tls.read_frame().data)
        self.assertEqual(msg.msg_type, codec.DECOMPRESSION_ERROR)
        self.assertEqual([(t, bytes(v).hex()) for t, v in msg.tlvs], [(3, "c9"), (209, "0000004d")])

    def test_virtual_peer_answers_getdst_and_detect(self):
        peer = self.ask(self.cmd, cmd="bypass_peer", vip="10.8.0.9")
        # Get-destination request: type 1, sender, receiver, public pair 0,
        # own private 127.0.0.1:4444.
        words = (1, VIP, PEER, 0, 0, 0, 0x7F000001, 0, 4444 << 16)
        payload = struct.pack("!9I", *words)
        request = uc.ipv4_udp(VIP, PEER, 55301, 55301, payload)
        answer = self.exchange(uc.seal(request, *self.keys[0]))
        w = struct.unpack("!9I", uc.unseal(answer, self.keys)[0][28:64])
        me = self.udp.getsockname()[1]
        self.assertEqual(w, (0, PEER, VIP, 0x7F000001, 0x7F000001, (me << 16) | peer["port"],
                             0x7F000001, 0x7F000001, (4444 << 16) | peer["port"]))
        # Detect request under the bypass key, straight to the peer's socket.
        detect = uc.ipv4_udp(VIP, PEER, 55302, 55302,
                             struct.pack("!9I", 1, 1, VIP, PEER, 0, 0, 0x7F000001, 0x7F000001,
                                         (me << 16) | peer["port"]))
        self.udp.sendto(uc.seal(detect, uc.BYPASS_KEY, uc.BYPASS_IV, bypass=True),
                        ("127.0.0.1", peer["port"]))
        reply, _ = self.udp.recvfrom(65536)
        self.assertEqual(reply[0] & 0x30, 0x30)
        w = struct.unpack("!9I", uc.unseal(reply, {})[0][28:64])
        self.assertEqual(w, (0, 1, PEER, VIP, VIP, PEER, 0x7F000001, 0x7F000001,
                             (peer["port"] << 16) | me))


if __name__ == "__main__":
    unittest.main()
