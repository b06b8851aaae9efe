"""The geo-fencing pages, called as the page router calls them."""

import base64
import hashlib
import json
import plistlib
import unittest

from orvgw import pages_geo


def post(body, path="/geopolicy.html"):
    return {"method": "POST", "path": path, "query": "", "body_hex": body.encode().hex()}


def ask(sha1=""):
    return json.dumps({"deviceId": "d", "UserID": "u", "SessionID": "s", "sha1": sha1})


class GeoPage(unittest.TestCase):
    def setUp(self):
        self.page = pages_geo.GeoPages()

    def test_document_then_unchanged_for_its_digest_only(self):
        self.page.command({"policy": {"response": True, "cycle": 5, "GeoListHandle": 3,
                                      "fences": [[116.4, 39.9, 2.5], {"longitude": "1", "latitude": "2"}]}})
        served = self.page.geopolicy(post(ask()))["body"]
        doc = plistlib.loads(served.encode())
        self.assertEqual(doc["count"], 2)
        self.assertIs(doc["response"], True)
        self.assertEqual(doc["geoList"][0], {"longitude": "116.4", "latitude": "39.9", "radius": "2.5"})
        self.assertNotIn("radius", doc["geoList"][1])
        sha1 = base64.b64encode(hashlib.sha1(served.encode()).digest()).decode()
        self.assertEqual(self.page.geopolicy(post(ask(sha1)))["body"], pages_geo.UNCHANGED)
        self.assertEqual(self.page.geopolicy(post(ask("x" + sha1)))["body"], served)
        self.assertEqual([r["matched"] for r in self.page.command({})["requests"]], [False, True, False])

    def test_body_checked_and_scripted_status(self):
        bad = json.dumps({"UserID": "u", "deviceId": "d", "SessionID": "s", "sha1": ""})
        self.assertEqual(self.page.geopolicy(post(bad))["status"], 400)
        self.assertEqual(self.page.geopolicy(post("{"))["status"], 400)
        self.page.command({"geo_status": 503, "policy": {}})
        self.assertEqual(self.page.geopolicy(post(ask()))["status"], 503)

    def test_generated_fences_version_and_location(self):
        self.page.command({"policy": {"generate": 3, "count": 5}, "version": "2.6.302.0"})
        doc = plistlib.loads(self.page.geopolicy(post(ask()))["body"].encode())
        self.assertEqual(doc["count"], 5)
        self.assertEqual([float(f["latitude"]) for f in doc["geoList"]], [30.0, 30.0005, 30.001])
        self.assertEqual(self.page.mdm_version({})["body"], "2.6.302.0")
        self.page.location(post('{"DeviceID":"d","longitude":"1.5","time":7}', "/location.html"))
        self.assertEqual(self.page.command({})["locations"][0]["keys"], ["DeviceID", "longitude", "time"])


if __name__ == "__main__":
    unittest.main()
