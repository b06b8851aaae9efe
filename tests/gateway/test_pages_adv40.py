"""Self-checks of the self-defined information and package pages (pages_adv40.py)."""

import hashlib
import io
import json
import struct
import unittest
import zipfile
import zlib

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

    def test_posters_are_whole_pictures_listed_with_their_links(self):
        p = pages_adv40.AdvertisePages()
        p.command({"package": "posters"})
        info = json.loads(bytes.fromhex(p.info_page({})["body_hex"]).decode("gbk"))
        self.assertEqual(info["advertiseDatas"],
                         [{"fileName": "s1.png", "url": "https://intranet.example/news", "openType": 1},
                          {"fileName": "s2.png", "url": "https://www.example.com/", "openType": 0}])
        z = zipfile.ZipFile(io.BytesIO(bytes.fromhex(p.package_page({})["body_hex"])))
        for name in ("s1.png", "s2.png"):
            data = z.read(name)
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">II", data[16:24])
            self.assertEqual((width, height), (64, 36))
            length = struct.unpack(">I", data[33:37])[0]
            self.assertEqual(data[37:41], b"IDAT")
            rows = zlib.decompress(data[41:41 + length])
            self.assertEqual(len(rows), 36 * (1 + 64 * 3), name)

    def test_hostile_names_are_kept_as_given(self):
        p = pages_adv40.AdvertisePages()
        for name, entry in (("dotdot", "../x.png"), ("absolute", pages_adv40.ABSOLUTE_NAME),
                            ("backslash", "..\\x.png"), ("folder", "sub/b.png")):
            p.command({"package": name})
            self.assertEqual(_zip_names(bytes.fromhex(p.package_page({})["body_hex"])), ["a.png", entry], name)
        with self.assertRaises(ValueError):
            p.command({"package": "nope"})

    def test_bombs_are_small_packages_of_large_contents(self):
        p = pages_adv40.AdvertisePages()
        for name, entries, largest, total in (("bomb", 2, 256 << 20, (256 << 20) + 3008),
                                              ("crowd", 1025, 8, None), ("heavy", 5, 30 << 20, 150 << 20)):
            served = p.command({"package": name})
            package = bytes.fromhex(p.package_page({})["body_hex"])
            self.assertLess(len(package), 1 << 20, name)
            infos = zipfile.ZipFile(io.BytesIO(package)).infolist()
            self.assertEqual(len(infos), entries, name)
            self.assertEqual(max(i.file_size for i in infos), largest, name)
            if total is not None:
                self.assertEqual(sum(i.file_size for i in infos), total, name)
            # Zero-filled entries are not in the answer.
            self.assertLess(len(json.dumps(served)), 4 << 20, name)
            info = json.loads(bytes.fromhex(p.info_page({})["body_hex"]).decode("gbk"))
            self.assertLessEqual(len(info["advertiseDatas"]), 8, name)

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
