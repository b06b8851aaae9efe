"""Self-defined information and the advertisement package.

GET /getselfdefinedinfo.html answers, for generation "new" (the default),
GBK JSON {"isShow", "md5", "advertiseDatas": [{"fileName"}...], "secplattitle",
"aboutcontent", "aboutcontact"} (the workspace title and about texts) with the package's MD5 (hex) and the names of its entries; for
generation "old" a plain GBK text.
GET /mdm_downloadselfdefinepic.html serves the package, a zip made with
zipfile:
  "flat"       three pictures
  "dotdot"     a picture, then "../x.png"
  "absolute"   a picture, then an entry named by an absolute path
  "backslash"  a picture, then "..\\x.png"
  "folder"     a picture, then "sub/b.png"
  "bomb"       a picture, then "big.png": 256 MiB of zeros in a few hundred KB
  "crowd"      1025 small pictures
  "heavy"      five pictures of 30 MiB of zeros each
  "posters"    two real PNG pictures (64 x 36, one colour each), listed
               with a link and how it opens ("url", "openType")
(the last three made once, streamed into the zip; their entries are listed
by name only, their bytes are not in the command's answer).
Command "adv" sets the knobs: "generation", "package", "is_show" (text,
"0" by default), "md5" (a text in place of the package's digest), "status"
(another status for the package, with a short error text), "cut" (only that
many bytes of the announced package, then the connection ends). Its answer
holds the information's bytes ("info_hex"), the package's ("package_hex"),
its "md5" and its entries ({name: hex}). A page clear with routes resets the
knobs; scripted replies of the exact path come first.
"""

import hashlib
import io
import struct
import threading
import zipfile
import zlib

INFO_PAGE = "/getselfdefinedinfo.html"
PACKAGE_PAGE = "/mdm_downloadselfdefinepic.html"
ABSOLUTE_NAME = "/tmp/orvgw-adv-absolute.png"


def _picture(name, size):
    # A PNG signature, then bytes that differ per name and compress a little.
    seed = hashlib.sha256(name.encode()).digest()
    body = bytearray()
    while len(body) < size:
        seed = hashlib.sha256(seed).digest()
        body += seed[:16] * 3
    return b"\x89PNG\r\n\x1a\n" + bytes(body[:size])


def _png(width, height, rgb):
    """A real PNG of one colour: 8-bit RGB, no filter, one IDAT chunk."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


_FLAT = [("a.png", _picture("a.png", 3000)), ("b.png", _picture("b.png", 70000)), ("c.png", _picture("c.png", 10))]
class Zeros:
    """An entry of `size` zero bytes, written to the zip piece by piece."""

    def __init__(self, size):
        self.size = size


PACKAGES = {
    "flat": _FLAT,
    "dotdot": [_FLAT[0], ("../x.png", _picture("x", 100))],
    "absolute": [_FLAT[0], (ABSOLUTE_NAME, _picture("x", 100))],
    "backslash": [_FLAT[0], ("..\\x.png", _picture("x", 100))],
    "folder": [_FLAT[0], ("sub/b.png", _picture("x", 100))],
    "bomb": [_FLAT[0], ("big.png", Zeros(256 << 20))],
    "crowd": [("p%04d.png" % i, b"\x89PNG%d" % i) for i in range(1025)],
    "heavy": [("h%d.png" % i, Zeros(30 << 20)) for i in range(5)],
    "posters": [("s1.png", _png(64, 36, (200, 60, 40))), ("s2.png", _png(64, 36, (40, 160, 90)))],
}
# Links listed beside a package's pictures: name -> (url, openType).
LINKS = {
    "posters": {"s1.png": ("https://intranet.example/news", 1), "s2.png": ("https://www.example.com/", 0)},
}
_MADE = {}
_MADE_LOCK = threading.Lock()


def make_zip(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            # ZipInfo keeps the name as given (no clean-up of "..", "/").
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            if isinstance(data, Zeros):
                block = bytes(1 << 20)
                with z.open(info, "w", force_zip64=data.size >= (1 << 31)) as w:
                    for at in range(0, data.size, len(block)):
                        w.write(block[:data.size - at])
            else:
                z.writestr(info, data)
    return out.getvalue()


def package_zip(name):
    """The zip of a named package, made once."""
    with _MADE_LOCK:
        if name not in _MADE:
            _MADE[name] = make_zip(PACKAGES[name])
        return _MADE[name]


_DEFAULTS = {"generation": "new", "package": "flat", "is_show": "0", "md5": None, "status": 200, "cut": None}


def _link(link):
    return "" if link is None else ',"url":"%s","openType":%d' % link


class AdvertisePages:
    def __init__(self):
        self._lock = threading.Lock()
        self._knobs = dict(_DEFAULTS)

    def reset(self):
        with self._lock:
            self._knobs = dict(_DEFAULTS)

    def _package(self, knobs):
        return PACKAGES[knobs["package"]], package_zip(knobs["package"])

    def _info(self, knobs):
        if knobs["generation"] == "old":
            return "\u5de5\u4f5c\u53f0 old gateway title".encode("gbk")
        entries, data = self._package(knobs)
        md5 = knobs["md5"] if knobs["md5"] is not None else hashlib.md5(data).hexdigest()
        # Written by hand: a fixed member order, CJK characters as they are.
        # The first few names: the answer must stay a short text.
        links = LINKS.get(knobs["package"], {})
        names = ",".join('{"fileName":"%s"%s}' % (n.replace("\\", "\\\\"), _link(links.get(n)))
                         for n, _ in entries[:8])
        text = ('{"isShow":"%s","md5":"%s","advertiseDatas":[%s],'
                '"secplattitle":"\u79fb\u52a8\u529e\u516c","aboutcontent":"\u6b22\u8fce \\"home\\"",'
                '"aboutcontact":"+1 555 0100"}'
                % (knobs["is_show"], md5, names))
        return text.encode("gbk")

    def command(self, req):
        with self._lock:
            for key in _DEFAULTS:
                if key in req:
                    self._knobs[key] = req[key]
            if self._knobs["package"] not in PACKAGES:
                raise ValueError("package is one of %s" % sorted(PACKAGES))
            if self._knobs["generation"] not in ("new", "old"):
                raise ValueError("generation is new or old")
            knobs = dict(self._knobs)
        entries, data = self._package(knobs)
        return {"ok": True, "info_hex": self._info(knobs).hex(), "package_hex": data.hex(),
                "md5": hashlib.md5(data).hexdigest(),
                "entries": {n: d.hex() for n, d in entries if not isinstance(d, Zeros)}}

    def info_page(self, record):
        with self._lock:
            knobs = dict(self._knobs)
        return {"body_hex": self._info(knobs).hex()}

    def package_page(self, record):
        with self._lock:
            knobs = dict(self._knobs)
        status = int(knobs["status"])
        if status != 200:
            return {"status": status, "body": "no package"}
        _, data = self._package(knobs)
        if knobs["cut"] is not None:
            return {"body_hex": data[:int(knobs["cut"])].hex(), "content_length": len(data)}
        return {"body_hex": data.hex()}


def register(pages):
    p = AdvertisePages()
    pages.adv = p
    pages.handle("GET", INFO_PAGE, p.info_page)
    pages.handle("GET", PACKAGE_PAGE, p.package_page)
    pages.on_route_clear(p.reset)
    return p
