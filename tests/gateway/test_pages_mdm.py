"""The MDM pages, called as the page router calls them: scripted ioscmd
values, the command queue, the result post read with plistlib."""

import plistlib
import unittest

from orvgw import pages_mdm, pages_sdkreq


def record(query, body=b"", path="/ioscmd.html"):
    return {"method": "GET", "path": path, "query": query, "body_hex": body.hex()}


class MdmPage(unittest.TestCase):
    def setUp(self):
        self.page = pages_mdm.MdmPages(pages_sdkreq.SdkRequestPages())

    def test_scripted_values_and_the_sdk_pages_underneath(self):
        self.page.command({"ioscmd": {"GetApp": {"status": 500}, "ReqApp": {"kickedoff": "1", "body": "x"}}})
        self.assertEqual(self.page.ioscmd(record("ioscmd=GetApp&"))["status"], 500)
        self.assertEqual(self.page.ioscmd(record("ioscmd=ReqApp&"))["body"], "<kickedoff>1</kickedoff>x")
        self.assertEqual(self.page.ioscmd(record("ioscmd=installapp&"))["body"], "ok")
        policy = self.page.ioscmd(record("ioscmd=ReqIOSAccessPolicy&sha1=&"))
        self.assertIn("Cmd", plistlib.loads(bytes.fromhex(policy["body_hex"])))

    def test_install_answer_scripted_as_a_property_list(self):
        self.page.command({"ioscmd": {"installapp": {"plist": {"Status": "failed", "RejectionReason": "NotSupported"}}}})
        body = self.page.ioscmd(record("ioscmd=installapp&"))["body"]
        self.assertEqual(plistlib.loads(body.encode("utf-8"))["RejectionReason"], "NotSupported")
        self.assertEqual(self.page.ioscmd(record("ioscmd=uninstallapp&"))["body"], "ok")

    def test_commands_queue_then_nothing(self):
        self.page.command({"commands": [{"CommandUUID": "c1", "RequestType": "DeviceLock"}]})
        first = plistlib.loads(bytes.fromhex(self.page.ioscmd(record("ioscmd=GetOrvantaCmd&"))["body_hex"]))
        self.assertEqual(first["CommandUUID"], "c1")
        after = plistlib.loads(bytes.fromhex(self.page.ioscmd(record("ioscmd=GetOrvantaCmd&"))["body_hex"]))
        self.assertEqual(after["RequestType"], "Nothing")

    def test_results_read_with_plistlib_and_tokens_as_sent(self):
        good = plistlib.dumps({"CommandUUID": "a&b", "Status": "Acknowledged"})
        self.page.result(record("cmdresult=GetOrvantaCmd&", good, "/mdm.html"))
        self.page.result(record("cmdresult=GetOrvantaCmd&", b"<plist><dict><key>x", "/mdm.html"))
        self.page.ioscmd(record("UserID=u&Token=ab+/cd==&ioscmd=OrvantaDeviceToken&"))
        state = self.page.command({})
        self.assertEqual(state["results"][0]["plist"]["CommandUUID"], "a&b")
        self.assertIn("error", state["results"][1])
        self.assertEqual(state["tokens"], ["ab+/cd=="])
        self.page.reset()
        self.assertEqual(self.page.command({})["results"], [])


if __name__ == "__main__":
    unittest.main()


class MdmDevicePages(unittest.TestCase):
    def setUp(self):
        self.sdk = pages_sdkreq.SdkRequestPages()
        self.page = pages_mdm.MdmPages(self.sdk)

    def test_data_values_keep_their_order_and_post_replies_come_first(self):
        self.page.command({"commands": [{"Command": {"Data": {"$data": "T3J2YW50YURhdGE="}},
                                         "CommandUUID": "w", "RequestType": "WipeDeviceDatas"}],
                           "post_replies": ["1ok"]})
        body = bytes.fromhex(self.page.ioscmd(record("ioscmd=GetOrvantaCmd&"))["body_hex"])
        self.assertLess(body.index(b"<key>Command</key>"), body.index(b"<key>CommandUUID</key>"))
        self.assertEqual(plistlib.loads(body)["Command"]["Data"], b"OrvantaData")
        ack = plistlib.dumps({"CommandUUID": "w", "Status": "Acknowledged"})
        self.assertEqual(self.page.result(record("", ack, "/mdm.html"))["body"], "1ok")
        self.assertIn("body_hex", self.page.result(record("", ack, "/mdm.html")))

    def test_telephone_removal_and_policy_document(self):
        self.assertEqual(self.page.telephone_page({})["body"],
                         '{"telephoneNumber":"13800000000","ICCID":"89860000000000000001"}')
        self.page.command({"telephone": {"status": 500}, "removecert": "<requestresult>0</requestresult>",
                           "mdm_policy": "<plist>p</plist>"})
        self.assertEqual(self.page.telephone_page({})["status"], 500)
        self.assertEqual(self.page.removecert_page({"headers": [["UUID", "u"]]})["body"],
                         "<requestresult>0</requestresult>")
        self.assertEqual(self.page.command({})["removals"], [[["UUID", "u"]]])
        served = self.sdk.ioscmd(record("ioscmd=ReqIOSAccessPolicy&sha1=&"))
        self.assertEqual(bytes.fromhex(served["body_hex"]), b"<plist>p</plist>")
        self.page.reset()
        served = self.sdk.ioscmd(record("ioscmd=ReqIOSAccessPolicy&sha1=&"))
        self.assertIn("Cmd", plistlib.loads(bytes.fromhex(served["body_hex"])))


class InstalledSequenceAndViolatedUploads(unittest.TestCase):
    def setUp(self):
        self.page = pages_mdm.MdmPages(pages_sdkreq.SdkRequestPages())

    def test_the_list_is_served_in_order_and_the_last_one_repeats(self):
        self.page.command({"installed_sequence": ['{"isJsonNormal":"false"}', '{"isJsonNormal":"true"}']})
        bodies = [self.page.installed(record("deviceId=d", path="/mdm/u/s/Mdm/getAllInstalledAppList.html"))["body"]
                  for _ in range(3)]
        self.assertEqual(bodies, ['{"isJsonNormal":"false"}'] + ['{"isJsonNormal":"true"}'] * 2)

    def test_ioscmd_requests_are_counted_per_value(self):
        for value in ("ReqApp", "ReqManagedApp", "ReqApp"):
            self.page.ioscmd(record("ioscmd=%s&" % value))
        hits = self.page.command({"clear_hits": True})["ioscmd_hits"]
        self.assertEqual({k: len(v) for k, v in hits.items()}, {"ReqApp": 2, "ReqManagedApp": 1})
        self.assertEqual(self.page.command({})["ioscmd_hits"], {})

    def test_an_upload_is_read_leniently_with_entities_undone(self):
        body = ("<xml><dict><key>packageName</key><string>a&amp;b</string></dict>"
                "<dict> <key> packageName </key>\n<string>plain</string></dict>"
                "<dict><key>other</key><string>skipped</string></dict></xml>").encode("gbk")
        self.page.command({"violated_status": 500})
        answer = self.page.violated_page(record("deviceId=d", body, "/mdm/u/s/Mdm/setViolatedApplicationList.html"))
        self.assertEqual(answer["status"], 500)
        self.page.violated_page(record("deviceId=d", b"<xml></xml>", "/mdm/u/s/Mdm/setViolatedApplicationList.html"))
        uploads = self.page.command({})["violated"]
        self.assertEqual([u["identifiers"] for u in uploads], [["a&b", "plain"], []])
