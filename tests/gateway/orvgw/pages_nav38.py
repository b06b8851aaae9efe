"""Navigation app icon pages.

GET /logo/<virtual gateway>/icon/<name> answers by the icon name:
  *.png  a 1x1 PNG           *.bmp  a 1x1 BMP (24 bits)
  *.gif  a 1x1 GIF89a        gif87*  a 1x1 GIF87a (any extension)
  *.jpg  a JFIF stream (SOI, APP0, EOI; no image data)
  error*  an XML error text holding <errorcode>
anything else 404. A name beginning "flaky-" answers 500 to its first
request and as above afterwards (counted again after a page clear with
routes). Scripted replies of the exact path come first.
"""

import re
import struct
import threading
import zlib

_ICON_PAGE = re.compile(r"^/logo/[^/]+/icon/([^/]+)$")


def _png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\x00\xff\x00\x00\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def _bmp():
    pixels = b"\x00\x00\xff\x00"  # one red pixel, row padded to 4 bytes
    header = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def _gif(version):
    return (b"GIF" + version + b"\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
            b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b")


JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"
ERROR = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><errorcode>404</errorcode></result>"
IMAGES = {".png": _png(), ".bmp": _bmp(), ".gif": _gif(b"89a"), ".jpg": JPEG}


def icon_bytes(name):
    """The bytes served for an icon name (after any "flaky-" prefix), or None."""
    if name.startswith("gif87"):
        return _gif(b"87a")
    for ext, data in IMAGES.items():
        if name.endswith(ext):
            return data
    return None


class IconPages:
    def __init__(self):
        self._lock = threading.Lock()
        self._seen = set()

    def forget(self):
        with self._lock:
            self._seen.clear()

    def page(self, record):
        name = _ICON_PAGE.match(record["path"]).group(1)
        with self._lock:
            first = name not in self._seen
            self._seen.add(name)
        if name.startswith("flaky-"):
            if first:
                return {"status": 500, "body": "busy"}
            name = name[len("flaky-"):]
        if name.startswith("error"):
            return {"body": ERROR}
        data = icon_bytes(name)
        return {"status": 404, "body": "no icon"} if data is None else {"body_hex": data.hex()}


def register(pages):
    p = IconPages()
    pages.handle_pattern("GET", _ICON_PAGE.pattern, p.page)
    pages.on_route_clear(p.forget)
    return p
