"""Virtual IP pool, resume, DNS table, port registration, keep-alive on
command, hostile frames, counters and impairment; answers are checked
against byte fixtures written by hand from the wire layout."""

import json
import ssl
import threading
import unittest

from orvgw import codec, control, hostile, impair, server, tls
import test_server
from test_server import Client
from test_codec import H, IPV4, KEEPALIVE_REQ, REGISTER_REQ

W1, W2 = "00010001", "00020002"


def setUpModule():
    test_server.setUpModule()


def tearDownModule():
    test_server.tearDownModule()


def read_bytes(client, n, timeout=10):
    """Exactly n raw bytes (hostile frames would break a deframer)."""
    client.sock.settimeout(timeout)
    out = b""
    while len(out) < n:
        data = client.sock.recv(n - len(out))
        if not data:
            raise EOFError("closed after %d bytes" % len(out))
        out += data
    return out


def command(commands, req):
    """One command through the JSON line interface."""
    return json.loads(commands.handle_line(json.dumps(req)))


class Base(unittest.TestCase):
    def start(self, **settings):
        gw = server.Gateway(server.Settings(**settings), tls.server_context(test_server.PKI))
        gw.start()
        self.addCleanup(gw.stop)
        return gw, control.Commands(gw, lambda: None)

    def connect(self, gw):
        c = Client(gw.port)
        self.addCleanup(c.close)
        return c

    def ask(self, commands, **req):
        reply = command(commands, req)
        self.assertTrue(reply["ok"], reply)
        return reply


class PoolTest(Base):
    def test_each_registration_gets_the_next_address_and_its_own_words(self):
        gw, _ = self.start(vip_pool="198.18.0.2")
        answers = []
        for _ in range(3):
            c = self.connect(gw)
            c.send(REGISTER_REQ)
            answers.append(codec.decode_message(c.read_frame().data))
        self.assertEqual([codec.ip4_text(m.first(4)) for m in answers],
                         ["198.18.0.2", "198.18.0.3", "198.18.0.4"])
        self.assertEqual([(m.word1, m.word2) for m in answers],
                         [(0x00010001, 0x00020002), (0x00010001, 0x00020003), (0x00010001, 0x00020004)])

    def test_resume_keeps_the_address_or_hands_a_new_one_when_asked(self):
        gw, commands = self.start(vip_pool="198.18.0.2")
        for _ in range(2):
            c = self.connect(gw)
            c.send(REGISTER_REQ)
            c.read_frame()
        # The second session resumes on a new connection.
        resume = H("90 03 0000 00010001 00020003 00000009")
        c = self.connect(gw)
        c.send(resume)
        self.assertEqual(c.read_frame().data,
                         H("90 04 0003 00010001 00020003 00000001"
                           " 0003 0001 00  0004 0004 c6120003  0005 0004 ffffff00"))
        self.ask(commands, cmd="set", resume_new_vip=True)
        c = self.connect(gw)
        c.send(resume)
        self.assertEqual(codec.decode_message(c.read_frame().data).first(4), H("c6120004"))
        self.assertIn({"word1": 0x00010001, "word2": 0x00020003, "virtual_ip": "198.18.0.4"},
                      self.ask(commands, cmd="sessions")["sessions"])

    def test_setting_a_fixed_address_ends_the_pool(self):
        gw, commands = self.start(vip_pool="198.18.0.2")
        self.ask(commands, cmd="set", virtual_ip="10.1.2.3")
        for _ in range(2):
            c = self.connect(gw)
            c.send(REGISTER_REQ)
            m = codec.decode_message(c.read_frame().data)
            self.assertEqual((m.first(4), m.word2), (H("0a010203"), 0x00020002))


