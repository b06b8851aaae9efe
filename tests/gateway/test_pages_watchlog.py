"""The watch-log and tracker upload pages: routing of any user and session,
the inflated records on the request's record, the accepted answer, and
scripted replies first."""

import threading
import unittest
import zlib

from orvgw import pages, pages_watchlog


class WatchLogPages(unittest.TestCase):
    def setUp(self):
        self.pages = pages.Pages(threading.Event())
        pages_watchlog.register(self.pages)

    def answer(self, method, path, body):
        reply, handler = self.pages._take(method, path)
        record = {"method": method, "path": path, "body_hex": body.hex()}
        self.pages._describe(record)
        if reply is None and handler is not None:
            reply = handler(record)
        return reply, record

    def test_routes_and_inflates(self):
        lines = b"<dict><key>operateType</key><value>1</value></dict>\n" * 3
        cases = [
            ("POST", "/mdm/7/s/Mdm/sdkwatchlog.html", zlib.compress(lines), lines, True),
            ("POST", "/mdm/alice/x-y/Mdm/sdkwatchlog.html", zlib.compress(lines), lines, True),
            ("POST", "/mdm_sdkAppLog.html", zlib.compress(lines), lines, True),
            ("POST", "/mdm/7/s/Mdm/sdkwatchlog.html", lines, lines, False),  # not compressed: kept
        ]
        for method, path, body, text, ok in cases:
            with self.subTest(path=path, ok=ok):
                reply, record = self.answer(method, path, body)
                self.assertEqual(reply["body"], pages_watchlog.ACCEPTED)
                self.assertEqual(record["inflated"], text.decode())
                self.assertEqual(record["inflate_ok"], ok)

    def test_other_paths_and_methods_are_not_served(self):
        for method, path in [("GET", "/mdm/7/s/Mdm/sdkwatchlog.html"), ("POST", "/mdm/7/Mdm/sdkwatchlog.html"),
                             ("POST", "/mdm/7/s/Mdm/sdkwatchlog.htmlx"), ("GET", "/mdm_sdkAppLog.html")]:
            with self.subTest(method=method, path=path):
                self.assertEqual(self.pages._take(method, path), (None, None))

    def test_a_scripted_reply_comes_first_and_the_record_is_inflated_all_the_same(self):
        path = "/mdm/7/s/Mdm/sdkwatchlog.html"
        self.pages.set_route("POST", path, [{"body": "refused"}])
        reply, record = self.answer("POST", path, zlib.compress(b"x"))
        self.assertEqual(reply["body"], "refused")
        self.assertEqual((record["inflated"], record["inflate_ok"]), ("x", True))
        reply, _ = self.answer("POST", path, zlib.compress(b"x"))
        self.assertEqual(reply["body"], pages_watchlog.ACCEPTED)


if __name__ == "__main__":
    unittest.main()
