"""The login page's raw tail: the text after the items, unwrapped, for a
policy document that follows "virtual_gateway_ip"."""

import threading
import unittest

from orvgw import pages, pages_login
from test_pages_login import query, record


class LoginTailTest(unittest.TestCase):
    def test_tail_follows_the_items_unwrapped(self):
        book = pages.Pages(threading.Event())
        tail = '<?xml version="1.0" encoding="UTF-8" ?><policy><offlineLogin>1</offlineLogin></policy>'
        book.set_user("amy", "", "pw", {"virtual_gateway_ip": "1.2.3.4", "_tail": tail})
        body = pages_login.LoginPages(book).login(record(query("amy")))["body"]
        self.assertTrue(body.endswith("<virtual_gateway_ip>1.2.3.4</virtual_gateway_ip>" + tail), body)
        self.assertNotIn("_tail", body)


if __name__ == "__main__":
    unittest.main()
