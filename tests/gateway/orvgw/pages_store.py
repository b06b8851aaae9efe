"""The app-store pages under "/mdm/<uid>/<sid>/Mdm/" (command "store").

POST getapplist.html   the GBK <xml> body is read with a lenient scan (it is
                       no plist: a <dict> without a key before it); entities
                       are decoded. The catalogue's apps whose appName holds
                       the filter and whose appType equals the type (empty:
                       all) are answered from startNum (counted from 1, as
                       the engine asks from 1 for the whole list; 0 or none
                       reads as 1), pageSize at most, as JSON in GBK:
                       {"isJsonNormal","totalCount","items"}.
                       A body naming package names (the must-install query)
                       gets the catalogue's apps of those identifiers, all
                       of them, as compact JSON in that member order (the
                       form the client's text reader scans).
GET  getapptype.html   the types: {"isJsonNormal","totalCount","items":
                       [{"appTypeName","appliTypeName"}]} in GBK.
GET  download?path=N   picture bytes by the name's extension (as the
                       navigation icons: .png .bmp .gif .jpg), a text for
                       .txt; a name beginning "cut-" announces more than it
                       sends and closes mid-body; "slow-" waits 300 ms first.
                       Counted per name.
GET  detail?path=P     the scripted detail of P, else a default one naming
                       the images "a.png" and "b.jpg".
POST orvantaselfupdatecheck.html  the scripted reply ("self"); 404 while
                       none is scripted.

Command "store": "uid"/"sid" (the ids a request must carry, else 403),
"catalogue" (app objects), "types" (names), "details" {path: text},
"self" (text), "status" {page: status}; "clear" forgets what was recorded.
The answer holds "bodies" (the scanned list bodies), "downloads" {name:
count} and "posts" (raw self-check bodies as text). Scripted replies of the
exact path come first, as for every page. Everything resets with the routes.
"""

import html
import json
import re
import threading
import urllib.parse

from .pages_nav38 import icon_bytes

_PAGE = re.compile(r"^/mdm/([^/]*)/([^/]*)/Mdm/([A-Za-z]+(?:\.html)?)$")
_PAIR = re.compile(r"<key>([^<]*)</key>\s*<(string|integer)>(.*?)</\2>", re.S)


def scan_body(body):
    """The <key>/<value> pairs of a list body, entities decoded."""
    text = body.decode("gbk")
    out = {}
    for key, kind, value in _PAIR.findall(text):
        value = html.unescape(value)
        out[key] = int(value) if kind == "integer" else value
    out["packageName"] = re.findall(r"<string>([^<]*)</string>",
                                    text.split("<array>", 1)[1].split("</array>", 1)[0]) if "<array>" in text else []
    return out


class StorePages:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self.uid = self.sid = None
            self.catalogue = []
            self.types = []
            self.details = {}
            self.self_reply = None  # unscripted: 404, as before this page
            self.status = {}
            self.bodies = []
            self.downloads = {}
            self.posts = []

    def command(self, req):
        with self._lock:
            if "uid" in req:
                self.uid, self.sid = str(req["uid"]), str(req["sid"])
            if "catalogue" in req:
                self.catalogue = [dict(a) for a in req["catalogue"]]
            if "types" in req:
                self.types = [str(t) for t in req["types"]]
            if "details" in req:
                self.details.update({str(k): str(v) for k, v in req["details"].items()})
            if "self" in req:
                self.self_reply = str(req["self"])
            if "status" in req:
                self.status.update({str(k): int(v) for k, v in req["status"].items()})
            out = {"ok": True, "bodies": list(self.bodies), "downloads": dict(self.downloads),
                   "posts": list(self.posts)}
            if req.get("clear"):
                self.bodies.clear()
                self.downloads.clear()
                self.posts.clear()
            return out

    def page(self, record):
        uid, sid, name = _PAGE.match(record["path"]).groups()
        with self._lock:
            if self.uid is not None and (uid, sid) != (self.uid, self.sid):
                return {"status": 403, "body": "not this session"}
            status = self.status.get(name)
        if status is not None and status != 200:
            return {"status": status, "body": "refused"}
        return getattr(self, "_" + name.replace(".html", ""))(record)

    def _getapplist(self, record):
        asked = scan_body(bytes.fromhex(record["body_hex"]))
        with self._lock:
            self.bodies.append(asked)
            apps = [a for a in self.catalogue
                    if asked.get("appName", "") in str(a.get("appName", ""))
                    and asked.get("appType", "") in ("", a.get("appType"))]
        if asked["packageName"]:
            with self._lock:
                named = [a for a in self.catalogue if a.get("identifier") in asked["packageName"]]
            reply = {"isJsonNormal": "true", "totalCount": len(named), "items": named}
            return {"body_hex": json.dumps(reply, ensure_ascii=False, separators=(",", ":")).encode("gbk").hex()}
        first, size = max(int(asked.get("startNum", 1)), 1) - 1, int(asked.get("pageSize", 12))
        reply = {"isJsonNormal": "true", "totalCount": len(apps), "items": apps[first:first + size]}
        return {"body_hex": json.dumps(reply, ensure_ascii=False).encode("gbk").hex()}

    def _getapptype(self, record):
        with self._lock:
            types = list(self.types)
        items = ",".join('{"appTypeName":%s,"appliTypeName":"t%d"}' % (json.dumps(t, ensure_ascii=False), i)
                         for i, t in enumerate(types))
        text = '{"isJsonNormal":"true","totalCount":%d,"items":[%s]}' % (len(types), items)
        return {"body_hex": text.encode("gbk").hex()}

    def _download(self, record):
        name = urllib.parse.unquote(dict(p.partition("=")[::2] for p in record["query"].split("&")).get("path", ""))
        with self._lock:
            self.downloads[name] = self.downloads.get(name, 0) + 1
        reply = {}
        if name.startswith("slow-"):
            reply["delay_ms"] = 300
            name = name[len("slow-"):]
        cut = name.startswith("cut-")
        if cut:
            name = name[len("cut-"):]
        data = b"plain text, no picture\n" if name.endswith(".txt") else icon_bytes(name)
        if data is None:
            return {"status": 404, "body": "no such file"}
        reply["body_hex"] = data.hex()
        if cut:
            reply["body_hex"] = data[:len(data) // 2].hex()
            reply["content_length"] = len(data)
        return reply

    def _detail(self, record):
        path = urllib.parse.unquote(dict(p.partition("=")[::2] for p in record["query"].split("&")).get("path", ""))
        with self._lock:
            text = self.details.get(path)
        if text is None:
            text = json.dumps({"isJsonNormal": "true", "appInfoDetail": {
                "updateTime": "2026-01-01", "os": "ios", "osVersion": "9", "description": "详情",
                "descriptionImages": ["a.png", "b.jpg"]}}, ensure_ascii=False)
        return {"body_hex": text.encode("gbk").hex()}

    def _orvantaselfupdatecheck(self, record):
        with self._lock:
            self.posts.append(bytes.fromhex(record["body_hex"]).decode("gbk", "replace"))
            text = self.self_reply
        if text is None:
            return {"status": 404, "body": "no self-check reply scripted"}
        return {"body_hex": text.encode("gbk").hex()}


def register(pages):
    p = StorePages()
    pages.store = p
    pages.on_route_clear(p.reset)
    for method, page in (("POST", "getapplist\\.html"), ("GET", "getapptype\\.html"), ("GET", "download"),
                         ("GET", "detail"), ("POST", "orvantaselfupdatecheck\\.html")):
        pages.handle_pattern(method, r"/mdm/[^/]*/[^/]*/Mdm/" + page, p.page)
    return p
