"""The gateway: a TLS listener on loopback whose connections are deframed
into control and data frames and handed to a handler that records them,
answers the session messages, echoes data and plays scripted replies."""

import secrets
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field

from . import codec
from .codec import u8, u16, u32, ip4

_POLL = 0.2            # every blocking wait re-checks the stop flag this often
_HANDSHAKE_TIMEOUT = 10.0
_SEND_TIMEOUT = 10.0
_MAX_RECORDED = 10000  # oldest frames are forgotten beyond this


def _loopback_only(host):
    # Loopback, or an address the test put into its own network namespace
    # (explicitly allowed with allow_any_host).
    return host.startswith("127.") or host == "::1"


@dataclass
class Settings:
    host: str = "127.0.0.1"
    port: int = 0
    allow_any_host: bool = False
    echo: bool = False
    registration: bool = True
    reject_result: int = None          # register answered with this result
    attempts_left: int = None          # TLV 221 in the register answer
    virtual_ip: str = "10.8.0.2"
    netmask: str = "255.255.255.0"
    segments: list = field(default_factory=list)   # [(start, end, mask)] dotted texts
    keepalive: int = 30
    udp_keepalive: int = 0
    keepalive_reply: bool = True
    keepalive_result: int = 1         # 1 answers "alive"
    word1: int = 0x00010001
    word2: int = 0x00020002
    global_id: bytes = b""
    cipher_id: int = 427
    key_seed: bytes = field(default_factory=lambda: secrets.token_bytes(32))
    iv: bytes = field(default_factory=lambda: secrets.token_bytes(16))
    udp_port: int = 0
    sip_port: int = 0
    device_version: str = "TestGateway 1.0"
    token: str = "gw-token-0001"
    dns: dict = field(default_factory=dict)       # host name -> [dotted addresses]


class Connection:
    def __init__(self, sock, peer, gateway):
        self.sock = sock
        self.peer = peer
        self.gateway = gateway
        self.deframer = codec.Deframer()
        self.sequence = 0
        self.closed = threading.Event()
        # One TLS object must not read and write from two threads at once.
        self.io_lock = threading.RLock()

    def next_sequence(self):
        self.sequence += 1
        return self.sequence

    def send(self, data):
        with self.io_lock:
            if self.closed.is_set():
                return False
            deadline = time.monotonic() + _SEND_TIMEOUT
            view = memoryview(data)
            while view:
                if time.monotonic() > deadline:
                    return False
                try:
                    n = self.sock.send(view)
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError, socket.timeout):
                    continue
                except OSError:
                    return False
                view = view[n:]
            return True

    def close(self):
        if self.closed.is_set():
            return
        self.closed.set()
        try:
            # Shut down only: the reading thread closes the socket itself.
            socket.socket.shutdown(self.sock, socket.SHUT_RDWR)
        except OSError:
            pass


