"""The log report and archive upload pages: GBK fields, multipart parts
read from a hand-made form, digests of large bodies kept without their hex."""

import hashlib
import threading
import unittest

from orvgw import pages, pages_logz


class LogzPages(unittest.TestCase):
    def setUp(self):
        self.pages = pages.Pages(threading.Event())
        pages_logz.register(self.pages)

    def answer(self, path, body, headers=()):
        reply, handler = self.pages._take("POST", path)
        record = {"method": "POST", "path": path, "body_hex": body.hex(), "headers": [list(h) for h in headers]}
        self.pages._describe(record)
        return handler(record), record

    def test_reports_are_decoded_from_gbk(self):
        body = "DeviceID=d&logInfo=a$nxsp;[用户：x]违规&".encode("gbk")
        for path in ("/orvantalog.html", "/MdmUserLog.html"):
            with self.subTest(path=path):
                reply, record = self.answer(path, body)
                self.assertEqual(reply["status"], 200)
                self.assertEqual(record["fields"]["logInfo"], "a$nxsp;[用户：x]违规")
                self.assertEqual(record["fields"]["DeviceID"], "d")

    def test_multipart_parts_are_listed(self):
        data = bytes(range(256)) * 4
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"content\"; filename=\"gateWayLog.zip\"\r\n"
                b"Content-Type: application/zip\r\n\r\n" + data + b"\r\n--XyZ\r\n"
                b"Content-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--XyZ--\r\n")
        reply, record = self.answer("/logupload.html", body, [("Content-Type", "multipart/form-data; boundary=XyZ")])
        self.assertEqual(reply["body"], "1")
        self.assertEqual(record["parts"], [
            {"name": "content", "filename": "gateWayLog.zip", "type": "application/zip", "len": len(data),
             "sha256": hashlib.sha256(data).hexdigest()},
            {"name": "note", "filename": "", "type": "text/plain", "len": 2,
             "sha256": hashlib.sha256(b"hi").hexdigest()}])

    def test_large_bodies_keep_their_digest_only(self):
        for size, kept in ((1 << 20, True), ((1 << 20) + 1, False)):
            body = b"z" * size
            with self.subTest(size=size):
                reply, record = self.answer("/mdm/appCrashLogReport.html", body)
                self.assertEqual(reply["body"], '{"isSuccess":"true"}')
                self.assertEqual(record["body_len"], size)
                self.assertEqual(record["body_sha256"], hashlib.sha256(body).hexdigest())
                self.assertEqual(record["body_hex"] != "", kept)


if __name__ == "__main__":
    unittest.main()
