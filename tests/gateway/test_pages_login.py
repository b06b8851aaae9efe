"""The login page made by code: user lookup with the fullwidth yen mapped
back, the raw GBK suffix, the password, the authentication id computed here
with hashlib, the GBK answer; the logout page."""

import base64
import hashlib
import threading
import unittest
import urllib.parse

from orvgw import pages, pages_login


def record(query):
    target = b"/mavlenlogin.html?" + query
    return {"target_hex": target.hex(), "query": query.decode("latin-1")}


def digest(device, name):
    return base64.b64encode(hashlib.sha1((device + name).encode("utf-8")).digest()).decode("ascii")


def query(name, suffix=b"", password="pw", org="dev-1", uuid="u-1", auth=None):
    encoded = urllib.parse.quote(name.replace("\u00a5", "\uffe5").encode("utf-8"), safe="").encode("ascii")
    user = encoded + (b"@" + suffix if suffix else b"")
    auth = auth if auth is not None else digest(org or uuid, name)
    return (b"UserName=" + user + b"&UserType=0&Password=" +
            urllib.parse.quote(password, safe="").encode("ascii") + b"&DeviceID=" + auth.encode() +
            b"&AuthID=" + auth.encode() + b"&OrgDeviceID=" + org.encode() + b"&DeviceOS=iOS17&UUID=" +
            uuid.encode() + b"&token=&ticket=&SDKVersion=1&ModuleApp=mail&")


class LoginPageTest(unittest.TestCase):
    def setUp(self):
        self.pages = pages.Pages(threading.Event())
        pages_login.register(self.pages)
        self.page = pages_login.LoginPages(self.pages)
        self.pages.set_user("a\u00a5b", "", "pw", {"userid": "9", "fullName": "\u5f20\u4e09"})
        self.pages.set_user("bob", "\u7814\u53d1", "p w&", {})

    def answer(self, q):
        reply = self.page.login(record(q))
        self.assertEqual(reply["encoding"], "gbk")
        return reply["body"]

    def test_cases(self):
        cases = [
            ("yen user with its items", query("a\u00a5b"), ["<userid>9</userid>", "<fullName>\u5f20\u4e09</fullName>",
                                                             "<mdm>1</mdm>", "<sessionid>"]),
            ("GBK suffix and encoded password", query("bob", "\u7814\u53d1".encode("gbk"), "p w&"), ["<userid>"]),
            ("UUID without OrgDeviceID", query("a\u00a5b", org=""), ["<userid>9</userid>"]),
            ("wrong password", query("a\u00a5b", password="no"), ["<errorcode>-5</errorcode>"]),
            ("unknown user", query("zed"), ["<errorcode>-5</errorcode>"]),
            ("suffix missing", query("bob", b"", "p w&"), ["<errorcode>-5</errorcode>"]),
            ("digest over the swapped name", query("a\u00a5b", auth=digest("dev-1", "a\uffe5b")),
             ["<errorcode>-20008</errorcode>"]),
            ("digest over the UUID while OrgDeviceID is set", query("a\u00a5b", auth=digest("u-1", "a\u00a5b")),
             ["<errorcode>-20008</errorcode>"]),
        ]
        for name, q, expected in cases:
            with self.subTest(name):
                body = self.answer(q)
                for text in expected:
                    self.assertIn(text, body)

    def test_logout_answers_200(self):
        self.assertEqual(self.page.logout(record(b"UserID=1&SessionID=s&DeviceID=d&Type=1&"))["status"], 200)

    def test_pages_registered(self):
        _, handler = self.pages._take("GET", "/mavlenlogin.html")
        self.assertIsNotNone(handler)
        _, handler = self.pages._take("GET", "/mavlenlogOut.html")
        self.assertIsNotNone(handler)


if __name__ == "__main__":
    unittest.main()
