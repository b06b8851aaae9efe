"""The app-store pages, called as the page router calls them: the list
body's lenient scan with entities, filtering and paging, the session check,
downloads by name and the self-check reply."""

import json
import unittest

from orvgw import pages_store

BODY = ("<xml><dict><key>packageName</key><array></array><dict><key>appName</key><string>%s</string>"
        "<key>appType</key><string>%s</string><key>startNum</key><integer>%d</integer><key>pageSize</key>"
        "<integer>%d</integer><key>os</key><string>iPhone OS</string></dict></dict></xml>")


def record(page, query="", body=b"", uid="u7", sid="s9"):
    return {"path": "/mdm/%s/%s/Mdm/%s" % (uid, sid, page), "query": query, "body_hex": body.hex()}


def reply_json(reply):
    return json.loads(bytes.fromhex(reply["body_hex"]).decode("gbk"))


class StorePages(unittest.TestCase):
    def setUp(self):
        self.page = pages_store.StorePages()
        self.page.command({"uid": "u7", "sid": "s9", "catalogue": [
            {"identifier": "a", "appName": "邮件 a&b", "appType": "office"},
            {"identifier": "b", "appName": "日历", "appType": "tools"},
            {"identifier": "c", "appName": "邮件 2", "appType": "office"}]})

    def test_list_body_scanned_with_entities_then_filtered_and_paged(self):
        body = (BODY % ("邮件 a&amp;b", "", 0, 12)).encode("gbk")
        got = reply_json(self.page.page(record("getapplist.html", body=body)))
        self.assertEqual([a["identifier"] for a in got["items"]], ["a"])
        self.assertEqual(self.page.command({})["bodies"][0]["appName"], "邮件 a&b")
        body = (BODY % ("邮件", "office", 1, 12)).encode("gbk")
        got = reply_json(self.page.page(record("getapplist.html", body=body)))
        self.assertEqual((got["totalCount"], [a["identifier"] for a in got["items"]]), (2, ["a", "c"]))

    def test_list_pages_count_from_one(self):
        # (startNum, pageSize) -> the identifiers answered; 0 reads as 1.
        for start, size, ids in ((1, 256, ["a", "b", "c"]), (0, 12, ["a", "b", "c"]), (2, 1, ["b"]),
                                 (3, 12, ["c"]), (4, 12, []), (1, 2, ["a", "b"])):
            with self.subTest(start=start, size=size):
                body = (BODY % ("", "", start, size)).encode("gbk")
                got = reply_json(self.page.page(record("getapplist.html", body=body)))
                self.assertEqual((got["totalCount"], [a["identifier"] for a in got["items"]]), (3, ids))

    def test_package_name_query_answers_those_apps_compact(self):
        body = BODY.replace("<array></array>", "<array><string>c</string><string>zz</string></array>")
        reply = self.page.page(record("getapplist.html", body=(body % ("", "", 0, 12)).encode("gbk")))
        text = bytes.fromhex(reply["body_hex"]).decode("gbk")
        self.assertTrue(text.startswith('{"isJsonNormal":"true","totalCount":1,"items":[{"identifier":"c"'), text)

    def test_other_session_refused_and_status_knob(self):
        self.assertEqual(self.page.page(record("getapptype.html", uid="x"))["status"], 403)
        self.page.command({"status": {"getapptype.html": 404}})
        self.assertEqual(self.page.page(record("getapptype.html"))["status"], 404)

    def test_downloads_by_name_and_counted(self):
        self.assertEqual(bytes.fromhex(self.page.page(record("download", "path=i.png"))["body_hex"])[:4],
                         b"\x89PNG")
        cut = self.page.page(record("download", "path=cut-i.png"))
        self.assertGreater(cut["content_length"], len(bytes.fromhex(cut["body_hex"])))
        self.assertEqual(self.page.page(record("download", "path=x.dat"))["status"], 404)
        self.assertEqual(self.page.command({})["downloads"], {"i.png": 1, "cut-i.png": 1, "x.dat": 1})

    def test_self_check_only_when_scripted(self):
        self.assertEqual(self.page.page(record("orvantaselfupdatecheck.html", body=b"<xml/>"))["status"], 404)
        self.page.command({"self": '{"canUpdate":1}'})
        self.assertEqual(reply_json(self.page.page(record("orvantaselfupdatecheck.html"))), {"canUpdate": 1})


if __name__ == "__main__":
    unittest.main()
