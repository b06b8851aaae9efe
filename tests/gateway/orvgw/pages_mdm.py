"""The MDM engine's pages: "ioscmd.html" for every value of the engine's
table (the code-made "ReqIOSAccessPolicy" and "installapp" of pages_sdkreq
stay underneath), the installed-app list under "/mdm/<uid>/<sid>/Mdm/", and
the result post "mdm.html?cmdresult=GetOrvantaCmd&...".

Scripted per ioscmd value (command "mdm"): status, body (or "plist": an
object served as an XML property list, as the install answers come), a
kickedoff item and a delay. "GetOrvantaCmd" is served from a command
queue, and so is the reply of a result post; an empty queue gives a
command whose RequestType is "Nothing". A posted body is read with plistlib; one it cannot read is kept
as an error. The Token of "OrvantaDeviceToken" is read from the raw query.
Everything resets when the routes are cleared."""

import json
import plistlib
import threading

from .pages_sdkreq import query_values

NOTHING = {"CommandUUID": "", "RequestType": "Nothing"}

# The installed-app list the page serves unless a test scripts another.
INSTALLED = {"totalCount": 2, "items": [
    {"identifier": "com.example.mail", "appName": "Mail", "appVersion": "2.1", "installedByCmd": 1},
    {"identifier": "com.example.notes", "appName": "Notes", "appVersion": "1.0", "installedByCmd": 0}]}


class MdmPages:
    def __init__(self, sdkreq):
        self._sdkreq = sdkreq
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self.replies = {}     # ioscmd value -> {"status", "body", "kickedoff", "delay_ms"}
            self.commands = []    # command documents (dicts) still to serve
            self.results = []     # {"query", "plist"} or {"query", "error"}
            self.tokens = []      # Token values as they came

    def command(self, req):
        with self._lock:
            for value, reply in req.get("ioscmd", {}).items():
                if set(reply) - {"status", "body", "plist", "kickedoff", "delay_ms"}:
                    raise ValueError("an ioscmd reply has status, body, plist, kickedoff and delay_ms")
                reply = dict(reply)
                if "plist" in reply:
                    reply["body"] = plistlib.dumps(reply.pop("plist")).decode("utf-8")
                self.replies[str(value)] = reply
            for c in req.get("commands", []):
                if not isinstance(c, dict):
                    raise ValueError("a command is an object")
                self.commands.append(c)
            out = {"ok": True, "queued": len(self.commands), "results": list(self.results),
                   "tokens": list(self.tokens)}
            if req.get("clear_results"):
                self.results.clear()
                self.tokens.clear()
            return out

    def _next_command(self):
        with self._lock:
            c = self.commands.pop(0) if self.commands else NOTHING
        return {"body_hex": plistlib.dumps(c, sort_keys=False).hex()}

    def ioscmd(self, record):
        values = query_values(record["query"])
        value = values.get("ioscmd", "")
        if value == "OrvantaDeviceToken":
            with self._lock:
                self.tokens.append(values.get("Token", ""))
        with self._lock:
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
        return {"body": json.dumps(INSTALLED)}

    def result(self, record):
        body = bytes.fromhex(record["body_hex"])
        try:
            entry = {"query": record["query"], "plist": plistlib.loads(body)}
        except Exception as e:  # kept, so that a test sees what could not be read
            entry = {"query": record["query"], "error": "%s: %s" % (type(e).__name__, e),
                     "body": body.decode("utf-8", "replace")}
        with self._lock:
            self.results.append(entry)
        return self._next_command()


def register(pages, sdkreq):
    p = MdmPages(sdkreq)
    pages.mdm = p
    pages.on_route_clear(p.reset)
    pages.handle("GET", "/ioscmd.html", p.ioscmd)
    pages.handle("POST", "/mdm.html", p.result)
    pages.handle_pattern("GET", r"/mdm/[^/]*/[^/]*/Mdm/getAllInstalledAppList\.html", p.installed)
    return p
