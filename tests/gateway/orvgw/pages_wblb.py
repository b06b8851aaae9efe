"""Keep-alive answers of the login page "mavlenlogin.html": a request with
UserID or SessionID and no UserName is a keep-alive round, answered from the
scripted route "/mavlenlogin.html#keepalive" (a "kickedoff" item, an empty
body, an error status), or with an empty body when nothing is scripted there.
Every other request of the page goes on to the login page as before."""

from .pages_login import query_fields

KEEPALIVE_ROUTE = "/mavlenlogin.html#keepalive"


def is_keepalive(fields):
    return "UserName" not in fields and ("UserID" in fields or "SessionID" in fields)


def register(pages):
    login = pages._handlers.get(("GET", "/mavlenlogin.html"))

    def page(record):
        if is_keepalive(query_fields(bytes.fromhex(record["target_hex"]))):
            reply, _ = pages._take("GET", KEEPALIVE_ROUTE)
            return reply if reply is not None else {"status": 200, "body": ""}
        if login is None:
            return {"status": 404, "body": "no login page"}
        return login(record)

    pages.handle("GET", "/mavlenlogin.html", page)
