"""Codec and deframer against byte fixtures written by hand from the wire
layout (header 16 bytes big-endian, TLVs type/length/value)."""

import random
import unittest

from orvgw import codec

H = bytes.fromhex

# Keep-alive request, words 0x00010001 / 0x00020002, sequence 5.
KEEPALIVE_REQ = H("90 07 0000 00010001 00020002 00000005")
# Exchange cipher response, no session yet, sequence 1, TLV 3 = 0.
CIPHER_RSP = H("90 c9 0001 ffffffff ffffffff 00000001  0003 0001 00")
# Port register request 8080 with global id "ABCD": extension TLV 255
# holding sub-TLV 0x1001; the ordinary TLV starts at offset 28.
PORT_REG_GID = H("91 db 0002 00000011 00000022 00000003  00ff 0008 1001 0004 41424344"
                 "  00e8 0002 1f90")
# Register request as the client sends it for connect type 0.
REGISTER_REQ = H("90 01 0006 ffffffff ffffffff 00000001"
                 " 0001 0005 616c696365"          # 1 user name "alice"
                 " 0002 0006 702534307373"        # 2 password "p%40ss"
                 " 00c8 0006 6950686f6e65"        # 200 "iPhone"
                 " 00e6 0000"                     # 230 empty application name
                 " 00e0 0001 02"                  # 224 user type 2
                 " 00e1 0005 6465762d31")         # 225 device id "dev-1"
# IPv4/UDP packet of 32 bytes (total length 0x0020).
IPV4 = H("4500 0020 0001 0000 4011 0000 0a080002 0a080001"
         " 3039 0035 000c 0000 deadbeef")


class EncodeTest(unittest.TestCase):
    def test_messages_match_hand_written_bytes(self):
        cases = [
            (KEEPALIVE_REQ, dict(msg_type=7, word1=0x00010001, word2=0x00020002, sequence=5)),
            (CIPHER_RSP, dict(msg_type=201, tlvs=[(3, b"\0")], sequence=1)),
            (PORT_REG_GID, dict(msg_type=219, tlvs=[(232, codec.u16(8080))], word1=0x11,
                                word2=0x22, sequence=3, global_id=b"ABCD")),
            (REGISTER_REQ, dict(msg_type=1, sequence=1, tlvs=[
                (1, b"alice"), (2, b"p%40ss"), (200, b"iPhone"), (230, b""), (224, b"\x02"),
                (225, b"dev-1")])),
        ]
        for expected, kwargs in cases:
            with self.subTest(expected=expected.hex()):
                self.assertEqual(codec.encode_message(**kwargs), expected)

    def test_extension_puts_first_tlv_at_offset_28(self):
        self.assertEqual(PORT_REG_GID[28:30], H("00e8"))
        self.assertEqual(codec.decode_message(PORT_REG_GID).tlvs, [(232, H("1f90"))])

    def test_encoder_refuses_bad_input(self):
        bad = [
            dict(msg_type=9), dict(msg_type=199), dict(msg_type=0), dict(msg_type=227),
            dict(msg_type=7, tlvs=[(1, b"x" * 769)]),
            dict(msg_type=7, global_id=b"abc"), dict(msg_type=7, global_id=b"a" * 33),
        ]
        for kwargs in bad:
            with self.subTest(kwargs=repr(kwargs)[:60]):
                with self.assertRaises(codec.CodecError):
                    codec.encode_message(**kwargs)
        self.assertEqual(len(codec.encode_tlv(1, b"x" * 768)), 772)


