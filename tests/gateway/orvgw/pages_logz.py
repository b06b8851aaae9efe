"""Pages of the workspace core's log reports and log archive uploads.

The fields below are in a request's record from the moment it can be read.

POST /orvantalog.html and POST /MdmUserLog.html: the body is decoded from
GBK into the record's "text" and split into "fields" ("name=value&"...,
values as sent); the page answers 200 with an empty body.

POST /mdm/appCrashLogReport.html: the record gets "body_len" and
"body_sha256"; the page answers {"isSuccess":"true"}.

POST /logupload.html (the multipart upload): the body is read with the
standard library's email parser; the record gets "parts", one
{"name", "filename", "type", "len", "sha256"} per part; the page answers "1".

On these pages a body above 1 MiB is left out of "body_hex" (its length and
digest stay), so that large uploads do not swell the command replies.
Scripted replies of the exact path come first, as for every page.
"""

import email.parser
import email.policy
import hashlib
import re

_KEEP_HEX = 1 << 20


def _header(record, name):
    for k, v in record["headers"]:
        if k.lower() == name.lower():
            return v
    return ""


def _digest(extra):
    def describe(record):
        body = bytes.fromhex(record["body_hex"])
        fields = {"body_len": len(body), "body_sha256": hashlib.sha256(body).hexdigest()}
        if len(body) > _KEEP_HEX:
            fields["body_hex"] = ""
        fields.update(extra(record, body))
        return fields
    return describe


def _fields(record, body):
    text = body.decode("gbk", "replace")
    fields = {}
    for piece in text.split("&"):
        if "=" in piece:
            name, value = piece.split("=", 1)
            fields.setdefault(name, value)
    return {"text": text, "fields": fields}


def _parts(record, body):
    head = ("Content-Type: %s\r\n\r\n" % _header(record, "Content-Type")).encode("latin-1")
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    parts = []
    if msg.is_multipart():
        for part in msg.iter_parts():
            data = part.get_payload(decode=True) or b""
            parts.append({"name": part.get_param("name", header="content-disposition") or "",
                          "filename": part.get_filename() or "",
                          "type": part.get_content_type(), "len": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    return {"parts": parts}


def register(pages):
    pages_of = (("/orvantalog.html", _fields, ""), ("/MdmUserLog.html", _fields, ""),
                ("/mdm/appCrashLogReport.html", lambda record, body: {}, '{"isSuccess":"true"}'),
                ("/logupload.html", _parts, "1"))
    for path, extra, answer in pages_of:
        pages.describe("POST", re.escape(path), _digest(extra))
        pages.handle("POST", path, lambda record, answer=answer: {"status": 200, "body": answer})
