"""Pages of the SDK's gateway requests made by code: the gateway policy
(a fixture document served as GBK), the application check (every
application it is asked about is known) and "ioscmd.html", the one page
whose query chooses the reply (the MDM access policy as a plist, with the
unchanged marker when the client already holds the reply last served; an
install request answered plainly). Scripted replies still come first."""

import base64
import hashlib
import plistlib
import re
import threading

# Every element the SDK reads, among foreign ones, one non-ASCII text.
POLICY = ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><policy><webapp>"
          "<secure_browser_enable>1</secure_browser_enable><flowreduce>3</flowreduce>"
          "<black_and_white_defaultaction>1</black_and_white_defaultaction>"
          "<black_and_white_num>1</black_and_white_num>"
          "<rule><black_and_white_url>intranet.corp/*:1-65535</black_and_white_url>"
          "<black_and_white_type>0</black_and_white_type></rule>"
          "<ssid_num>1</ssid_num><ssid_name>\u529e\u516c</ssid_name>"
          "<foreign>x</foreign></webapp></policy>")

# The three MDM values in the shape the gateway sends them.
MDM_VALUES = {"Cmd": {"OfflineDenialTime": 7, "SandboxClearTime": 30, "IllegalActCheckTime": 15}}

UNCHANGED = "<requestcheckresult>0</requestcheckresult>"

APP_CHECK_PATH = "/mdm/0/0/Mdm/checkAppPublicKey.html"
APP_KNOWN = '{"checked":"true"}'


def query_values(query):
    """name -> value of a query as sent (no decoding: a Base64 digest keeps
    its "+", "/" and "=")."""
    values = {}
    for part in query.split("&"):
        if part:
            name, _, value = part.partition("=")
            values.setdefault(name, value)
    return values


class SdkRequestPages:
    def __init__(self):
        self._lock = threading.Lock()
        self._served_digest = None   # Base64 SHA-1 of the MDM reply served last
        self._mdm_policy = None      # a test's document (text), else MDM_VALUES

    def set_mdm_policy(self, text):
        """The MDM policy document to serve (None: the built-in one); the
        unchanged marker follows its digest like the built-in one's."""
        with self._lock:
            self._mdm_policy = None if text is None else str(text)

    def gateway_policy(self, record):
        return {"body": POLICY, "encoding": "gbk"}

    def app_check(self, record):
        """The application named by the body's packageName is known; a body
        naming none is a malformed request."""
        body = bytes.fromhex(record.get("body_hex", "")).decode("utf-8", "replace")
        if not re.search(r"<key>packageName</key>\s*<string>[^<]+</string>", body):
            return {"status": 400, "body": "no packageName"}
        return {"body": APP_KNOWN}

    def ioscmd(self, record):
        values = query_values(record["query"])
        command = values.get("ioscmd", "")
        if command == "ReqIOSAccessPolicy":
            with self._lock:
                text = self._mdm_policy
            body = plistlib.dumps(MDM_VALUES) if text is None else text.encode("utf-8")
            digest = base64.b64encode(hashlib.sha1(body).digest()).decode("ascii")
            with self._lock:
                unchanged = values.get("sha1", "") == self._served_digest
                if not unchanged:
                    self._served_digest = digest
            if unchanged:
                return {"body": UNCHANGED}
            return {"body_hex": body.hex()}
        if command == "installapp":
            return {"body": "ok"}
        return {"status": 400, "body": "unknown ioscmd %r" % command}


def register(pages):
    p = SdkRequestPages()
    pages.handle("GET", "/getgatewaypolicy.html", p.gateway_policy)
    pages.handle("POST", APP_CHECK_PATH, p.app_check)
    pages.handle("GET", "/ioscmd.html", p.ioscmd)
    return p
