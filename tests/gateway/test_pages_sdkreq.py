"""The pages of the SDK's gateway requests, called as the page router calls
them: the reply chosen by the ioscmd value, the unchanged marker by digest."""

import base64
import hashlib
import plistlib
import unittest

from orvgw import pages_sdkreq


def record(query):
    return {"method": "GET", "path": "/ioscmd.html", "query": query}


class IoscmdPage(unittest.TestCase):
    def setUp(self):
        self.page = pages_sdkreq.SdkRequestPages()

    def test_policy_then_unchanged_marker_for_its_digest(self):
        first = self.page.ioscmd(record("UserID=7&ioscmd=ReqIOSAccessPolicy&sha1=&"))
        body = bytes.fromhex(first["body_hex"])
        self.assertEqual(plistlib.loads(body)["Cmd"]["SandboxClearTime"], 30)
        digest = base64.b64encode(hashlib.sha1(body).digest()).decode()
        # The digest travels as sent: "+", "/" and "=" are not decoded.
        again = self.page.ioscmd(record("ioscmd=ReqIOSAccessPolicy&sha1=%s&" % digest))
        self.assertEqual(again, {"body": pages_sdkreq.UNCHANGED})
        other = self.page.ioscmd(record("ioscmd=ReqIOSAccessPolicy&sha1=AAAA%2B&"))
        self.assertEqual(bytes.fromhex(other["body_hex"]), body)

    def test_query_values_keep_their_bytes(self):
        self.assertEqual(pages_sdkreq.query_values("a=1+2/3==&b=&c&a=9"), {"a": "1+2/3==", "b": "", "c": ""})

    def test_install_and_unknown_commands(self):
        self.assertEqual(self.page.ioscmd(record("ioscmd=installapp&path=x"))["body"], "ok")
        self.assertEqual(self.page.ioscmd(record("ioscmd=other"))["status"], 400)
        self.assertEqual(self.page.ioscmd(record(""))["status"], 400)

    def test_app_check_knows_every_named_application(self):
        def check(body):
            return self.page.app_check({"method": "POST", "path": pages_sdkreq.APP_CHECK_PATH, "query": "",
                                        "body_hex": body.encode().hex()})

        self.assertEqual(check("<xml><key>packageName</key><string>a.b.app</string></xml>"),
                         {"body": pages_sdkreq.APP_KNOWN})
        for body in ["", "<xml></xml>", "<xml><key>packageName</key><string></string></xml>"]:
            with self.subTest(body=body):
                self.assertEqual(check(body)["status"], 400)

    def test_gateway_policy_is_gbk(self):
        reply = self.page.gateway_policy(record(""))
        self.assertEqual(reply["encoding"], "gbk")
        reply["body"].encode("gbk")  # every character has a GBK form


if __name__ == "__main__":
    unittest.main()
