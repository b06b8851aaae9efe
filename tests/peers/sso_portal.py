#!/usr/bin/env python3
"""A loopback intranet sign-on portal for the cookie keeper's tests.

    sso_portal.py STATE_DIR

Listens on 127.0.0.1 at a free port and writes it to STATE_DIR/port.
Before each answer it reads STATE_DIR/config.json:

    {"now_ms": <the client's clock, milliseconds since 1970>,
     "accept": {"<uid>": ["<password>", ...]},
     "code": "<the fixed verify code>",
     "domain": "<the cookie domain>"}

GET /login/login.do?uid=...&password=...&verifyCode=...&actionFlag=
loginAuthenticate&... appends one JSON line {"uid", "password", "code",
"cookie"} (cookie: the Cookie header it came with) to STATE_DIR/logins and,
for an accepted uid, password and code, sets "nxsso_login" and "nxssot3"
(now_ms written in octal) for the domain. Any other page answers 200 with
no cookie. Standard library only.
"""
import http.server
import json
import os
import sys
import urllib.parse

STATE = sys.argv[1]


def config():
    try:
        with open(os.path.join(STATE, "config.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Portal(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        cookies = []
        if url.path == "/login/login.do":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            one = lambda k: query.get(k, [""])[0]
            cfg = config()
            record = {"uid": one("uid"), "password": one("password"), "code": one("verifyCode"),
                      "action": one("actionFlag"), "cookie": self.headers.get("Cookie", "")}
            with open(os.path.join(STATE, "logins"), "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
            accepted = record["password"] in cfg.get("accept", {}).get(record["uid"], [])
            if accepted and record["code"] == cfg.get("code") and record["action"] == "loginAuthenticate":
                domain = cfg.get("domain", "127.0.0.1")
                cookies.append("nxsso_login=t-%s; Domain=%s; Path=/" % (record["uid"], domain))
                cookies.append("nxssot3=%o; Domain=%s; Path=/" % (int(cfg.get("now_ms", 0)), domain))
        body = b"<html>portal</html>"
        self.send_response(200)
        for c in cookies:
            self.send_header("Set-Cookie", c)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Portal)
    tmp = os.path.join(STATE, "port.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, os.path.join(STATE, "port"))
    server.serve_forever()


if __name__ == "__main__":
    main()