class DnsTest(Base):
    def dns_request(self, client, name, sequence=1):
        client.send(codec.encode_message(codec.DNS_REQUEST, [(codec.DnsTlv.HOST, name)],
                                         0x00010001, 0x00020002, sequence))

    def test_answers_match_hand_written_bytes(self):
        gw, commands = self.start(dns={"intra.example": ["198.18.7.7", "198.18.7.8"],
                                       "zero.example": ["0.0.0.0"]})
        c = self.connect(gw)
        # Any letter case finds the entry; the answer names the host as asked.
        self.dns_request(c, b"Intra.EXAMPLE")
        self.assertEqual(c.read_frame().data, H(
            "90 d6 0003 %s %s 00000001 00dd 000d 496e7472612e4558414d504c45"
            " 00dc 0004 c6120707 00dc 0004 c6120708" % (W1, W2)))
        self.dns_request(c, b"zero.example")
        self.assertEqual(c.read_frame().data, H(
            "90 d6 0002 %s %s 00000002 00dd 000c 7a65726f2e6578616d706c65 00dc 0004 00000000"
            % (W1, W2)))
        self.ask(commands, cmd="dns", echo_host=False)
        self.dns_request(c, b"intra.example")
        self.assertEqual(c.read_frame().data, H(
            "90 d6 0002 %s %s 00000003 00dc 0004 c6120707 00dc 0004 c6120708" % (W1, W2)))
        self.dns_request(c, b"unknown.example")
        self.assertEqual(c.read_frame().data, H("90 d6 0000 %s %s 00000004" % (W1, W2)))

    def test_silent_names_get_no_answer_and_entries_change_at_run_time(self):
        gw, commands = self.start(dns_silent={"Black.Hole"})
        c = self.connect(gw)
        self.dns_request(c, b"black.hole")
        # Answers come in order: the next frame answers the keep-alive.
        c.send(KEEPALIVE_REQ)
        self.assertEqual(c.read_frame().msg_type, codec.KEEPALIVE_RESPONSE)
        self.ask(commands, cmd="dns", name="BLACK.hole", addresses=["10.0.0.1"])
        self.dns_request(c, b"black.hole", 2)
        self.assertEqual(codec.decode_message(c.read_frame().data).values(220), [H("0a000001")])
        self.ask(commands, cmd="dns", name="black.hole", silent=True)
        self.dns_request(c, b"black.hole", 3)
        c.send(KEEPALIVE_REQ)
        self.assertEqual(c.read_frame().msg_type, codec.KEEPALIVE_RESPONSE)
        self.assertFalse(command(commands, {"cmd": "dns", "name": "x", "addresses": ["1.2.3"]})["ok"])


class SessionCommandsTest(Base):
    def test_port_answers_carry_the_set_result_and_ports_are_recorded(self):
        gw, commands = self.start()
        c = self.connect(gw)
        self.ask(commands, cmd="set", port_result=7)
        c.send(codec.encode_message(codec.PORT_REGISTER_REQUEST, [(232, codec.u16(5000))], 1, 2, 1))
        self.assertEqual(c.read_frame().data,
                         H("90 dd 0002 %s %s 00000001 0003 0001 07 00e8 0002 1388" % (W1, W2)))
        c.send(codec.encode_message(codec.PORT_REGISTER_REQUEST, [(232, codec.u16(6000))], 1, 2, 2))
        c.send(codec.encode_message(codec.PORT_UNREGISTER_REQUEST, [(232, codec.u16(5000))], 1, 2, 3))
        self.assertEqual(c.read_frame().msg_type, codec.PORT_REGISTER_RESPONSE)
        self.assertEqual(c.read_frame().data,
                         H("90 de 0002 %s %s 00000003 0003 0001 07 00e8 0002 1388" % (W1, W2)))
        reply = self.ask(commands, cmd="ports")
        self.assertEqual(reply["ports"], [6000])
        self.assertEqual([(r["action"], r["port"]) for r in reply["requests"]],
                         [("register", 5000), ("register", 6000), ("unregister", 5000)])

    def test_keepalive_reply_stops_and_resumes_mid_session(self):
        gw, commands = self.start()
        c = self.connect(gw)
        port_req = codec.encode_message(codec.PORT_REGISTER_REQUEST, [(232, codec.u16(1))], 1, 2, 1)
        c.send(KEEPALIVE_REQ)
        self.assertEqual(c.read_frame().msg_type, codec.KEEPALIVE_RESPONSE)
        self.ask(commands, cmd="set", keepalive_reply=False)
        c.send(KEEPALIVE_REQ + port_req)
        self.assertEqual(c.read_frame().msg_type, codec.PORT_REGISTER_RESPONSE)
        self.ask(commands, cmd="set", keepalive_reply=True)
        c.send(KEEPALIVE_REQ)
        self.assertEqual(c.read_frame().msg_type, codec.KEEPALIVE_RESPONSE)
        counts = self.ask(commands, cmd="counters")
        self.assertEqual(counts["control_received"], {"7": 3, "219": 1})
        self.assertEqual(counts["control_sent"], {"8": 2, "221": 1})

    def test_counters_count_data_and_reset_on_request(self):
        gw, commands = self.start(echo=True)
        c = self.connect(gw)
        c.send(IPV4 + IPV4)
        self.assertEqual([c.read_frame().data for _ in range(2)], [IPV4, IPV4])
        counts = self.ask(commands, cmd="counters", reset=True)
        self.assertEqual((counts["data_from_clients"], counts["data_to_clients"]), (2, 2))
        # Without a TUN device nothing is forwarded or dropped for its source.
        self.assertEqual((counts["to_tun_packets"], counts["dropped_wrong_source"]), (0, 0))
        self.assertEqual(self.ask(commands, cmd="counters")["data_from_clients"], 0)


