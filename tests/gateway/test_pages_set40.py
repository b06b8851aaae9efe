"""Self-checks of the second-factor and feedback pages (pages_set40.py)."""

import base64
import json
import unittest

from orvgw import pages_set40


def _record(query="", body=b""):
    return {"query": query, "body_hex": body.hex()}


def _code(reply):
    return json.loads(reply["body"]).get("errorcode")


class FactorPages(unittest.TestCase):
    def test_request_page_checks_the_parameters_of_each_type(self):
        p = pages_set40.Set40Pages()
        cases = [
            ("factorType=2&ugDeviceID=", "0"),
            ("factorType=1&phoneNumber=&messageUUID=&ugDeviceID=d", "0"),
            ("factorType=1&ugDeviceID=d", "2"),
            ("ugDeviceID=d", "2"),
            ("factorType=2", "2"),
        ]
        for query, code in cases:
            with self.subTest(query=query):
                self.assertEqual(_code(p.request_page(_record(query))), code)

    def test_knobs_script_the_codes_and_null_leaves_errorcode_out(self):
        p = pages_set40.Set40Pages()
        p.command({"request_errorcode": "12", "check_errorcode": None})
        self.assertEqual(_code(p.request_page(_record("factorType=2&ugDeviceID=d"))), "12")
        reply = json.loads(p.check_page(_record("factorType=2&factorValue=1&ugDeviceID=d"))["body"])
        self.assertNotIn("errorcode", reply)
        p.command({"reset": True})
        self.assertEqual(_code(p.request_page(_record("factorType=2&ugDeviceID=d"))), "0")

    def test_check_page_decodes_percent_escaped_gbk(self):
        p = pages_set40.Set40Pages()
        value = "\u9a8c\u8bc1 7"
        escaped = "".join("%%%02X" % b for b in value.encode("gbk"))
        self.assertEqual(_code(p.check_page(_record("factorType=3&factorValue=%s&ugDeviceID=" % escaped))), "0")
        self.assertEqual(_code(p.check_page(_record("factorType=3&factorValue=%FF%FF&ugDeviceID="))), "2")
        self.assertEqual(p.command({})["factor_values"], [value])


class FeedbackPage(unittest.TestCase):
    def doc(self, *fields):
        b = [base64.b64encode(f.encode("utf-8")).decode("ascii") for f in fields]
        return ("<xml><title>%s</title><content>%s</content><emailaddr>%s</emailaddr></xml>" % tuple(b)).encode()

    def test_document_fields_are_decoded_and_bad_ones_refused(self):
        p = pages_set40.Set40Pages()
        ok = p.feedback_page(_record(body=self.doc("s\u4e2d", "", "a@b")))
        self.assertEqual((ok["status"], ok["body"]), (200, '{"errorCode":"1"}'))
        bad = p.feedback_page(_record(body=b"<xml><title>!!</title><content></content><emailaddr></emailaddr></xml>"))
        self.assertEqual(bad["body"], '{"errorCode":"0"}')
        self.assertEqual(p.feedback_page(_record(body=b"<xml/>"))["body"], '{"errorCode":"0"}')
        got = p.command({})["feedbacks"]
        self.assertEqual(got[0], {"title": "s\u4e2d", "content": "", "emailaddr": "a@b"})
        self.assertIn("malformed", got[1])
        self.assertIn("malformed", got[2])

    def test_knobs_give_the_body_and_status(self):
        p = pages_set40.Set40Pages()
        p.command({"feedback_body": "{}", "feedback_status": 500})
        reply = p.feedback_page(_record(body=self.doc("a", "b", "c")))
        self.assertEqual((reply["status"], reply["body"]), (500, "{}"))


if __name__ == "__main__":
    unittest.main()
