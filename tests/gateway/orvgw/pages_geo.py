"""The geo-fencing pages: "geopolicy.html" (POST), "mdm_version.html" (GET)
and "location.html" (POST). Command "geo".

"geopolicy.html" reads its body as JSON and checks it holds exactly
"deviceId", "UserID", "SessionID" and "sha1", in that order, all texts (else
400, the request kept with its "error"). When "sha1" equals the Base64 of the
SHA-1 (hashlib, base64) of the document it last served, it answers
"<requestcheckresult>0</requestcheckresult>"; otherwise it serves the
current document and remembers it. The document is written with plistlib
from "policy": {"count" (default: the number of fences), "response" (bool),
"cycle", "GeoListHandle", "fences": a list of [longitude, latitude, radius]
or of dicts (values written as strings, keys left out when absent),
"generate": n fences made as fence i = [100 + i/1000, 30 + i/2000,
1 + i % 10]}; "raw" serves a text as it stands instead. "geo_status" (not
200) answers that status with an empty body. Every request is kept
("requests": {"json", "matched", "error"}).

"mdm_version.html" answers "version" (text, "2.6.301.30" by default) with
"version_status". "location.html" reads its body as JSON (key order kept)
and keeps it ("locations": {"keys", "json"} or {"error", "body"}); answers
"location_status" (200 by default).

Everything resets when the routes are cleared."""

import base64
import hashlib
import json
import plistlib
import threading

DEFAULT_VERSION = "2.6.301.30"
UNCHANGED = "<requestcheckresult>0</requestcheckresult>"
BODY_KEYS = ["deviceId", "UserID", "SessionID", "sha1"]


def body_text(record):
    raw = bytes.fromhex(record["body_hex"]) if "body_hex" in record else record.get("body", "").encode()
    return raw.decode("utf-8", "replace")


def generated_fence(i):
    return [100 + i / 1000.0, 30 + i / 2000.0, 1 + i % 10]


def document(policy):
    fences = list(policy.get("fences", []))
    fences += [generated_fence(i) for i in range(int(policy.get("generate", 0)))]
    geo_list = []
    for f in fences:
        if isinstance(f, dict):
            geo_list.append({k: str(v) for k, v in f.items()})
        else:
            geo_list.append({"longitude": repr(float(f[0])), "latitude": repr(float(f[1])),
                             "radius": repr(float(f[2]))})
    top = {"count": int(policy.get("count", len(fences))),
           "response": bool(policy.get("response", False)),
           "cycle": int(policy.get("cycle", 0)),
           "GeoListHandle": int(policy.get("GeoListHandle", 0)),
           "geoList": geo_list}
    for key in policy.get("omit", []):
        top.pop(key, None)
    return plistlib.dumps(top).decode("utf-8")


def digest(text):
    return base64.b64encode(hashlib.sha1(text.encode("utf-8")).digest()).decode()


class GeoPages:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self.document = None       # text served next unless the hash matches
            self.served = None         # the document last served
            self.geo_status = 200
            self.requests = []
            self.version = DEFAULT_VERSION
            self.version_status = 200
            self.version_hits = 0
            self.locations = []
            self.location_status = 200

    def command(self, req):
        with self._lock:
            if "policy" in req:
                self.document = document(req["policy"])
            if "raw" in req:
                self.document = str(req["raw"])
            if "geo_status" in req:
                self.geo_status = int(req["geo_status"])
            if "version" in req:
                self.version = str(req["version"])
            if "version_status" in req:
                self.version_status = int(req["version_status"])
            if "location_status" in req:
                self.location_status = int(req["location_status"])
            out = {"ok": True, "requests": list(self.requests), "locations": list(self.locations),
                   "version_hits": self.version_hits, "document": self.document,
                   "served_sha1": digest(self.served) if self.served is not None else None}
            if req.get("clear"):
                self.requests.clear()
                self.locations.clear()
                self.version_hits = 0
            return out

    def geopolicy(self, record):
        text = body_text(record)
        entry = {"body": text}
        try:
            pairs = json.loads(text, object_pairs_hook=lambda p: p)
            if [k for k, _ in pairs] != BODY_KEYS or not all(isinstance(v, str) for _, v in pairs):
                raise ValueError("keys %r" % [k for k, _ in pairs])
            entry["json"] = dict(pairs)
        except ValueError as e:
            entry["error"] = str(e)
        with self._lock:
            if "error" in entry:
                self.requests.append(entry)
                return {"status": 400, "body": entry["error"]}
            if self.geo_status != 200:
                self.requests.append(entry)
                return {"status": self.geo_status, "body": ""}
            entry["matched"] = self.served is not None and entry["json"]["sha1"] == digest(self.served)
            self.requests.append(entry)
            if entry["matched"]:
                return {"body": UNCHANGED}
            if self.document is None:
                return {"status": 404, "body": "no geo policy"}
            self.served = self.document
            return {"body": self.document}

    def mdm_version(self, record):
        with self._lock:
            self.version_hits += 1
            return {"status": self.version_status, "body": self.version}

    def location(self, record):
        text = body_text(record)
        try:
            pairs = json.loads(text, object_pairs_hook=lambda p: p)
            entry = {"keys": [k for k, _ in pairs], "json": dict(pairs)}
        except ValueError as e:
            entry = {"error": str(e), "body": text}
        with self._lock:
            self.locations.append(entry)
            return {"status": self.location_status, "body": "ok"}


def register(pages):
    p = GeoPages()
    pages.geo = p
    pages.on_route_clear(p.reset)
    pages.handle("POST", "/geopolicy.html", p.geopolicy)
    pages.handle("GET", "/mdm_version.html", p.mdm_version)
    pages.handle("POST", "/location.html", p.location)
    return p
