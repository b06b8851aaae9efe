"""Self-checks of the navigation icon pages (pages_nav38.py)."""

import struct
import unittest
import zlib

from orvgw import pages_nav38


class IconBytes(unittest.TestCase):
    def test_png_chunks_carry_valid_crcs_and_a_1x1_image(self):
        data = pages_nav38.icon_bytes("a.png")
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        at, kinds = 8, []
        while at < len(data):
            length, = struct.unpack(">I", data[at:at + 4])
            kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
            crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
            self.assertEqual(crc, zlib.crc32(kind + body), kind)
            kinds.append(kind)
            at += 12 + length
        self.assertEqual(kinds, [b"IHDR", b"IDAT", b"IEND"])
        self.assertEqual(struct.unpack(">II", data[16:24]), (1, 1))

    def test_bmp_sizes_agree_and_gif_versions_follow_the_name(self):
        bmp = pages_nav38.icon_bytes("b.bmp")
        self.assertEqual(bmp[:2], b"BM")
        self.assertEqual(struct.unpack("<I", bmp[2:6])[0], len(bmp))
        self.assertEqual(struct.unpack("<I", bmp[10:14])[0], 54)
        self.assertEqual(pages_nav38.icon_bytes("g.gif")[:6], b"GIF89a")
        self.assertEqual(pages_nav38.icon_bytes("gif87.png")[:6], b"GIF87a")
        self.assertEqual(pages_nav38.icon_bytes("j.jpg")[:2], b"\xff\xd8")
        self.assertIsNone(pages_nav38.icon_bytes("x.txt"))


class IconPage(unittest.TestCase):
    def test_flaky_names_fail_once_and_errors_hold_errorcode(self):
        page = pages_nav38.IconPages()
        ask = lambda name: page.page({"path": "/logo/vt/icon/" + name})
        self.assertEqual(ask("flaky-a.png")["status"], 500)
        self.assertEqual(bytes.fromhex(ask("flaky-a.png")["body_hex"]), pages_nav38.icon_bytes("a.png"))
        self.assertIn("<errorcode>", ask("error.png")["body"])
        self.assertEqual(ask("none.txt")["status"], 404)
        page.forget()
        self.assertEqual(ask("flaky-a.png")["status"], 500)


if __name__ == "__main__":
    unittest.main()