class DecodeTest(unittest.TestCase):
    def test_fixtures_decode_to_their_fields(self):
        m = codec.decode_message(KEEPALIVE_REQ)
        self.assertEqual((m.msg_type, m.word1, m.word2, m.sequence, m.tlvs),
                         (7, 0x00010001, 0x00020002, 5, []))
        m = codec.decode_message(PORT_REG_GID)
        self.assertEqual((m.msg_type, m.global_id, m.word1, m.word2), (219, b"ABCD", 0x11, 0x22))
        req = codec.decode_register_request(codec.decode_message(REGISTER_REQ))
        self.assertEqual(req["order"], [1, 2, 200, 230, 224, 225])
        self.assertEqual((req["user_name"], req["password"], req["client_info"], req["app_name"],
                          req["user_type"], req["device_id"]),
                         ("alice", "p%40ss", "iPhone", "", 2, "dev-1"))

    def test_round_trip_of_every_message_type(self):
        rng = random.Random(7)
        for t in list(range(2, 9)) + list(range(200, 227)):
            tlvs = [(rng.randrange(1, 300), bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40))))
                    for _ in range(rng.randrange(0, 5))]
            # Message types whose TLV widths the gateway checks get valid ones.
            tlvs = [(ty, v) for ty, v in tlvs if ty not in codec.CLIENT_TLV_WIDTHS.get(t, {})]
            for gid in (None, b"G" * 4, b"G" * 32):
                with self.subTest(type=t, gid=gid):
                    frame = codec.encode_message(t, tlvs, 1, 2, 3, gid)
                    m = codec.decode_message(frame)
                    self.assertEqual((m.msg_type, m.tlvs, m.global_id, m.sequence),
                                     (t, tlvs, gid or b"", 3))

    def test_strict_decoder_rejects_broken_frames(self):
        cases = {
            "type 9": H("90 09 0000 ffffffff ffffffff 00000001"),
            "type 199": H("90 c7 0000 ffffffff ffffffff 00000001"),
            "control signal set": H("94 07 0000 ffffffff ffffffff 00000001"),
            "reserved bit 1": H("92 07 0000 ffffffff ffffffff 00000001"),
            "version 8": H("80 07 0000 ffffffff ffffffff 00000001"),
            "short header": H("90 07 0000 ffffffff ffffffff 0000"),
            "TLV over 768": H("90 c9 0001 ffffffff ffffffff 00000001 0003 0301") + b"\0" * 769,
            "TLV past end": H("90 c9 0001 ffffffff ffffffff 00000001 0003 0002 00"),
            "missing TLV": H("90 c9 0002 ffffffff ffffffff 00000001 0003 0001 00"),
            "trailing bytes": CIPHER_RSP + b"\0",
            "global id of 3": H("91 07 0001 ffffffff ffffffff 00000001 00ff 0007 1001 0003 414243"),
            "global id of 33": H("91 07 0001 ffffffff ffffffff 00000001 00ff 0025 1001 0021") + b"A" * 33,
            "extension not TLV 255": H("91 07 0001 ffffffff ffffffff 00000001 00fe 0008 1001 0004 41424344"),
            "empty extension": H("91 07 0001 ffffffff ffffffff 00000001 00ff 0000"),
            "extension bit without TLV": H("91 07 0000 ffffffff ffffffff 00000001"),
            "sub-TLV past extension": H("91 07 0001 ffffffff ffffffff 00000001 00ff 0006 1001 0004 4142"),
            "port of 3 bytes": H("90 db 0001 ffffffff ffffffff 00000001 00e8 0003 001f90"),
            "user type of 2 bytes": H("90 01 0001 ffffffff ffffffff 00000001 00e0 0002 0002"),
            "register without user type": H("90 01 0001 ffffffff ffffffff 00000001 0001 0001 61"),
            "register out of order": H("90 01 0002 ffffffff ffffffff 00000001 00e0 0001 02 0001 0001 61"),
            "register TLV twice": H("90 01 0003 ffffffff ffffffff 00000001 0001 0001 61 0001 0001 62"
                                    " 00e0 0001 02"),
            "register empty user name": H("90 01 0002 ffffffff ffffffff 00000001 0001 0000 00e0 0001 02"),
            "register device id of 64": H("90 01 0002 ffffffff ffffffff 00000001 00e0 0001 02 00e1 0040")
                                        + b"d" * 64,
            "register unknown TLV": H("90 01 0002 ffffffff ffffffff 00000001 00e0 0001 02 0063 0001 00"),
            "register 230 with 231": H("90 01 0003 ffffffff ffffffff 00000001 00e6 0000 00e7 0001 61"
                                       " 00e0 0001 03"),
        }
        for name, frame in cases.items():
            with self.subTest(name):
                with self.assertRaises(codec.CodecError):
                    codec.decode_message(frame)

    def test_edge_types_and_exact_extension_are_accepted(self):
        for t in (1, 8, 200, 226):
            codec.decode_header(bytes([0x90, t]) + H("0000 ffffffff ffffffff 00000001"))
        for t in (8, 200, 226):
            codec.decode_message(bytes([0x90, t]) + H("0000 ffffffff ffffffff 00000001"))
        m = codec.decode_message(H("91 08 0002 ffffffff ffffffff 00000001"
                                   "00ff 0024 1001 0020") + b"Z" * 32 + H("0003 0001 01"))
        self.assertEqual((m.global_id, m.tlvs), (b"Z" * 32, [(3, b"\x01")]))


class DeframerTest(unittest.TestCase):
    STREAM = [KEEPALIVE_REQ, IPV4, PORT_REG_GID, REGISTER_REQ, IPV4, CIPHER_RSP]

    def feed_in(self, chunks):
        d = codec.Deframer()
        out = []
        for c in chunks:
            out += d.feed(c)
        self.assertEqual(d.pending, 0)
        return out

    def test_split_and_batched_input_give_the_same_frames(self):
        data = b"".join(self.STREAM)
        rng = random.Random(3)
        cuts = sorted(rng.sample(range(1, len(data)), 25))
        splits = {
            "batched": [data],
            "byte by byte": [data[i:i + 1] for i in range(len(data))],
            "random": [data[a:b] for a, b in zip([0] + cuts, cuts + [len(data)])],
        }
        for name, chunks in splits.items():
            with self.subTest(name):
                frames = self.feed_in(chunks)
                self.assertEqual([f.data for f in frames], self.STREAM)
                self.assertEqual([f.control for f in frames], [True, False, True, True, False, True])
                self.assertEqual([f.msg_type for f in frames], [7, -1, 219, 1, -1, 201])

    def test_incomplete_frame_waits_for_more(self):
        d = codec.Deframer()
        self.assertEqual(d.feed(REGISTER_REQ[:-1]), [])
        self.assertEqual([f.data for f in d.feed(REGISTER_REQ[-1:])], [REGISTER_REQ])

    def test_garbage_breaks_the_stream_for_good(self):
        cases = {
            "IPv6": H("6000000000000000"),
            "IPv4 header length 4": H("44000014"),
            "IPv4 total under header": H("45000010"),
            "control version 0": H("00 07 0000 ffffffff ffffffff 00000001"),
            "control TLV over 768": H("90 c9 0001 ffffffff ffffffff 00000001 0003 0301"),
        }
        for name, data in cases.items():
            with self.subTest(name):
                d = codec.Deframer()
                with self.assertRaises(codec.CodecError):
                    d.feed(KEEPALIVE_REQ + data)
                with self.assertRaises(codec.CodecError):
                    d.feed(KEEPALIVE_REQ)

    def test_pending_bytes_are_bounded(self):
        d = codec.Deframer(max_pending=64)
        # A control header declaring many TLVs that never arrive.
        with self.assertRaises(codec.CodecError):
            d.feed(H("90 c9 ffff ffffffff ffffffff 00000001") + H("0001 0000") * 20)


if __name__ == "__main__":
    unittest.main()
