"""Second-factor and feedback pages.

GET /mdm_getFactorValue.html?factorType=T&...&ugDeviceID=D asks the gateway
to send a factor value; GET /mdm_checkFactorValue.html?factorType=T&
factorValue=V&ugDeviceID=D checks one (V: percent-escaped GBK, decoded and
recorded). Both answer JSON {"errorcode": "<code>"} with the code of the
command's knob ("request_errorcode", "check_errorcode"; "0" at start), or
{"result": "done"} without "errorcode" when the knob is null. A request page
without factorType or ugDeviceID, or of type "1" without phoneNumber and
messageUUID, answers errorcode "2".

POST /mdm/<user>/<session>/Mdm/feedback.html takes the feedback document
<xml><title>B64</title><content>B64</content><emailaddr>B64</emailaddr></xml>,
decodes the three fields (UTF-8) and records them; it answers the knob
"feedback_body" with the status "feedback_status" (200), by default
{"errorCode":"1"} for a document it could decode and {"errorCode":"0"}
otherwise.

Command "set40": sets any knob it names, "reset" first restores them all and
forgets the records; answers "factor_values" (decoded check values) and
"feedbacks" ({"title","content","emailaddr"} or {"malformed": reason}).
Scripted replies of the exact path come first, as for every page.
"""

import base64
import binascii
import json
import re
import threading
import urllib.parse

_FEEDBACK_PAGE = re.compile(r"^/mdm/[^/]+/[^/]+/Mdm/feedback\.html$")
_DOCUMENT = re.compile(r"^<xml><title>([^<]*)</title><content>([^<]*)</content>"
                       r"<emailaddr>([^<]*)</emailaddr></xml>$", re.S)
_KNOBS = {"request_errorcode": "0", "check_errorcode": "0", "feedback_body": None, "feedback_status": 200}


def _query(record):
    """Name -> raw value; a name without "=" has the value None."""
    out = {}
    for part in record["query"].split("&"):
        if part:
            name, eq, value = part.partition("=")
            out[name] = value if eq else None
    return out


def decode_feedback(body):
    """The three decoded fields, or {"malformed": reason}."""
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        return {"malformed": "not ASCII"}
    m = _DOCUMENT.match(text)
    if not m:
        return {"malformed": "not the feedback document"}
    out = {}
    for key, coded in zip(("title", "content", "emailaddr"), m.groups()):
        try:
            out[key] = base64.b64decode(coded, validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError) as e:
            return {"malformed": "%s: %s" % (key, e)}
    return out


def _errorcode_reply(code):
    body = {"result": "done"} if code is None else {"errorcode": str(code)}
    return {"body": json.dumps(body)}


class Set40Pages:
    def __init__(self):
        self._lock = threading.Lock()
        self._reset()

    def _reset(self):
        self._knobs = dict(_KNOBS)
        self._factor_values = []
        self._feedbacks = []

    def command(self, req):
        with self._lock:
            if req.get("reset"):
                self._reset()
            for name in _KNOBS:
                if name in req:
                    self._knobs[name] = req[name]
            return {"ok": True, "factor_values": list(self._factor_values), "feedbacks": list(self._feedbacks)}

    def request_page(self, record):
        q = _query(record)
        wanted = ["factorType", "ugDeviceID"]
        if q.get("factorType") == "1":
            wanted += ["phoneNumber", "messageUUID"]
        if any(q.get(name) is None for name in wanted):
            return _errorcode_reply("2")
        with self._lock:
            return _errorcode_reply(self._knobs["request_errorcode"])

    def check_page(self, record):
        q = _query(record)
        if q.get("factorType") is None or q.get("factorValue") is None or q.get("ugDeviceID") is None:
            return _errorcode_reply("2")
        try:
            value = urllib.parse.unquote_to_bytes(q["factorValue"]).decode("gbk")
        except UnicodeDecodeError:
            return _errorcode_reply("2")
        with self._lock:
            self._factor_values.append(value)
            return _errorcode_reply(self._knobs["check_errorcode"])

    def feedback_page(self, record):
        fields = decode_feedback(bytes.fromhex(record["body_hex"]))
        with self._lock:
            self._feedbacks.append(fields)
            body = self._knobs["feedback_body"]
            if body is None:
                body = '{"errorCode":"%s"}' % ("0" if "malformed" in fields else "1")
            return {"status": int(self._knobs["feedback_status"]), "body": body}


def register(pages):
    p = Set40Pages()
    pages.set40 = p
    pages.handle("GET", "/mdm_getFactorValue.html", p.request_page)
    pages.handle("GET", "/mdm_checkFactorValue.html", p.check_page)
    pages.handle_pattern("POST", _FEEDBACK_PAGE.pattern, p.feedback_page)
    return p
