"""The MDM engine's pages: "ioscmd.html" for every value of the engine's
table (the code-made "ReqIOSAccessPolicy" and "installapp" of pages_sdkreq
stay underneath), the installed-app list under "/mdm/<uid>/<sid>/Mdm/", and
the result post "mdm.html?cmdresult=GetOrvantaCmd&...".

Scripted per ioscmd value (command "mdm"): status, body (or "plist": an
object served as an XML property list, as the install answers come), a
kickedoff item and a delay; "ioscmd_sequence" scripts a value's replies over
time (a list served one per request, the last one again once used up, ahead
of "ioscmd"). "GetOrvantaCmd" is served from a command
queue, and so is the reply of a result post; an empty queue gives a
command whose RequestType is "Nothing". A posted body is read with plistlib; one it cannot read is kept
as an error. The Token of "OrvantaDeviceToken" is read from the raw query.
A command value {"$data": "<Base64>"} is sent as <data> (JSON has no bytes),
{"$text": "..."} as a <data> element holding that text as it stands;
keys keep their order, so "Command" may come before or after CommandUUID.
"post_replies" are texts answering the next result posts, before the queue.

The device pages under "/mdm/<uid>/<sid>/Mdm/": "getAllInstalledAppList.html"
(its body settable as "installed"), "getTelephoneNumber.html" ("telephone":
status and body; compact JSON by default). "installed_sequence" scripts the list page over time: a list of bodies
served one per request, the last one again once the list is used up.
Every ioscmd request is counted with its time ("ioscmd_hits": value ->
list of times.time() values). "setViolatedApplicationList.html" (POST)
reads its <xml> body leniently: every <string> of a packageName entry is an
identifier, entities undone; each upload is kept ("violated": {"query",
"identifiers", "body"}), answered 200 unless "violated_status" says
otherwise. "removecertconfig.html" answers
"removecert" (a body, "<requestresult>1</requestresult>" by default) and the
headers of each request are kept ("removals"). "mdm_policy" sets the document
the SDK's policy page serves.

Everything resets when the routes are cleared."""

import base64
import html
import json
import plistlib
import re
import threading
import time

from .pages_sdkreq import query_values

NOTHING = {"CommandUUID": "", "RequestType": "Nothing"}

# The installed-app list the page serves unless a test scripts another.
INSTALLED = {"totalCount": 2, "items": [
    {"identifier": "com.example.mail", "appName": "Mail", "appVersion": "2.1", "installedByCmd": 1},
    {"identifier": "com.example.notes", "appName": "Notes", "appVersion": "1.0", "installedByCmd": 0}]}

TELEPHONE = {"telephoneNumber": "13800000000", "ICCID": "89860000000000000001"}
REMOVED = "<requestresult>1</requestresult>"


def with_data(value, texts=None):
    """{"$data": Base64} anywhere in a command becomes bytes (<data>);
    {"$text": t} becomes marker bytes whose Base64 is replaced by t after
    plistlib wrote the document (texts: marker Base64 -> t)."""
    if isinstance(value, dict):
        if set(value) == {"$data"}:
            return base64.b64decode(value["$data"])
        if set(value) == {"$text"} and texts is not None:
            marker = ("\0orvgw-text-%d\0" % len(texts)).encode()
            texts[base64.b64encode(marker).decode()] = str(value["$text"])
            return marker
        return {k: with_data(v, texts) for k, v in value.items()}
    if isinstance(value, list):
        return [with_data(v, texts) for v in value]
    return value


def dump_command(command):
    texts = {}
    body = plistlib.dumps(with_data(command, texts), sort_keys=False)
    for encoded, text in texts.items():
        body = body.replace(encoded.encode(), text.encode())
    return body