# Hostile frames with words 1 and 2 and sequence 3.
HOSTILE = {
    "tlv_past_frame": H("90 d6 0001 00000001 00000002 00000003 00dd 00c8 6162"),
    "count_past_tlvs": H("90 dd 0005 00000001 00000002 00000003 0003 0001 00"),
    "one_byte": H("90"),
    "dns_long_name": H("90 d6 0002 00000001 00000002 00000003 00dd 0300") + b"n" * 768
                     + H("00dc 0004 c6120707"),
    "header_only": H("90 02 0000 00000001 00000002 00000003"),
    "not_a_frame": b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
    "oversized_header": H("90 02 0001 00000001 00000002 00000003 0001 ffff 0000000000000000"),
    "truncated_tls": H("17 0303 0100 0000000000"),
}


class HostileTest(Base):
    def test_frames_match_hand_written_bytes(self):
        for kind in hostile.KINDS:
            with self.subTest(kind):
                self.assertEqual(hostile.frame(kind, 1, 2, 3), HOSTILE[kind])
        self.assertEqual(hostile.frame("header_only", 1, 2, 3, msg_type=4)[1], 4)
        with self.assertRaises(ValueError):
            hostile.frame("friendly", 1, 2, 3)

    def test_command_sends_each_frame_to_the_client_mid_session(self):
        gw, commands = self.start(word1=1, word2=2)
        c = self.connect(gw)
        c.send(KEEPALIVE_REQ)
        self.assertEqual(len(read_bytes(c, 21)), 21)   # keep-alive answer, sequence 1
        through_tls = [k for k in hostile.KINDS if k != "truncated_tls"]
        for sequence, kind in enumerate(through_tls, start=2):
            with self.subTest(kind):
                self.ask(commands, cmd="hostile", kind=kind)
                expected = bytearray(HOSTILE[kind])
                if expected[0] == 0x90 and len(expected) >= 16:
                    expected[12:16] = sequence.to_bytes(4, "big")
                self.assertEqual(read_bytes(c, len(expected)), bytes(expected))
        self.assertFalse(command(commands, {"cmd": "hostile", "kind": "friendly"})["ok"])

    def test_truncated_record_goes_beneath_tls_and_ends_the_connection(self):
        gw, commands = self.start(word1=1, word2=2)
        c = self.connect(gw)
        c.send(KEEPALIVE_REQ)
        self.assertEqual(len(read_bytes(c, 21)), 21)
        self.ask(commands, cmd="hostile", kind="truncated_tls")
        # The record's 5 bytes never make a whole record before the end.
        with self.assertRaises((ssl.SSLError, EOFError)):
            read_bytes(c, 1)

    def test_frame_can_replace_an_automatic_answer(self):
        gw, commands = self.start(word1=1, word2=2)
        c = self.connect(gw)
        self.ask(commands, cmd="hostile", kind="header_only", on=1)
        c.send(REGISTER_REQ)
        self.assertEqual(read_bytes(c, 16), H("90 02 0000 00000001 00000002 00000001"))


