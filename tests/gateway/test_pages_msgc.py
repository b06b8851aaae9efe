"""The message centre's page: messages above the requested version, at most
100 in id order, the noise in front of the reply, the knobs and the table's
checks."""

import json
import threading
import unittest

from orvgw import pages, pages_msgc

PATH = "/mdm/u7/s9/Mdm/mavlenGetMsg.html"


class MessagePage(unittest.TestCase):
    def setUp(self):
        self.pages = pages.Pages(threading.Event())
        self.page = pages_msgc.register(self.pages)

    def answer(self, version, path=PATH):
        reply, handler = self.pages._take("GET", path)
        self.assertIsNone(reply)
        return handler({"query": "DeviceID=d&MessageVersionID=%d&UserName=a&DeviceOS=ios" % version})

    def reply_json(self, reply):
        text = pages._body_of(reply).decode("gbk")
        self.assertTrue(text.startswith('{"cnt":0}'))
        return json.loads(text[text.index('{"count'):])

    def test_pages_of_newer_messages(self):
        self.page.command({"messages": [{"msgID": i, "appName": "\u529e\u516c", "msg": "m%d" % i}
                                        for i in range(250, 0, -1)]})
        for version, first, count in [(0, 1, 100), (100, 101, 100), (200, 201, 50), (250, None, 0)]:
            with self.subTest(version=version):
                got = self.reply_json(self.answer(version))
                self.assertEqual(got["count"], count)
                self.assertEqual(len(got["items"]), count)
                if first is not None:
                    self.assertEqual(got["items"][0]["msgID"], first)
        self.assertEqual(self.answer(0)["encoding"], "gbk")

    def test_knobs_and_checks(self):
        self.page.command({"messages": [{"msgID": 1}], "full_empty": True})
        self.assertEqual(self.reply_json(self.answer(0)), {"count": 100, "items": []})
        self.page.command({"full_empty": False, "status": 503})
        self.assertEqual(self.answer(0)["status"], 503)
        with self.assertRaises(ValueError):
            self.page.command({"messages": [{"msgID": 1, "other": 2}]})
        self.assertEqual(self.pages._take("GET", "/mdm/u7/Mdm/mavlenGetMsg.html"), (None, None))
        self.assertEqual(self.pages._take("POST", PATH), (None, None))


if __name__ == "__main__":
    unittest.main()