class MdmPages:
    def __init__(self, sdkreq):
        self._sdkreq = sdkreq
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self.replies = {}     # ioscmd value -> {"status", "body", "kickedoff", "delay_ms"}
            self.sequences = {}   # ioscmd value -> replies still to serve; the last repeats
            self.commands = []    # command documents (dicts) still to serve
            self.results = []     # {"query", "plist"} or {"query", "error"}
            self.tokens = []      # Token values as they came
            self.post_replies = []  # texts answering the next result posts
            self.installed_body = None
            self.installed_sequence = []  # bodies still to serve; the last repeats
            self.ioscmd_hits = {}          # ioscmd value -> request times
            self.violated = []             # uploads of the violated-app list
            self.violated_status = 200
            self.telephone = {"status": 200, "body": json.dumps(TELEPHONE, separators=(",", ":"))}
            self.removecert = REMOVED
            self.removals = []    # header lists of "removecertconfig.html"
        self._sdkreq.set_mdm_policy(None)

    @staticmethod
    def _reply(reply):
        if set(reply) - {"status", "body", "plist", "kickedoff", "delay_ms"}:
            raise ValueError("an ioscmd reply has status, body, plist, kickedoff and delay_ms")
        reply = dict(reply)
        if "plist" in reply:
            reply["body"] = plistlib.dumps(reply.pop("plist")).decode("utf-8")
        return reply

    def command(self, req):
        with self._lock:
            for value, reply in req.get("ioscmd", {}).items():
                self.replies[str(value)] = self._reply(reply)
            for value, replies in req.get("ioscmd_sequence", {}).items():
                if not isinstance(replies, list) or not replies:
                    raise ValueError("an ioscmd sequence is a list of replies")
                self.sequences[str(value)] = [self._reply(r) for r in replies]
            for c in req.get("commands", []):
                if not isinstance(c, dict):
                    raise ValueError("a command is an object")
                self.commands.append(c)
            self.post_replies.extend(str(t) for t in req.get("post_replies", []))
            if "installed" in req:
                self.installed_body = req["installed"]
                self.installed_sequence = []
            if "installed_sequence" in req:
                self.installed_sequence = list(req["installed_sequence"])
            if "violated_status" in req:
                self.violated_status = int(req["violated_status"])
            if "telephone" in req:
                self.telephone = {"status": int(req["telephone"].get("status", 200)),
                                  "body": str(req["telephone"].get("body", ""))}
            if "removecert" in req:
                self.removecert = str(req["removecert"])
            if "mdm_policy" in req:
                self._sdkreq.set_mdm_policy(req["mdm_policy"])
            out = {"ok": True, "queued": len(self.commands), "results": list(self.results),
                   "tokens": list(self.tokens), "removals": list(self.removals),
                   "ioscmd_hits": {k: list(v) for k, v in self.ioscmd_hits.items()},
                   "violated": list(self.violated), "installed_left": len(self.installed_sequence)}
            if req.get("clear_hits"):
                self.ioscmd_hits.clear()
                self.violated.clear()
            if req.get("clear_results"):
                self.results.clear()
                self.tokens.clear()
                self.removals.clear()
            return out

    def _next_command(self):
        with self._lock:
            c = self.commands.pop(0) if self.commands else NOTHING
        return {"body_hex": dump_command(c).hex()}

    def ioscmd(self, record):
        values = query_values(record["query"])
        value = values.get("ioscmd", "")
        if value == "OrvantaDeviceToken":
            with self._lock:
                self.tokens.append(values.get("Token", ""))
        with self._lock:
            self.ioscmd_hits.setdefault(value, []).append(time.time())
            sequence = self.sequences.get(value)
            if sequence:
                scripted = sequence.pop(0) if len(sequence) > 1 else sequence[0]
            else:
                scripted = self.replies.get(value)
        if scripted is None:
            if value in ("ReqIOSAccessPolicy", "installapp"):
                return self._sdkreq.ioscmd(record)
            if value == "GetOrvantaCmd":
                return self._next_command()
            return {"body": "ok"}
        body = scripted.get("body", "ok")
        if "kickedoff" in scripted:
            body = "<kickedoff>%s</kickedoff>" % scripted["kickedoff"] + body
        reply = {"status": int(scripted.get("status", 200)), "body": body}
        if scripted.get("delay_ms"):
            reply["delay_ms"] = int(scripted["delay_ms"])
        return reply

    def installed(self, record):
        with self._lock:
            if self.installed_sequence:
                body = self.installed_sequence[0]
                if len(self.installed_sequence) > 1:
                    self.installed_sequence.pop(0)
            else:
                body = self.installed_body
        if body is None:
            return {"body": json.dumps(INSTALLED)}
        return {"body": body if isinstance(body, str) else json.dumps(body)}

    _ENTRY = re.compile(r"<key>\s*packageName\s*</key>\s*<string>(.*?)</string>", re.S)

    def violated_page(self, record):
        raw = bytes.fromhex(record["body_hex"]) if "body_hex" in record else record.get("body", "").encode()
        body = raw.decode("gbk", "replace")
        identifiers = [html.unescape(m) for m in self._ENTRY.findall(body)]
        with self._lock:
            self.violated.append({"query": record["query"], "identifiers": identifiers, "body": body})
            status = self.violated_status
        return {"status": status, "body": "ok"}

    def telephone_page(self, record):
        with self._lock:
            return dict(self.telephone)

    def removecert_page(self, record):
        with self._lock:
            self.removals.append(record.get("headers", []))
            return {"body": self.removecert}

    def result(self, record):
        body = bytes.fromhex(record["body_hex"])
        try:
            entry = {"query": record["query"], "plist": plistlib.loads(body)}
        except Exception as e:  # kept, so that a test sees what could not be read
            entry = {"query": record["query"], "error": "%s: %s" % (type(e).__name__, e),
                     "body": body.decode("utf-8", "replace")}
        with self._lock:
            self.results.append(entry)
            scripted = self.post_replies.pop(0) if self.post_replies else None
        if scripted is not None:
            return {"body": scripted}
        return self._next_command()


def register(pages, sdkreq):
    p = MdmPages(sdkreq)
    pages.mdm = p
    pages.on_route_clear(p.reset)
    pages.handle("GET", "/ioscmd.html", p.ioscmd)
    pages.handle("POST", "/mdm.html", p.result)
    pages.handle_pattern("GET", r"/mdm/[^/]*/[^/]*/Mdm/getAllInstalledAppList\.html", p.installed)
    pages.handle_pattern("GET", r"/mdm/[^/]*/[^/]*/Mdm/getTelephoneNumber\.html", p.telephone_page)
    pages.handle_pattern("POST", r"/mdm/[^/]*/[^/]*/Mdm/setViolatedApplicationList\.html", p.violated_page)
    pages.handle("GET", "/removecertconfig.html", p.removecert_page)
    return p
