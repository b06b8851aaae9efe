"""The enrolment pages (command "enrol"): the asset-binding check, the asset
state, the registration, the agreement, the organisation and asset-group
lists, the privacy statement and the message counts.

Item replies are "<name>value</name>" in the order scripted, sent as GBK.

- "orvantacheckassetbind.html" and "orvantacheckassetbindafterlogin.html"
  (GET): "bind" (an object of items, e.g. {"requestcheckresult": "6",
  "freeregister": "true"}) with "bind_status".
- "orvantaassetstate.html" (GET): "logout_is_exist" (a text; the item is
  left out when null) with "assetstate_status".
- "orvantaregisterasset.html" (GET or POST): the query's fields decoded from
  GBK percent-encoding, the body kept as text; answers "register" (an
  object of items, {"requestregisterresult": "2"} by default) with
  "register_status"; with "register_gate" set, the answer waits until that
  gate is released (command "page_release").
- "Updateagreement.html" (GET): "agreement_status".
- "/mdm/<uid>/<sid>/Mdm/getOrganiseInfoList.html" and
  ".../getOrgAssetGroupNumbers.html" (GET): the texts "organisations" and
  "groups" (GBK) with "organisations_status" and "groups_status".
- "orvantaprivacystatement.html" (GET): "privacy" as the "requestcontent"
  item (left out when null) with "privacy_status"; "privacy_delay_ms".
- "mdm_updateUnreadCount.html" (GET): "<result>R</result>" with R from
  "unread_result" ("1").
- "mdm_getUnreadCountList.html" (GET): "count_list" (a text) after the
  statuses of "count_list_statuses", one per request (200 once used up).

Every request is kept ("requests": {"method", "path", "fields", "body"}),
fields as decoded text. Everything resets when the routes are cleared."""

import threading
import time
import urllib.parse

BIND_PAGES = ("/orvantacheckassetbind.html", "/orvantacheckassetbindafterlogin.html")


def items(pairs):
    return "".join("<%s>%s</%s>" % (k, v, k) for k, v in pairs.items() if v is not None)


def fields_of(record):
    # Values travel percent-encoded GBK; "+" is a plus, not a blank.
    out = {}
    for part in record.get("query", "").split("&"):
        if not part:
            continue
        key, _, value = part.partition("=")
        out[key] = urllib.parse.unquote(value, encoding="gbk", errors="replace")
    return out


def body_of(record):
    raw = bytes.fromhex(record["body_hex"]) if "body_hex" in record else b""
    return raw.decode("utf-8", "replace")


class EnrolPages:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self.bind = {"requestcheckresult": "1"}
            self.bind_status = 200
            self.logout_is_exist = "0"
            self.assetstate_status = 200
            self.register = {"requestregisterresult": "2"}
            self.register_status = 200
            self.register_gate = None
            self.agreement_status = 200
            self.organisations = '{"totalCount":0,"data":[]}'
            self.organisations_status = 200
            self.groups = '{"totalCount":0,"data":[]}'
            self.groups_status = 200
            self.privacy = ""
            self.privacy_status = 200
            self.privacy_delay_ms = 0
            self.unread_result = "1"
            self.count_list = ""
            self.count_list_statuses = []
            self.requests = []

    SETTINGS = ("bind", "bind_status", "logout_is_exist", "assetstate_status", "register", "register_status",
                "register_gate", "agreement_status", "organisations", "organisations_status", "groups",
                "groups_status", "privacy", "privacy_status", "privacy_delay_ms", "unread_result", "count_list",
                "count_list_statuses")

    def command(self, req):
        with self._lock:
            for key in self.SETTINGS:
                if key in req:
                    setattr(self, key, req[key])
            out = {"ok": True, "requests": list(self.requests)}
            if req.get("clear"):
                self.requests.clear()
            return out

    def _keep(self, record):
        entry = {"method": record.get("method", ""), "path": record.get("path", ""),
                 "fields": fields_of(record), "body": body_of(record)}
        self.requests.append(entry)
        return entry

    def bind_page(self, record):
        with self._lock:
            self._keep(record)
            return {"status": int(self.bind_status), "body": items(self.bind), "encoding": "gbk"}

    def asset_state(self, record):
        with self._lock:
            self._keep(record)
            return {"status": int(self.assetstate_status),
                    "body": items({"logout_is_exist": self.logout_is_exist}), "encoding": "gbk"}

    def register_page(self, record):
        with self._lock:
            self._keep(record)
            reply = {"status": int(self.register_status), "body": items(self.register), "encoding": "gbk"}
            if self.register_gate is not None:
                reply["gate"] = str(self.register_gate)
            return reply

    def agreement(self, record):
        with self._lock:
            self._keep(record)
            return {"status": int(self.agreement_status), "body": "<result>1</result>"}

    def organisation_list(self, record):
        with self._lock:
            self._keep(record)
            return {"status": int(self.organisations_status), "body": self.organisations, "encoding": "gbk"}

    def group_list(self, record):
        with self._lock:
            self._keep(record)
            return {"status": int(self.groups_status), "body": self.groups, "encoding": "gbk"}

    def privacy_page(self, record):
        with self._lock:
            self._keep(record)
            delay = int(self.privacy_delay_ms)
            reply = {"status": int(self.privacy_status), "body": items({"requestcontent": self.privacy}),
                     "encoding": "gbk"}
        if delay:
            time.sleep(delay / 1000.0)
        return reply

    def update_unread(self, record):
        with self._lock:
            self._keep(record)
            return {"body": "<result>%s</result>" % self.unread_result}

    def unread_list(self, record):
        with self._lock:
            self._keep(record)
            status = int(self.count_list_statuses.pop(0)) if self.count_list_statuses else 200
            return {"status": status, "body": self.count_list if status == 200 else ""}


def register(pages):
    p = EnrolPages()
    pages.enrol = p
    pages.on_route_clear(p.reset)
    for path in BIND_PAGES:
        pages.handle("GET", path, p.bind_page)
    pages.handle("GET", "/orvantaassetstate.html", p.asset_state)
    pages.handle("*", "/orvantaregisterasset.html", p.register_page)
    pages.handle("GET", "/Updateagreement.html", p.agreement)
    pages.handle_pattern("GET", r"/mdm/[^/]*/[^/]*/Mdm/getOrganiseInfoList\.html", p.organisation_list)
    pages.handle_pattern("GET", r"/mdm/[^/]*/[^/]*/Mdm/getOrgAssetGroupNumbers\.html", p.group_list)
    pages.handle("GET", "/orvantaprivacystatement.html", p.privacy_page)
    pages.handle("GET", "/mdm_updateUnreadCount.html", p.update_unread)
    pages.handle("GET", "/mdm_getUnreadCountList.html", p.unread_list)
    return p
