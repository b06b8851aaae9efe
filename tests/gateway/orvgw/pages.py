"""The gateway's web pages: HTTP/1.1 conversations (keep-alive, several
requests per connection) on the TLS port, on a plain-HTTP port and, with a
TUN device, on the device's address. Its own parser and writer, standard
library only: routing on method and path (the query is kept, never routed
on), a queue of scripted replies per route, every request recorded with its
raw bytes, and the test users of the login page."""

import collections
import queue
import re
import select
import socket
import ssl
import threading
import time

from . import waiting

_POLL = 0.2
_MAX_HEAD = 64 << 10          # request line and headers
_MAX_BODY = 64 << 20
_IDLE_TIMEOUT = 60.0          # a keep-alive connection with no request is closed after this
_MAX_HOLD_MS = 60000          # "no answer" holds a request at most this long
_MAX_RECORDED = 10000
_DEFAULT_HOLD_MS = 30000
_RELAY_PIECE = 64 << 10       # bytes per message to the C++ relay
_STREAM_BLOCK = 256 << 10     # a streamed body is made and written this much at a time

# Methods whose name and a blank open an HTTP conversation on the TLS port.
METHODS = (b"GET", b"POST", b"PUT", b"DELETE", b"HEAD", b"OPTIONS", b"PATCH", b"TRACE", b"CONNECT")

REASONS = {100: "Continue", 200: "OK", 204: "No Content", 206: "Partial Content",
           301: "Moved Permanently", 302: "Found", 304: "Not Modified", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           500: "Internal Server Error", 502: "Bad Gateway", 503: "Service Unavailable"}


def sniff(first):
    """What the first bytes of a connection start: "http" (a method and a
    blank), "control" (anything else), or None while they may still become
    an HTTP request line."""
    for m in METHODS:
        word = m + b" "
        if first.startswith(word):
            return "http"
        if len(first) < len(word) and word.startswith(first):
            return None
    return "control"


class ProtocolError(Exception):
    pass


# ---- streams: what a conversation reads from and writes to ----

