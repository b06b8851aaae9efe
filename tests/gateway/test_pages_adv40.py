"""Self-checks of the self-defined information and package pages (pages_adv40.py)."""

import hashlib
import io
import json
import unittest
import zipfile

from orvgw import pages_adv40


def _zip_names(data):
    return zipfile.ZipFile(io.BytesIO(data)).namelist()


class AdvertisePages(unittest.TestCase):
    def test_answer_lists_the_package_and_carries_its_digest(self):
        p = pages_adv40.AdvertisePages()
        served = p.command({})
        info = json.loads(bytes.fromhex(p.info_page({})["body_hex"]).decode("gbk"))
        package = bytes.fromhex(p.package_page({})["body_hex"])
        self.assertEqual(info["md5"], hashlib.md5(package).hexdigest())
        self.assertEqual(served["md5"], info["md5"])
        self.assertEqual([d["fileName"] for d in info["advertiseDatas"]], _zip_names(package))
        self.assertEqual(info["isShow"], "0")
        self.assertEqual(bytes.fromhex(served["info_hex"]), bytes.fromhex(p.info_page({})["body_hex"]))
        p.command({"generation": "old"})
        with self.assertRaises(ValueError):
            json.loads(bytes.fromhex(p.info_page({})["body_hex"]).decode("gbk"))

    def test_hostile_names_are_kept_as_given(self):
        p = pages_adv40.AdvertisePages()
        for name, entry in (("dotdot", "../x.png"), ("absolute", pages_adv40.ABSOLUTE_NAME),
                            ("backslash", "..\\x.png"), ("folder", "sub/b.png")):
            p.command({"package": name})
            self.assertEqual(_zip_names(bytes.fromhex(p.package_page({})["body_hex"])), ["a.png", entry], name)
        with self.assertRaises(ValueError):
            p.command({"package": "nope"})

    def test_status_and_cut_knobs_and_reset(self):
        p = pages_adv40.AdvertisePages()
        whole = bytes.fromhex(p.package_page({})["body_hex"])
        p.command({"cut": 100})
        cut = p.package_page({})
        self.assertEqual(bytes.fromhex(cut["body_hex"]), whole[:100])
        self.assertEqual(cut["content_length"], len(whole))
        p.command({"status": 404})
        self.assertEqual(p.package_page({})["status"], 404)
        p.reset()
        self.assertEqual(bytes.fromhex(p.package_page({})["body_hex"]), whole)


if __name__ == "__main__":
    unittest.main()
