"""Scripted HTTP/HTTPS origin for the HTTP tests (standard library only).

Usage: origin_server.py DIR [--cert C --key K [--client-ca CA]]

Listens on 127.0.0.1 (a free port, printed as the first line on stdout).
Exits when its stdin closes, so it never outlives the test that started it.
Every request is appended to DIR/log.jsonl as one JSON object (method, path,
headers as [name, value] pairs, body in hex) before it is answered.
Answers come from DIR/routes.json, re-read on every request:
  {"/path": {"status": 200, "headers": [["Name", "value"], ...],
             "body": "text", "body_repeat": N,
             "etag_304": "\"tag\"", "headers_304": [["Name", "value"], ...],
             "hold_until": "file name in DIR"}}
A path without a route is echoed: status 200, JSON body of the request.
"etag_304": a request whose If-None-Match equals it gets 304 with
headers_304. "hold_until": the answer waits (bounded, 20 s) for that file.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

DIR = sys.argv[1]


def arg(name):
    if name in sys.argv:
        return sys.argv[sys.argv.index(name) + 1]
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.hex(),
        }
        with open(os.path.join(DIR, "log.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        try:
            with open(os.path.join(DIR, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            out = json.dumps(record).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(out)
            return
        hold = route.get("hold_until")
        if hold:
            deadline = time.time() + 20
            while not os.path.exists(os.path.join(DIR, hold)) and time.time() < deadline:
                time.sleep(0.01)
        etag = route.get("etag_304")
        if etag is not None and self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            for k, v in route.get("headers_304", []):
                self.send_header(k, v)
            self.end_headers()
            return
        out = (route.get("body", "") * route.get("body_repeat", 1)).encode()
        self.send_response(route.get("status", 200))
        for k, v in route.get("headers", []):
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = handle_any


def exit_with_parent():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    cert = arg("--cert")
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, arg("--key"))
        client_ca = arg("--client-ca")
        if client_ca:
            ctx.load_verify_locations(client_ca)
            ctx.verify_mode = ssl.CERT_REQUIRED
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
