"""Registrations checked against the test users' table."""

import unittest

from orvgw import codec, server, tls
from test_codec import REGISTER_REQ
import test_server


def register_request(user, password):
    m = codec.decode_message(REGISTER_REQ)
    tlvs = [(t, v) for t, v in m.tlvs
            if t not in (codec.RegisterRequestTlv.USER_NAME, codec.RegisterRequestTlv.PASSWORD)]
    tlvs = [(codec.RegisterRequestTlv.USER_NAME, user), (codec.RegisterRequestTlv.PASSWORD, password)] + tlvs
    return codec.encode_message(m.msg_type, tlvs, m.word1, m.word2, m.sequence)


def setUpModule():
    test_server.setUpModule()


def tearDownModule():
    test_server.tearDownModule()


class RegistrationAgainstUsers(unittest.TestCase):
    def result_of(self, users, user, password):
        gw = server.Gateway(server.Settings(), tls.server_context(test_server.PKI, False, False))
        gw.start()
        self.addCleanup(gw.stop)
        for name, suffix, pw in users:
            gw.pages.set_user(name, suffix, pw)
        c = test_server.Client(gw.port)
        self.addCleanup(c.close)
        c.send(register_request(user, password))
        m = codec.decode_message(c.read_frame().data)
        self.assertEqual(m.msg_type, codec.REGISTER_RESPONSE)
        return m.first(codec.RegisterResponseTlv.RESULT)[0], gw

    def test_only_a_listed_user_with_its_password_registers(self):
        alice = ("alice", "", "p@ss")
        bob = ("bob", "corp", "b0b")
        cases = [
            ([], b"anyone", b"x", 0),                 # no table: anyone
            ([alice], b"alice", b"p%40ss", 0),        # password decoded
            ([alice], b"alice", b"p@s", 202),
            ([alice], b"carol", b"p%40ss", 202),
            ([alice, bob], b"bob%40corp", b"b0b", 0),  # name@suffix, encoded
            ([alice, bob], b"bob@corp", b"b0b", 0),
            ([alice, bob], b"bob%40other", b"b0b", 202),
            ([alice, bob], b"bob", b"b0b", 202),       # the suffix is part of the user
        ]
        for users, user, password, want in cases:
            with self.subTest(user=user, password=password, users=len(users)):
                got, gw = self.result_of(users, user, password)
                self.assertEqual(got, want)
                refusals = [e for e in gw.events() if "refused" in str(e)]
                self.assertEqual(len(refusals), 1 if want else 0, refusals)


if __name__ == "__main__":
    unittest.main()
