"""Pages of the SDK's watch-log and tracker uploads.

POST /mdm/<user>/<session>/Mdm/sdkwatchlog.html (with or without
LogType=sec_ex in the query) and POST /mdm_sdkAppLog.html: the body is
inflated with zlib (a body that does not inflate is taken as it is) and the
text is in the request's record as "inflated" (with "inflate_ok") from the
moment the record can be read; the page answers the first of the two texts
the client accepts. Scripted replies of the exact path come first, as for
every page.
"""

import re
import zlib

ACCEPTED = '{"vgInfo":{"dc":null,"errorCode":"0"}}'

_WATCHLOG = re.compile(r"^/mdm/[^/]+/[^/]+/Mdm/sdkwatchlog\.html$")


def _inflate(record):
    body = bytes.fromhex(record["body_hex"])
    try:
        text, ok = zlib.decompress(body), True
    except zlib.error:
        text, ok = body, False
    return {"inflated": text.decode("utf-8", "replace"), "inflate_ok": ok}


def register(pages):
    def page(record):
        return {"status": 200, "body": ACCEPTED}

    pages.describe("POST", re.escape("/mdm_sdkAppLog.html"), _inflate)
    pages.describe("POST", _WATCHLOG.pattern, _inflate)
    pages.handle("POST", "/mdm_sdkAppLog.html", page)
    pages.handle_pattern("POST", _WATCHLOG.pattern, page)
