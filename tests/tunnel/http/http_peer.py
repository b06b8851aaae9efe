"""HTTP(S) test peer for the HTTP layer tests (standard library only).

Prints "PORT <n>" when it listens on 127.0.0.1 (or --host) and serves until
stdin closes. Paths:
  /big?n=N            N bytes, byte i = i % 251, with Content-Length
  /chunked?n=N&parts=K  the same bytes in K chunks (Transfer-Encoding: chunked)
  /echo               body: "<METHOD> cookie=<Cookie header or -> port=<client port> body=<request body>"
  /set-cookie         sets a cookie
  /slow?s=S           headers, then one byte every 100 ms for S seconds
  /idle?s=S           no answer for S seconds, then a short body
  /redirect?to=URL    302 to URL
  /auth?scheme=S      401 with a Basic or Digest challenge (realm "intra") unless
                      the request carries Basic credentials user:pass
"""
import argparse
import http.server
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def pattern(n):
    block = bytes(i % 251 for i in range(251))
    reps, rest = divmod(n, 251)
    return block * reps + block[:rest]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _route(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        body = self._body()
        if url.path == "/big":
            self._send(200, pattern(int(q.get("n", "0"))))
        elif url.path == "/chunked":
            data = pattern(int(q.get("n", "0")))
            parts = max(1, int(q.get("parts", "1")))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            step = max(1, (len(data) + parts - 1) // parts)
            for i in range(0, len(data), step):
                piece = data[i:i + step]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/echo":
            text = "%s cookie=%s port=%d body=%s" % (
                self.command, self.headers.get("Cookie", "-"), self.client_address[1],
                body.decode("latin-1"))
            self._send(200, text.encode())
        elif url.path == "/set-cookie":
            self._send(200, b"set", [("Set-Cookie", "session=abc123; Path=/")])
        elif url.path == "/slow":
            end = time.time() + float(q.get("s", "10"))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                while time.time() < end:
                    self.wfile.write(b"1\r\nx\r\n")
                    self.wfile.flush()
                    time.sleep(0.1)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
        elif url.path == "/idle":
            time.sleep(float(q.get("s", "10")))
            self._send(200, b"late")
        elif url.path == "/auth":
            if self.headers.get("Authorization") == "Basic dXNlcjpwYXNz":
                self._send(200, b"welcome")
            elif q.get("scheme") == "digest":
                self._send(401, b"no", [("WWW-Authenticate", 'Digest realm="intra", nonce="abc", qop="auth"')])
            else:
                self._send(401, b"no", [("WWW-Authenticate", 'Basic realm="intra"')])
        elif url.path == "/redirect":
            self._send(302, b"", [("Location", q.get("to", "/"))])
        else:
            self._send(404, b"none")

    do_GET = do_POST = do_PUT = do_OPTIONS = do_HEAD = do_DELETE = _route


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Crowds of clients connect at once: with the default backlog of 5 the
    # kernel drops their handshakes and they wait out the back-off.
    request_queue_size = 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args()
    srv = Server((a.host, a.port), Handler)
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("PORT %d" % srv.server_address[1], flush=True)
    sys.stdin.read()
    srv.shutdown()


if __name__ == "__main__":
    main()
