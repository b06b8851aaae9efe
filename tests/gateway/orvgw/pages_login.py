"""The login page "mavlenlogin.html" answered from the test users, and the
logout page "mavlenlogOut.html". Scripted replies still come first."""

import base64
import hashlib
import secrets
import urllib.parse

YEN = "\u00a5"
FULLWIDTH_YEN = "\uffe5"

# Items a login answer always carries unless the user's own items set them.
DEFAULT_ITEMS = (("userid", None), ("sessionid", None), ("mdm", "1"))


def query_fields(target):
    """name -> raw value bytes of the request-target's query (first one wins);
    nothing is decoded: the suffix, token and ticket come as they are."""
    _, _, query = target.partition(b"?")
    fields = {}
    for part in query.split(b"&"):
        if part:
            name, _, value = part.partition(b"=")
            fields.setdefault(name.decode("latin-1"), value)
    return fields


def split_user(raw):
    """(name, suffix) of a UserName value: the percent-encoded UTF-8 name,
    then "@" and the suffix as raw GBK."""
    name, at, suffix = raw.partition(b"@")
    decoded = urllib.parse.unquote_to_bytes(name).decode("utf-8")
    return decoded, suffix.decode("gbk") if at else ""


def auth_id(device, name):
    digest = hashlib.sha1(device.encode("utf-8") + name.encode("utf-8")).digest()
    return base64.b64encode(digest).decode("ascii")


def answer(items):
    # "_tail" is raw text after the items (an embedded policy document).
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in items.items() if k != "_tail")
    return {"body": body + items.get("_tail", ""), "encoding": "gbk"}


class LoginPages:
    def __init__(self, pages):
        self._pages = pages

    def login(self, record):
        fields = query_fields(bytes.fromhex(record["target_hex"]))
        try:
            name, suffix = split_user(fields.get("UserName", b""))
            password = urllib.parse.unquote_to_bytes(fields.get("Password", b"")).decode("utf-8")
        except (UnicodeDecodeError, ValueError):
            return answer({"errorcode": "-5"})
        # The client sends "¥" as "￥"; the user table and the digest know
        # the name as the user typed it.
        typed = name.replace(FULLWIDTH_YEN, YEN)
        user = self._pages.user(typed, suffix)
        if user is None or user["password"] != password:
            return answer({"errorcode": "-5"})
        org = fields.get("OrgDeviceID", b"").decode("latin-1")
        device = org or fields.get("UUID", b"").decode("latin-1")
        if not device or fields.get("AuthID", b"").decode("latin-1") != auth_id(device, typed):
            return answer({"errorcode": "-20008"})
        items = {}
        for key, value in DEFAULT_ITEMS:
            items[key] = value if value is not None else secrets.token_hex(8)
        items.update(user["items"])
        return answer(items)

    def logout(self, record):
        return {"status": 200, "body": ""}


def register(pages):
    login = LoginPages(pages)
    pages.handle("GET", "/mavlenlogin.html", login.login)
    pages.handle("GET", "/mavlenlogOut.html", login.logout)
