"""The enrolment pages, called as the page router calls them."""

import unittest

from orvgw import pages_enrol


def get(path, query="", body=b""):
    return {"method": "GET", "path": path, "query": query, "body_hex": body.hex()}


class EnrolPage(unittest.TestCase):
    def setUp(self):
        self.page = pages_enrol.EnrolPages()

    def test_bind_items_in_their_order_as_gbk(self):
        self.page.command({"bind": {"requestcheckresult": "6", "binduser": "张三", "factortype": None}})
        reply = self.page.bind_page(get("/orvantacheckassetbind.html", "UserID=u&language=1"))
        self.assertEqual(reply["encoding"], "gbk")
        self.assertEqual(reply["body"], "<requestcheckresult>6</requestcheckresult><binduser>张三</binduser>")
        self.assertEqual(self.page.command({})["requests"][0]["fields"], {"UserID": "u", "language": "1"})

    def test_register_fields_decoded_from_gbk_and_body_kept(self):
        name = "%A3%A4%D5%C5"  # full-width yen sign and a Chinese character in GBK
        self.page.command({"register": {"requestregisterresult": "12"}, "register_status": 200})
        record = get("/orvantaregisterasset.html", "AssetUserName=%s&certType=&a=b+c" % name, b"userName=x&nxsp")
        record["method"] = "POST"
        self.assertEqual(self.page.register_page(record)["body"],
                         "<requestregisterresult>12</requestregisterresult>")
        kept = self.page.command({"clear": True})["requests"][0]
        self.assertEqual(kept["fields"], {"AssetUserName": "\uffe5张", "certType": "", "a": "b+c"})
        self.assertEqual((kept["method"], kept["body"]), ("POST", "userName=x&nxsp"))
        self.assertEqual(self.page.command({})["requests"], [])
        # A gate holds the answer; none by default, and none again once unset.
        self.assertNotIn("gate", self.page.register_page(get("/orvantaregisterasset.html")))
        self.page.command({"register_gate": "g1"})
        self.assertEqual(self.page.register_page(get("/orvantaregisterasset.html"))["gate"], "g1")
        self.page.command({"register_gate": None})
        self.assertNotIn("gate", self.page.register_page(get("/orvantaregisterasset.html")))

    def test_count_list_statuses_then_the_list_and_unread_result(self):
        self.page.command({"count_list": "<list/>", "count_list_statuses": [503]})
        self.assertEqual(self.page.unread_list(get("/mdm_getUnreadCountList.html"))["status"], 503)
        self.assertEqual(self.page.unread_list(get("/mdm_getUnreadCountList.html"))["body"], "<list/>")
        self.page.command({"unread_result": "0"})
        self.assertEqual(self.page.update_unread(get("/x"))["body"], "<result>0</result>")

    def test_privacy_item_left_out_when_null_and_state_reset(self):
        self.page.command({"privacy": None, "logout_is_exist": "1", "organisations_status": 500})
        self.assertEqual(self.page.privacy_page(get("/orvantaprivacystatement.html"))["body"], "")
        self.assertEqual(self.page.asset_state(get("/orvantaassetstate.html"))["body"],
                         "<logout_is_exist>1</logout_is_exist>")
        self.assertEqual(self.page.organisation_list(get("/o"))["status"], 500)
        self.page.reset()
        self.assertEqual(self.page.organisation_list(get("/o"))["status"], 200)
        self.assertEqual(len(self.page.command({})["requests"]), 1)


if __name__ == "__main__":
    unittest.main()
