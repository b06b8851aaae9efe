"""The keep-alive answers of the login page: a request with ids and no
UserName takes the scripted keep-alive route (an empty 200 when none is
queued); a login request still reaches the login page."""

import threading
import unittest

from orvgw import pages, pages_login, pages_wblb


def record(query):
    return {"target_hex": (b"/mavlenlogin.html?" + query).hex(), "query": query.decode("latin-1")}


class KeepAlivePageTest(unittest.TestCase):
    def setUp(self):
        self.pages = pages.Pages(threading.Event())
        pages_login.register(self.pages)
        pages_wblb.register(self.pages)
        _, self.page = self.pages._take("GET", "/mavlenlogin.html")

    def test_keepalive_rounds_take_their_route_in_order(self):
        self.pages.set_route("GET", pages_wblb.KEEPALIVE_ROUTE,
                             [{"body": "<kickedoff>1</kickedoff>"}, {"status": 500}])
        self.assertEqual(self.page(record(b"&UserID=u7&SessionID=s9&"))["body"], "<kickedoff>1</kickedoff>")
        self.assertEqual(self.page(record(b"SessionID=s9&"))["status"], 500)
        self.assertEqual(self.page(record(b"UserID=u7&")), {"status": 200, "body": ""})

    def test_a_login_goes_on_to_the_login_page(self):
        self.pages.set_route("GET", pages_wblb.KEEPALIVE_ROUTE, [{"body": "<kickedoff>1</kickedoff>"}])
        reply = self.page(record(b"UserName=nobody&Password=x&UserID=u7&SessionID=s9&"))
        self.assertEqual(reply["body"], "<errorcode>-5</errorcode>")
        self.assertEqual(reply["encoding"], "gbk")
        self.assertEqual(self.page(record(b"")), pages_login.answer({"errorcode": "-5"}))
        self.assertEqual([r["queued"] for r in self.pages.routes()], [1], "the keep-alive reply is left")


if __name__ == "__main__":
    unittest.main()
