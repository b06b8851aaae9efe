"""Registration check against the test users: with any user set (the login
page's table), a register request must name one of them, as "name" or
"name@suffix" (percent-encoded on the wire), with its password."""

import urllib.parse

from . import codec


def _text(raw):
    return urllib.parse.unquote_to_bytes(raw).decode("utf-8", "replace")


def registration_refused(pages, msg):
    """None when the table is empty or the user and password match, else
    the reason the registration is refused."""
    if not pages.user_list():
        return None
    user = _text(msg.first(codec.RegisterRequestTlv.USER_NAME, b""))
    password = _text(msg.first(codec.RegisterRequestTlv.PASSWORD, b""))
    found = pages.user(user, "")
    if found is None and "@" in user:
        name, suffix = user.rsplit("@", 1)
        found = pages.user(name, suffix)
    if found is None:
        return "no test user %r" % user
    if found["password"] != password:
        return "wrong password of test user %r" % user
    return None
