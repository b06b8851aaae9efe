"""The message centre's page.

GET /mdm/<user>/<session>/Mdm/mavlenGetMsg.html?...&MessageVersionID=<v>&...
answers, from a message table the test fills (command "msgc"), the messages
whose msgID is above v, at most 100 in id order, as GBK JSON
{"count": n, "items": [...]} with n the number sent, behind a few bytes of
noise (the client reads from the first '{"count'). Knobs of the command:
"status" (another status, no body of messages), "full_empty" (count 100 and
no items). Scripted replies of the exact path come first, as for every page.
"""

import json
import re
import threading

_MSG_PAGE = re.compile(r"^/mdm/[^/]+/[^/]+/Mdm/mavlenGetMsg\.html$")
_KEYS = ("msgID", "appName", "appBuddleID", "date", "action", "msg")
PAGE = 100


def _version(query):
    for part in query.split("&"):
        name, _, value = part.partition("=")
        if name == "MessageVersionID":
            return int(value)
    raise ValueError("no MessageVersionID")


class MessagePage:
    def __init__(self):
        self._lock = threading.Lock()
        self.messages = []
        self.status = 200
        self.full_empty = False

    def command(self, req):
        with self._lock:
            if "messages" in req:
                table = []
                for m in req["messages"]:
                    if not isinstance(m, dict) or set(m) - set(_KEYS):
                        raise ValueError("a message has only the keys %s" % (_KEYS,))
                    table.append(dict(m))
                self.messages = sorted(table, key=lambda m: int(m.get("msgID", 0)))
            if "status" in req:
                self.status = int(req["status"])
            if "full_empty" in req:
                self.full_empty = bool(req["full_empty"])
            return {"ok": True, "messages": len(self.messages)}

    def page(self, record):
        version = _version(record["query"])
        with self._lock:
            if self.status != 200:
                return {"status": self.status, "body": "refused"}
            if self.full_empty:
                reply = {"count": PAGE, "items": []}
            else:
                newer = [m for m in self.messages if int(m.get("msgID", 0)) > version][:PAGE]
                reply = {"count": len(newer), "items": newer}
        return {"body": "{\"cnt\":0}\r\n" + json.dumps(reply, ensure_ascii=False), "encoding": "gbk"}


def register(pages):
    p = MessagePage()
    pages.msgc = p
    pages.handle_pattern("GET", _MSG_PAGE.pattern, p.page)
    return p