class ImpairmentTest(unittest.TestCase):
    def run_packets(self, plan, count):
        sched = impair.Scheduler()
        self.addCleanup(sched.stop)
        imp = impair.Impairer(sched, plan)
        out = []
        done = threading.Condition()

        def emit(p):
            with done:
                out.append(p)
                done.notify_all()
        for i in range(1, count + 1):
            imp.process(i, emit)
        return imp, out, done

    def settle(self, imp, out, done, expected_len):
        with done:
            self.assertTrue(done.wait_for(lambda: len(out) >= expected_len, timeout=10))
        return list(out)

    def test_rules_select_every_nth_packet(self):
        cases = [
            ("drop=3", [1, 2, 4, 5, 7, 8, 10]),
            ("dup=4", [1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10]),
            ("reorder=3", [1, 2, 4, 3, 5, 7, 6, 8, 10, 9]),
            ("drop=5,dup=2", [1, 2, 2, 3, 4, 4, 6, 6, 7, 8, 8, 9]),
            ("delay_ms=20", list(range(1, 11))),
        ]
        for text, expected in cases:
            with self.subTest(text):
                imp, out, done = self.run_packets(impair.parse_plan(text), 10)
                # The last reorder of "reorder=3" holds packet 9 until packet 10 came.
                self.assertEqual(self.settle(imp, out, done, len(expected)), expected)

    def test_same_seed_same_run_and_one_drop_in_every_n(self):
        runs = {}
        for seed in (5, 5, 6):
            imp, out, done = self.run_packets(impair.parse_plan("drop=4,dup=3,seed=%d" % seed), 40)
            runs.setdefault(seed, []).append(self.settle(imp, out, done, 0))
            dropped = sorted(set(range(1, 41)) - set(out))
            self.assertEqual(len(dropped), 10)
            self.assertEqual(len({p % 4 for p in dropped}), 1)
            doubled = [p for p in set(out) if out.count(p) == 2]
            self.assertEqual(len(doubled), imp.stats["duplicated"])
            self.assertGreater(len(doubled), 0)
            self.assertEqual(len({p % 3 for p in doubled}), 1)
        self.assertEqual(runs[5][0], runs[5][1])

    def test_held_packet_is_released_without_a_successor(self):
        imp, out, done = self.run_packets(impair.parse_plan("reorder=2"), 2)
        self.assertEqual(self.settle(imp, out, done, 2), [1, 2])
        self.assertEqual(imp.stats["released_alone"], 1)

    def test_bad_plans_are_refused(self):
        for text in ("drop", "loss=3", "drop=-1", "delay_ms=x"):
            with self.subTest(text):
                with self.assertRaises(ValueError):
                    impair.parse_plan(text)
        self.assertEqual(impair.parse_plan("delay_ms=5000").delay_ms, 1000)

    def test_command_configures_one_direction_of_a_gateway(self):
        gw = server.Gateway(server.Settings(echo=True), tls.server_context(test_server.PKI))
        gw.start()
        self.addCleanup(gw.stop)
        commands = control.Commands(gw, lambda: None)
        reply = command(commands, {"cmd": "impair", "drop": 2, "direction": "up"})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual((reply["impairment"]["up"]["drop"], reply["impairment"]["down"]["drop"]), (2, 0))
        c = Client(gw.port)
        self.addCleanup(c.close)
        marked = [IPV4[:4] + bytes([0, i]) + IPV4[6:] for i in range(1, 5)]
        c.send(b"".join(marked))
        self.assertEqual([c.read_frame().data for _ in range(2)], [marked[0], marked[2]])
        self.assertFalse(command(commands, {"cmd": "impair", "drop": 2, "direction": "sideways"})["ok"])


if __name__ == "__main__":
    unittest.main()