class Gateway:
    def __init__(self, settings, ssl_context):
        if not settings.allow_any_host and not _loopback_only(settings.host):
            raise ValueError("the test gateway listens on loopback only, not %r" % settings.host)
        self.settings = settings
        self.ssl_context = ssl_context
        self._lock = threading.Condition()
        self._received = []          # dicts: control, type, data, connection index, error
        self._connections = []
        self._scripts = {}           # message type -> [frame bytes] sent on receipt
        self._events = []            # text notes: handshake failures, broken streams
        self._stop = threading.Event()
        self._threads = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((settings.host, settings.port))
        self._listener.listen(16)
        self._listener.settimeout(_POLL)
        self.port = self._listener.getsockname()[1]
        self.connection_count = 0

    # ---- life cycle ----
    def start(self):
        t = threading.Thread(target=self._accept_loop, name="gw-accept", daemon=True)
        t.start()
        self._threads.append(t)

    def stop(self):
        self._stop.set()
        self.drop()
        for t in list(self._threads):
            t.join(timeout=5)
        try:
            self._listener.close()
        except OSError:
            pass
        with self._lock:
            self._lock.notify_all()

    @property
    def stopped(self):
        return self._stop.is_set()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                raw, peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            t = threading.Thread(target=self._serve, args=(raw, peer), name="gw-conn", daemon=True)
            t.start()
            self._threads = [x for x in self._threads if x.is_alive()] + [t]

    def _note(self, text):
        with self._lock:
            self._events.append(text)
            self._lock.notify_all()

    def _serve(self, raw, peer):
        raw.settimeout(_HANDSHAKE_TIMEOUT)
        try:
            sock = self.ssl_context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self._note("handshake failed: %s" % e)
            raw.close()
            return
        sock.settimeout(_POLL)
        conn = Connection(sock, peer, self)
        with self._lock:
            self._connections.append(conn)
            self.connection_count += 1
            index = self.connection_count
            self._lock.notify_all()
        try:
            while not self._stop.is_set() and not conn.closed.is_set():
                try:
                    with conn.io_lock:
                        data = sock.recv(65536)
                except (socket.timeout, ssl.SSLWantReadError):
                    continue
                except (ssl.SSLError, OSError):
                    break
                if not data:
                    break
                try:
                    frames = conn.deframer.feed(data)
                except codec.CodecError as e:
                    self._note("connection %d broke: %s" % (index, e))
                    break
                for frame in frames:
                    self._on_frame(conn, index, frame)
        finally:
            conn.close()
            with conn.io_lock:
                try:
                    sock.close()
                except OSError:
                    pass
            with self._lock:
                if conn in self._connections:
                    self._connections.remove(conn)
                self._lock.notify_all()

    # ---- frames ----
    def _record(self, entry):
        with self._lock:
            self._received.append(entry)
            del self._received[:-_MAX_RECORDED]
            self._lock.notify_all()

    def _on_frame(self, conn, index, frame):
        entry = {"control": frame.control, "type": frame.msg_type, "data": frame.data,
                 "connection": index}
        msg = None
        if frame.control:
            try:
                msg = codec.decode_message(frame.data)
            except codec.CodecError as e:
                entry["error"] = str(e)
        self._record(entry)
        with self._lock:
            scripted = list(self._scripts.get(frame.msg_type if frame.control else "data", []))
        for out in scripted:
            conn.send(out)
        if scripted:
            return
        if not frame.control:
            if self.settings.echo:
                conn.send(frame.data)
            return
        if msg is not None and self.settings.registration:
            self._answer(conn, msg)

    def reply(self, conn, msg_type, tlvs):
        s = self.settings
        return codec.encode_message(msg_type, tlvs, s.word1, s.word2, conn.next_sequence(),
                                    s.global_id or None)

    def register_response_tlvs(self):
        s = self.settings
        T = codec.RegisterResponseTlv
        if s.reject_result is not None:
            tlvs = [(T.RESULT, u8(s.reject_result))]
            if s.attempts_left is not None:
                tlvs.append((T.ATTEMPTS_LEFT, u8(s.attempts_left)))
            return tlvs
        tlvs = [(T.RESULT, u8(0)), (T.VIRTUAL_IP, ip4(s.virtual_ip)), (T.NETMASK, ip4(s.netmask))]
        for start, end, mask in s.segments:
            tlvs += [(T.SEGMENT_BOUND, ip4(start)), (T.SEGMENT_BOUND, ip4(end)), (T.NETMASK, ip4(mask))]
        tlvs += [(T.KEEPALIVE, u32(s.keepalive)), (T.UDP_KEEPALIVE, u32(s.udp_keepalive)),
                 (T.UDP_PORT, u16(s.udp_port)), (T.SIP_PORT, u16(s.sip_port)),
                 (T.CIPHER_ID, u32(s.cipher_id)), (T.KEY_SEED, s.key_seed), (T.IV, s.iv),
                 (T.ID_LIFETIME, u32(60)), (T.ID_LIFETIME, u32(60)),
                 (T.BYPASS, u32(0)), (T.TCP_OVER_UDP, u32(0)),
                 (T.DEVICE_VERSION, s.device_version.encode()), (T.TOKEN, s.token.encode())]
        if s.attempts_left is not None:
            tlvs.append((T.ATTEMPTS_LEFT, u8(s.attempts_left)))
        return tlvs

    def _answer(self, conn, msg):
        s = self.settings
        t = msg.msg_type
        if t == codec.REGISTER_REQUEST:
            conn.send(self.reply(conn, codec.REGISTER_RESPONSE, self.register_response_tlvs()))
        elif t == codec.RESUME_REQUEST:
            result = s.reject_result if s.reject_result is not None else 0
            conn.send(self.reply(conn, codec.RESUME_RESPONSE, [
                (codec.ResumeResponseTlv.RESULT, u8(result)),
                (codec.ResumeResponseTlv.VIRTUAL_IP, ip4(s.virtual_ip)),
                (codec.ResumeResponseTlv.NETMASK, ip4(s.netmask))]))
        elif t == codec.KEEPALIVE_REQUEST and s.keepalive_reply:
            conn.send(self.reply(conn, codec.KEEPALIVE_RESPONSE,
                                 [(codec.KeepaliveResponseTlv.RESULT, u8(s.keepalive_result))]))
        elif t == codec.CLOSE_REQUEST:
            conn.send(self.reply(conn, codec.CLOSE_RESPONSE, []))
            conn.close()
        elif t in (codec.PORT_REGISTER_REQUEST, codec.PORT_UNREGISTER_REQUEST):
            port = msg.first(codec.PortTlv.PORT, b"\0\0")
            answer = codec.PORT_REGISTER_RESPONSE if t == codec.PORT_REGISTER_REQUEST \
                else codec.PORT_UNREGISTER_RESPONSE
            conn.send(self.reply(conn, answer, [(codec.PortTlv.RESULT, u8(0)),
                                                (codec.PortTlv.PORT, port)]))
        elif t == codec.DNS_REQUEST:
            host = msg.first(codec.DnsTlv.HOST, b"")
            addrs = s.dns.get(host.decode("latin-1"), [])
            tlvs = [(codec.DnsTlv.RESPONSE_HOST, host)] + [(codec.DnsTlv.ADDRESS, ip4(a)) for a in addrs]
            conn.send(self.reply(conn, codec.DNS_RESPONSE, tlvs))

    # ---- commands ----
    def drop(self):
        with self._lock:
            conns = list(self._connections)
        for c in conns:
            c.close()
        return len(conns)

    def send(self, data):
        """Sends raw bytes on the newest connection; False when none is open."""
        with self._lock:
            conn = self._connections[-1] if self._connections else None
        return conn.send(data) if conn else False

    def send_control(self, msg_type, tlvs, word1=None, word2=None, sequence=None):
        with self._lock:
            conn = self._connections[-1] if self._connections else None
        if conn is None:
            return False
        s = self.settings
        frame = codec.encode_message(msg_type, tlvs, s.word1 if word1 is None else word1,
                                     s.word2 if word2 is None else word2,
                                     conn.next_sequence() if sequence is None else sequence,
                                     s.global_id or None)
        return conn.send(frame)

    def script(self, on, frames):
        """on: a message type, or "data"; frames replace the automatic answer."""
        with self._lock:
            if frames:
                self._scripts[on] = list(frames)
            else:
                self._scripts.pop(on, None)

    def received(self):
        with self._lock:
            return list(self._received)

    def events(self):
        with self._lock:
            return list(self._events)

    def clear(self):
        with self._lock:
            self._received.clear()
            self._events.clear()

    def wait(self, predicate, timeout):
        """Waits (bounded) until predicate() holds under the lock."""
        deadline = time.monotonic() + max(0.0, timeout)
        with self._lock:
            while not predicate() and not self._stop.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(min(left, _POLL))
            return predicate()

    def wait_received(self, count, timeout):
        self.wait(lambda: len(self._received) >= count, timeout)
        return self.received()

    def open_connections(self):
        with self._lock:
            return len(self._connections)