class SocketStream:
    """A plain or TLS socket, blocking with short timeouts (one thread reads
    and writes it), and bytes already read from it."""

    def __init__(self, sock, prefix=b""):
        self.sock = sock
        self.prefix = bytes(prefix)
        self._closed = False
        sock.settimeout(_POLL)

    def read(self, timeout):
        """Bytes; b"" at the end; None when nothing came within timeout."""
        if self.prefix:
            data, self.prefix = self.prefix, b""
            return data
        deadline = time.monotonic() + timeout
        while not self._closed:
            pending = isinstance(self.sock, ssl.SSLSocket) and self.sock.pending()
            if not pending:
                try:
                    readable, _, _ = select.select([self.sock], [], [], min(_POLL, max(0.0, deadline - time.monotonic())))
                except (OSError, ValueError):
                    return b""
                if not readable:
                    if time.monotonic() >= deadline:
                        return None
                    continue
            try:
                return self.sock.recv(65536)
            except (socket.timeout, ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                if time.monotonic() >= deadline:
                    return None
            except (ssl.SSLError, OSError):
                return b""
        return b""

    def write(self, data):
        try:
            self.sock.settimeout(10.0)
            self.sock.sendall(data)
            return True
        except (OSError, ssl.SSLError):
            return False
        finally:
            try:
                self.sock.settimeout(_POLL)
            except OSError:
                pass

    def close(self):
        if self._closed:
            return
        self._closed = True
        try:
            socket.socket.shutdown(self.sock, socket.SHUT_RDWR)
        except OSError:
            pass

    def release(self):
        try:
            self.sock.close()
        except OSError:
            pass


class RelayStream:
    """A conversation whose TLS the C++ relay terminates: its plaintext comes
    in messages, writes go out through the relay (one TLS write each)."""

    def __init__(self, relay, relay_id):
        self.relay = relay
        self.relay_id = relay_id
        self._q = queue.Queue()
        self._closed = False
        self._gone = False

    def feed(self, data):
        self._q.put(bytes(data))

    def feed_end(self):
        # The relay closed the connection: nothing written from now on
        # reaches anyone (a long reply stops here).
        self._gone = True
        self._q.put(b"")

    def read(self, timeout):
        if self._closed:
            return b""
        try:
            data = self._q.get(timeout=max(0.0, timeout))
        except queue.Empty:
            return None
        if not data:
            self._closed = True
        return data

    def write(self, data):
        # In pieces: one relay message must fit its packet socket's buffers.
        view = memoryview(data)
        for at in range(0, len(view), _RELAY_PIECE):
            if self._closed or self._gone or not self.relay.send(self.relay_id, view[at:at + _RELAY_PIECE]):
                return False
        return not (self._closed or self._gone)

    def close(self):
        if not self._closed:
            self._closed = True
            self.relay.close(self.relay_id)

    def release(self):
        pass


# ---- requests ----

class Request:
    def __init__(self, method, target, version, headers, body):
        self.method = method      # bytes
        self.target = target      # raw bytes as they came
        self.version = version    # bytes
        self.headers = headers    # [(name, value)] texts (latin-1), in order
        self.body = body

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None

    def path(self):
        target = self.target
        for scheme in (b"http://", b"https://"):
            if target[:len(scheme)].lower() == scheme:
                slash = target.find(b"/", len(scheme))
                target = b"/" if slash < 0 else target[slash:]
        return target.split(b"?", 1)[0]

    def query(self):
        parts = self.target.split(b"?", 1)
        return parts[1] if len(parts) > 1 else b""

    def keep_alive(self):
        conn = (self.header("Connection") or "").lower()
        if self.version == b"HTTP/1.0":
            return "keep-alive" in conn
        return "close" not in conn


class Reader:
    """Cuts requests out of a stream."""

    def __init__(self, stream, stop):
        self.stream = stream
        self.stop = stop
        self.buf = bytearray()

    def _more(self, deadline):
        while not self.stop.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            data = self.stream.read(min(left, _POLL))
            if data is None:
                continue
            if not data:
                return False
            self.buf += data
            return True
        return False

    def head(self):
        """(request line, header lines) or None at a clean end."""
        deadline = time.monotonic() + _IDLE_TIMEOUT
        while True:
            # A request may end its head with CR LF CR LF or LF LF.
            end, sep = self.buf.find(b"\r\n\r\n"), 4
            lf = self.buf.find(b"\n\n")
            if lf >= 0 and (end < 0 or lf < end):
                end, sep = lf, 2
            if end >= 0:
                head = bytes(self.buf[:end])
                del self.buf[:end + sep]
                lines = [l[:-1] if l.endswith(b"\r") else l for l in head.split(b"\n")]
                while lines and not lines[0]:
                    lines.pop(0)  # blank lines before a request line are allowed
                if not lines:
                    continue
                return lines[0], lines[1:]
            if len(self.buf) > _MAX_HEAD:
                raise ProtocolError("request head beyond %d bytes" % _MAX_HEAD)
            got = self._more(deadline)
            if not got:
                if self.buf.strip():
                    raise ProtocolError("connection ended inside a request head")
                return None

    def exactly(self, n):
        deadline = time.monotonic() + _IDLE_TIMEOUT
        while len(self.buf) < n:
            if not self._more(deadline):
                raise ProtocolError("connection ended inside a request body")
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def line(self):
        deadline = time.monotonic() + _IDLE_TIMEOUT
        while b"\n" not in self.buf:
            if len(self.buf) > _MAX_HEAD or not self._more(deadline):
                raise ProtocolError("bad chunk line")
        i = self.buf.index(b"\n")
        out = bytes(self.buf[:i]).rstrip(b"\r")
        del self.buf[:i + 1]
        return out

    def chunked(self):
        body = bytearray()
        while True:
            size_text = self.line().split(b";", 1)[0].strip()
            try:
                size = int(size_text, 16)
            except ValueError:
                raise ProtocolError("bad chunk size %r" % size_text)
            if size == 0:
                while self.line():
                    pass  # trailers
                return bytes(body)
            if len(body) + size > _MAX_BODY:
                raise ProtocolError("request body beyond %d bytes" % _MAX_BODY)
            body += self.exactly(size)
            self.line()


def parse_head(line, header_lines):
    # Split on the first and last blank so the target keeps any byte.
    first = line.find(b" ")
    last = line.rfind(b" ")
    if first <= 0 or last <= first:
        raise ProtocolError("bad request line %r" % line[:100])
    method, target, version = line[:first], line[first + 1:last], line[last + 1:]
    if not version.startswith(b"HTTP/1."):
        raise ProtocolError("bad version %r" % version[:20])
    headers = []
    for h in header_lines:
        name, sep, value = h.partition(b":")
        if not sep or not name.strip():
            raise ProtocolError("bad header line %r" % h[:100])
        headers.append((name.decode("latin-1"), value.strip(b" \t").decode("latin-1")))
    return method, target, version, headers


# ---- replies ----

def _body_of(reply):
    # A large body travels as a short piece and a repeat count: command
    # lines are bounded.
    repeat = int(reply.get("body_repeat", 1))
    if repeat < 1:
        raise ValueError("body_repeat is at least 1")
    if "body_hex" in reply:
        return bytes.fromhex(reply["body_hex"]) * repeat
    text = reply.get("body", "")
    encoding = reply.get("encoding", "utf-8").lower()
    if encoding not in ("utf-8", "gbk"):
        raise ValueError("encoding must be utf-8 or gbk, not %r" % encoding)
    return text.encode(encoding) * repeat


def _stream_blocks(piece, total):
    """A streamed body: `piece` over and over up to `total` bytes, made one
    block at a time, so that a reply of any size costs one block of memory."""
    unit = piece * max(1, _STREAM_BLOCK // len(piece))
    left = total
    while left > 0:
        block = unit[:left]
        left -= len(block)
        yield block


def check_reply(reply):
    """Refuses a malformed scripted reply when it is set, not when played."""
    if not isinstance(reply, dict):
        raise ValueError("a reply is a JSON object")
    known = {"status", "reason", "headers", "header_lines", "line_end", "body", "encoding",
             "body_hex", "body_repeat", "delay_ms", "chunked", "chunk_size", "chunk_delay_ms",
             "close_delimited", "content_length", "no_answer", "hold_ms", "close", "gate", "stream_size"}
    unknown = set(reply) - known
    if unknown:
        raise ValueError("unknown reply keys %s" % sorted(unknown))
    _body_of(reply)
    int(reply.get("status", 200))
    for pair in reply.get("headers", []):
        if len(pair) != 2:
            raise ValueError("a header is [name, value]")
    if reply.get("line_end", "crlf") not in ("crlf", "lf"):
        raise ValueError("line_end is crlf or lf")
    if reply.get("chunked") and reply.get("close_delimited"):
        raise ValueError("chunked and close_delimited exclude each other")
    if "stream_size" in reply:
        if int(reply["stream_size"]) < 0:
            raise ValueError("stream_size is at least 0")
        if not _body_of(reply):
            raise ValueError("a streamed body repeats a body of at least one byte")


class Pages:
    def __init__(self, stop):
        self._stop = stop
        self._lock = threading.Condition()
        self._routes = {}            # (method, path) -> deque of replies
        self._repeat = set()         # routes whose last reply stays
        self._handlers = {}          # (method, path) -> fn(record) -> reply: pages with logic
        self._pattern_handlers = []  # (method, compiled path pattern, fn): pages of many paths
        self._describers = []        # (method, compiled path pattern, fn): fields a record gets
        self._records = []
        self._conversations = {}     # number -> {"listener", "open", "requests", "client_cert"}
        self._streams = {}           # number -> stream, while open
        self._count = 0
        self.users = {}              # (name, suffix) -> {"name","suffix","password","items"}
        self._listeners = []
        self._route_resets = []      # fn(): state of page modules a route clear also resets
        self._gates = set()          # gates opened by page_release

    # ---- scripting ----
    def set_route(self, method, path, replies, append=False, repeat=False):
        for r in replies:
            check_reply(r)
        key = (method.upper(), path)
        with self._lock:
            if append and key in self._routes:
                self._routes[key].extend(replies)
            elif replies:
                self._routes[key] = collections.deque(replies)
            else:
                self._routes.pop(key, None)
            if repeat:
                self._repeat.add(key)
            elif not append:
                self._repeat.discard(key)

    def handle(self, method, path, fn):
        """A page made by code (the login page, say): fn(record) gives the
        reply (a dict as scripted) of a request nothing scripted answers;
        fn None removes it."""
        with self._lock:
            if fn is None:
                self._handlers.pop((method.upper(), path), None)
            else:
                self._handlers[(method.upper(), path)] = fn

    def handle_pattern(self, method, pattern, fn):
        """A page made by code for every path the regular expression matches
        whole ("/mdm/<user>/<session>/...", say); exact paths come first."""
        with self._lock:
            self._pattern_handlers.append((method.upper(), re.compile(pattern), fn))

    def describe(self, method, pattern, fn):
        """fn(record) gives fields (a dict) added to the record of every
        request whose path the regular expression matches whole, before the
        record can be read: a reader that sees the request sees them too,
        whatever replies to it."""
        with self._lock:
            self._describers.append((method.upper(), re.compile(pattern), fn))

    def routes(self):
        with self._lock:
            return [{"method": m, "path": p, "queued": len(q), "repeat": (m, p) in self._repeat}
                    for (m, p), q in self._routes.items()]

    def _take(self, method, path):
        with self._lock:
            for key in ((method, path), ("*", path)):
                q = self._routes.get(key)
                if q:
                    if len(q) == 1 and key in self._repeat:
                        return dict(q[0]), None
                    return q.popleft(), None
            handler = self._handlers.get((method, path)) or self._handlers.get(("*", path))
            if handler is None:
                handler = next((fn for m, rx, fn in self._pattern_handlers
                                if m in (method, "*") and rx.fullmatch(path)), None)
            return None, handler

    # ---- users ----
    def set_user(self, name, suffix="", password="", items=None, remove=False):
        with self._lock:
            if remove:
                self.users.pop((name, suffix), None)
            else:
                self.users[(name, suffix)] = {"name": name, "suffix": suffix, "password": password,
                                              "items": dict(items or {})}

    def user(self, name, suffix=""):
        """The test user (a dict) or None; for the login page."""
        with self._lock:
            u = self.users.get((name, suffix))
            return dict(u) if u else None

    def user_list(self):
        with self._lock:
            return [dict(u) for u in self.users.values()]

    # ---- records ----
    def requests(self, clear=False):
        with self._lock:
            out = list(self._records)
            if clear:
                self._records.clear()
            return out

    def on_route_clear(self, reset):
        """`reset()` runs whenever the routes are cleared (a page module's
        own scripted state)."""
        self._route_resets.append(reset)

    def clear(self, routes=False):
        with self._lock:
            self._records.clear()
            if routes:
                self._routes.clear()
                self._repeat.clear()
                self._gates.clear()
        if routes:
            for reset in self._route_resets:
                reset()

    def wait(self, predicate, timeout):
        return waiting.wait_until(self._lock, predicate, timeout, self._stop)

    def wait_requests(self, count, timeout, method=None, path=None):
        def matching():
            return [r for r in self._records
                    if (method is None or r["method"] == method) and (path is None or r["path"] == path)]
        self.wait(lambda: len(matching()) >= count, timeout)
        with self._lock:
            return matching()

    def wait_closed(self, number, timeout):
        return self.wait(lambda: number in self._conversations and
                         not self._conversations[number]["open"], timeout)

    def conversations(self):
        with self._lock:
            return [dict(v, connection=k) for k, v in sorted(self._conversations.items())]

    def release(self, gate):
        """Opens a gate: replies held on it go on (and later ones pass)."""
        with self._lock:
            self._gates.add(gate)
            self._lock.notify_all()

    def _wait_gate(self, gate):
        # Bounded like a held request; the stop opens every gate.
        self.wait(lambda: gate in self._gates, _MAX_HOLD_MS / 1000.0)

    def drop(self):
        with self._lock:
            streams = list(self._streams.values())
        for s in streams:
            s.close()
        return len(streams)

    # ---- listeners ----
    def listen(self, name, host, port, ssl_context=None):
        """A listener of its own (plain HTTP, or HTTPS without the control
        protocol); returns the port."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(16)
        sock.settimeout(_POLL)
        t = threading.Thread(target=self._accept_loop, args=(name, sock, ssl_context),
                             name="gw-pages-" + name, daemon=True)
        self._listeners.append((sock, t))
        t.start()
        return sock.getsockname()[1]

    def stop(self):
        self.drop()
        for sock, t in self._listeners:
            t.join(timeout=5)
            try:
                sock.close()
            except OSError:
                pass

    def _accept_loop(self, name, sock, ssl_context):
        while not self._stop.is_set():
            try:
                raw, _ = sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            threading.Thread(target=self._adopt, args=(name, raw, ssl_context),
                             name="gw-page", daemon=True).start()

    def _adopt(self, name, raw, ssl_context):
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if ssl_context is None:
            self.serve(SocketStream(raw), name, False)
            return
        # Generous: a sanitized client on a loaded CI machine can take many
        # seconds for its side of the handshake.
        raw.settimeout(60.0)
        try:
            sock = ssl_context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        self.serve(SocketStream(sock), name, sock.getpeercert(binary_form=True) is not None)

    # ---- one conversation ----
    def serve(self, stream, listener, client_cert):
        """Runs one HTTP conversation to its end, on the calling thread."""
        with self._lock:
            self._count += 1
            number = self._count
            self._conversations[number] = {"listener": listener, "open": True, "requests": 0,
                                           "client_cert": bool(client_cert), "body_sent": 0}
            self._streams[number] = stream
            self._lock.notify_all()
        reader = Reader(stream, self._stop)
        try:
            while not self._stop.is_set():
                try:
                    head = reader.head()
                    if head is None:
                        break
                    method, target, version, headers = parse_head(*head)
                    req = Request(method, target, version, headers, b"")
                    if (req.header("Expect") or "").lower() == "100-continue":
                        stream.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                    if "chunked" in (req.header("Transfer-Encoding") or "").lower():
                        req.body = reader.chunked()
                    elif req.header("Content-Length") is not None:
                        try:
                            length = int(req.header("Content-Length"))
                        except ValueError:
                            raise ProtocolError("bad Content-Length")
                        if length < 0 or length > _MAX_BODY:
                            raise ProtocolError("Content-Length %d out of range" % length)
                        req.body = reader.exactly(length)
                except ProtocolError as e:
                    self._answer(stream, {"status": 400, "body": str(e)}, b"GET", close=True)
                    break
                record = self._record(number, listener, client_cert, req)
                reply, handler = self._take(req.method.decode("latin-1").upper(), req.path().decode("latin-1"))
                if reply is None and handler is not None:
                    try:
                        reply = handler(record)
                        check_reply(reply)
                    except Exception as e:  # a broken page answers 500 and says why
                        reply = {"status": 500, "body": "page failed: %s: %s" % (type(e).__name__, e)}
                if reply is None:
                    reply = {"status": 404, "body": "no reply scripted for %s %s" % (
                        req.method.decode("latin-1"), req.path().decode("latin-1"))}
                if not self._answer(stream, reply, req.method, close=not req.keep_alive(),
                                    sent=lambda n, c=number: self._count_sent(c, n)):
                    break
        finally:
            stream.close()
            stream.release()
            with self._lock:
                self._conversations[number]["open"] = False
                self._streams.pop(number, None)
                self._lock.notify_all()

    def _record(self, number, listener, client_cert, req):
        entry = {"listener": listener, "connection": number, "method": req.method.decode("latin-1"),
                 "target_hex": req.target.hex(), "target": req.target.decode("latin-1"),
                 "path": req.path().decode("latin-1"), "query": req.query().decode("latin-1"),
                 "version": req.version.decode("latin-1"),
                 "headers": [[k, v] for k, v in req.headers], "body_hex": req.body.hex(),
                 "client_cert": bool(client_cert)}
        self._describe(entry)
        with self._lock:
            self._conversations[number]["requests"] += 1
            self._records.append(entry)
            if len(self._records) > _MAX_RECORDED:
                del self._records[0]
            self._lock.notify_all()
        return entry

    def _describe(self, entry):
        with self._lock:
            describers = [fn for m, rx, fn in self._describers
                          if m in (entry["method"].upper(), "*") and rx.fullmatch(entry["path"])]
        for fn in describers:
            entry.update(fn(entry))

    def _count_sent(self, number, n):
        with self._lock:
            self._conversations[number]["body_sent"] += n

    def _sleep(self, ms):
        # Delays end early when the gateway stops.
        if ms > 0:
            self._stop.wait(min(ms, _MAX_HOLD_MS) / 1000.0)

    def _answer(self, stream, reply, method, close=False, sent=lambda n: None):
        """Plays one reply; False when the connection is to end. sent(n)
        counts the body bytes handed to the connection."""
        if reply.get("no_answer"):
            # Held until the bound, the client's close or the stop; then cut.
            hold = min(int(reply.get("hold_ms", _DEFAULT_HOLD_MS)), _MAX_HOLD_MS) / 1000.0
            deadline = time.monotonic() + hold
            while not self._stop.is_set() and time.monotonic() < deadline:
                data = stream.read(min(_POLL, max(0.0, deadline - time.monotonic())))
                if data == b"":
                    break
            return False
        if "gate" in reply:
            self._wait_gate(str(reply["gate"]))
        self._sleep(int(reply.get("delay_ms", 0)))
        status = int(reply.get("status", 200))
        eol = b"\n" if reply.get("line_end") == "lf" else b"\r\n"
        body = _body_of(reply)
        streamed = reply.get("stream_size")
        head_only = method.upper() == b"HEAD"
        if streamed is not None:
            length = int(streamed)
            blocks = iter(()) if head_only else _stream_blocks(body, length)
        else:
            length = len(body)
            blocks = iter(()) if head_only or not body else iter((body,))
        body_len = 0 if head_only else length
        chunked = bool(reply.get("chunked"))
        close_delimited = bool(reply.get("close_delimited"))
        announced = reply.get("content_length")
        head = [("HTTP/1.1 %d %s" % (status, reply.get("reason", REASONS.get(status, "Status")))).encode("latin-1")]
        for name, value in reply.get("headers", []):
            head.append(("%s: %s" % (name, value)).encode("utf-8"))
        for line in reply.get("header_lines", []):
            head.append(line.encode("utf-8"))
        if chunked:
            head.append(b"Transfer-Encoding: chunked")
        elif not close_delimited:
            head.append(b"Content-Length: %d" % (length if announced is None else int(announced)))
        cut = (announced is not None and int(announced) > body_len)
        end = close or close_delimited or cut or bool(reply.get("close"))
        if end and not close_delimited:
            head.append(b"Connection: close")
        data = eol.join(head) + eol + eol
        if not chunked:
            if streamed is None:
                # Head and body in one write, as a small page travels.
                piece = next(blocks, b"")
                if not stream.write(data + piece):
                    return False
                sent(len(piece))
                return not end
            if not stream.write(data):
                return False
            for block in blocks:
                if self._stop.is_set() or not stream.write(block):
                    return False
                sent(len(block))
            return not end
        if not stream.write(data):
            return False
        size = max(1, int(reply.get("chunk_size", 1024)))
        gap = int(reply.get("chunk_delay_ms", 0))
        first = True
        for block in blocks:
            for i in range(0, len(block), size):
                piece = block[i:i + size]
                if not first:
                    self._sleep(gap)
                first = False
                if self._stop.is_set() or not stream.write(b"%x\r\n" % len(piece) + piece + b"\r\n"):
                    return False
                sent(len(piece))
        if not first and gap:
            self._sleep(gap)
        if not stream.write(b"0\r\n\r\n"):
            return False
        return not end
