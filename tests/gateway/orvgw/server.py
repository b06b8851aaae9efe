"""The gateway: a TLS listener on loopback whose connections are deframed
into control and data frames and handed to a handler that records them,
answers the session messages, echoes data and plays scripted replies."""

import secrets
import select
import struct
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

from . import codec, hostile, impair, pages, relay, sessions, udpchan, waiting
from . import pages_enrol
from . import pages_geo
from . import pages_mdm
from . import pages_sdkreq
from . import pages_watchlog
from . import pages_logz
from . import pages_login
from . import pages_tunctl
from . import pages_msgc
from . import pages_wblb
from . import pages_nav38
from . import pages_set40
from . import pages_store
from . import pages_adv40
from . import udpcipher as uc
from .codec import u8, u16, u32, ip4

_POLL = 0.2            # every blocking wait re-checks the stop flag this often
_HANDSHAKE_TIMEOUT = 60.0  # a loaded sanitized client can be slow to finish its side
_SEND_TIMEOUT = 10.0
_MAX_RECORDED = 10000  # oldest frames are forgotten beyond this
RESULT_WRONG_PASSWORD = 202  # register answer: user name or password wrong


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
    close_delay_ms: int = 0           # the close request's answer waits this long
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
    dns_silent: set = field(default_factory=set)  # names never answered
    dns_echo_host: bool = True                    # answers carry TLV 221 with the name
    port_result: int = 0                          # result byte of 221 / 222
    vip_pool: str = None          # first address of the pool; None: virtual_ip for everyone
    resume_new_vip: bool = False  # a resume in pool mode hands a new address
    tun: str = None               # TUN device name; None: no forwarding
    tun_addr: str = "198.18.0.1/16"
    tun_mtu: int = 1400
    impair: str = ""              # "drop=N,reorder=N,dup=N,delay_ms=D,seed=S", both directions
    bypass: bool = False          # TLV 215 of the register answer: the peer bypass is on
    # The C++ packet relay (orvgw_relay) for a gateway with a TUN device,
    # and its TLS files {cert, key[, client_ca, tls_min, tls_max]}; None or
    # a missing program: the Python relay.
    relay: str = None
    relay_tls: dict = None
    relay_without_tun: bool = False   # the relay terminates TLS with no device (own checks)
    # Web pages: the plain-HTTP port beside the TLS port (0 any, -1 none) and,
    # with a TUN device, the HTTPS and HTTP ports on the device's address.
    http_port: int = 0
    tun_https_port: int = 0
    tun_http_port: int = 0


class Connection:
    def __init__(self, sock, peer, gateway):
        self.sock = sock
        self.peer = peer
        self.gateway = gateway
        self.deframer = codec.Deframer()
        self.sequence = 0
        self.closed = threading.Event()
        # One TLS object must not read and write from two threads at once.
        # The socket is non-blocking, so the reader holds this lock only for
        # the moment a record is decoded.
        self.io_lock = threading.RLock()
        # The tunnel session this connection carries (set by a successful
        # register or resume); None words mean the configured ones.
        self.word1 = None
        self.word2 = None
        self.virtual_ip = None
        self.index = 0
        # Set when a session is attached, cleared by the next write (its
        # sign-up or resume answer): the device's packets for the session
        # are dropped until then, so nothing reaches a client ahead of it.
        self.held = False

    def next_sequence(self):
        with self.io_lock:
            self.sequence += 1
            return self.sequence

    def send(self, data):
        if isinstance(data, hostile.RawThenClose):
            return self._send_raw_then_close(data)
        with self.io_lock:
            if self.closed.is_set():
                return False
            # Counted first, so a peer that reads the answer sees it counted.
            self.gateway.counters.count_sent(data)
            deadline = time.monotonic() + _SEND_TIMEOUT
            view = memoryview(data)
            while view:
                if time.monotonic() > deadline:
                    return False
                try:
                    n = self.sock.send(view)
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                    # Same bytes again once there is room (the TLS layer
                    # accepts a moved buffer).
                    try:
                        select.select([], [self.sock], [], _POLL)
                    except (OSError, ValueError):
                        return False
                    continue
                except OSError:
                    return False
                view = view[n:]
            self.held = False
        return True

    def _send_raw_then_close(self, data):
        with self.io_lock:
            if self.closed.is_set():
                return False
            try:
                # The plain socket's send: beneath the TLS session.
                socket.socket.sendall(self.sock, data)
            except OSError:
                return False
        self.close()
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


class RelayedConnection(Connection):
    """A connection whose TLS the C++ relay terminates: writes go through it."""

    def __init__(self, relay_id, gateway):
        super().__init__(None, None, gateway)
        self.relay_id = relay_id

    def send(self, data):
        if isinstance(data, hostile.RawThenClose):
            return False  # the relay holds the TLS session
        with self.io_lock:
            if self.closed.is_set():
                return False
            self.gateway.counters.count_sent(data)
            sent = self.gateway.relay.send(self.relay_id, data)
            self.held = False
            return sent

    def close(self):
        if self.closed.is_set():
            return
        self.closed.set()
        self.gateway.relay.close(self.relay_id)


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
        self.counters = sessions.Counters()
        self.sessions = sessions.SessionTable(settings.vip_pool)
        self._ports = {}             # port -> connection index, registered now
        self._port_log = []          # every port request: {action, port, connection}
        self._scheduler = impair.Scheduler()
        plan = impair.parse_plan(settings.impair)
        self.impair_up = impair.Impairer(self._scheduler, plan)     # client -> TUN / echo
        self.impair_down = impair.Impairer(self._scheduler, plan)   # TUN -> client
        self.udp = udpchan.UdpChannel(self, settings.host)
        if not settings.udp_port:
            settings.udp_port = self.udp.port
        self._check_block = None
        self.tun = None
        if settings.tun:
            from . import tun  # Linux-only; loaded only when asked for
            self.tun = tun.TunDevice(settings.tun, settings.tun_addr, settings.tun_mtu)
            if settings.vip_pool is None and settings.virtual_ip:
                self.tun.route_to(settings.virtual_ip)
        self.pages = pages.Pages(self._stop)
        sdkreq = pages_sdkreq.register(self.pages)
        pages_mdm.register(self.pages, sdkreq)  # wraps the ioscmd page: keep it after it
        pages_watchlog.register(self.pages)
        pages_logz.register(self.pages)
        pages_login.register(self.pages)
        pages_msgc.register(self.pages)
        pages_nav38.register(self.pages)
        pages_set40.register(self.pages)
        pages_adv40.register(self.pages)
        pages_store.register(self.pages)
        pages_geo.register(self.pages)
        pages_enrol.register(self.pages)
        pages_wblb.register(self.pages)  # wraps the login page: keep it after it
        self.http_port = None
        self.tun_pages = None        # {"host", "https_port", "http_port"} with a TUN device
        self._relay_http = {}        # relay connection id -> RelayStream of a page conversation
        self.relay = None
        self._relay_passed_zero = {}
        self._relayed = {}           # relay connection id -> RelayedConnection once ready
        self._relay_ids = 0
        self._relay_fast = None
        with_relay = self.tun is not None or settings.relay_without_tun
        program = relay.find(settings.relay) if with_relay else None
        if program and settings.relay_tls:
            self.relay = relay.Relay(program, self.tun.fd if self.tun else None, settings.relay_tls,
                                     self._on_relay)
            self.counters.external = self.relay.counters
            self.sessions.on_change = self._relay_routes

    # ---- life cycle ----
    def start(self):
        t = threading.Thread(target=self._accept_loop, name="gw-accept", daemon=True)
        t.start()
        self._threads.append(t)
        self.udp.start()
        s = self.settings
        if s.http_port >= 0:
            self.http_port = self.pages.listen("http", s.host, s.http_port)
        if self.tun is not None:
            host = str(self.tun.interface.ip)
            self.tun_pages = {"host": host}
            if s.tun_https_port >= 0:
                self.tun_pages["https_port"] = self.pages.listen("tun_https", host, s.tun_https_port,
                                                                 self.ssl_context)
            if s.tun_http_port >= 0:
                self.tun_pages["http_port"] = self.pages.listen("tun_http", host, s.tun_http_port)
        if self.relay:
            self.relay.start()
            self.sync_relay()
        elif self.tun:
            self.tun.start(self._from_tun)

    def stop(self):
        self._stop.set()
        self.drop()
        for t in list(self._threads):
            t.join(timeout=5)
        try:
            self._listener.close()
        except OSError:
            pass
        self._scheduler.stop()
        self.pages.stop()
        if self.relay:
            self.relay.stop()
        self.udp.stop()
        if self.tun:
            self.tun.close()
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
            if self.relay:
                raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with self._lock:
                    self._relay_ids += 1
                    relay_id = self._relay_ids
                self.relay.adopt(relay_id, raw)
                continue
            t = threading.Thread(target=self._serve, args=(raw, peer), name="gw-conn", daemon=True)
            t.start()
            self._threads = [x for x in self._threads if x.is_alive()] + [t]

    def _note(self, text):
        with self._lock:
            self._events.append(text)
            self._lock.notify_all()

    def _serve(self, raw, peer):
        # Every tunnelled packet is its own small TLS record: with Nagle on,
        # a record waits for the client's delayed ACK (~40 ms) whenever an
        # earlier one is unacknowledged, which stalls each TCP window the
        # kernel forwards through the TUN device.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        raw.settimeout(_HANDSHAKE_TIMEOUT)
        try:
            sock = self.ssl_context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self._note("handshake failed: %s" % e)
            raw.close()
            return
        sock.settimeout(0.0)
        conn = Connection(sock, peer, self)
        with self._lock:
            self._connections.append(conn)
            self.connection_count += 1
            index = self.connection_count
            conn.index = index
            self._lock.notify_all()
        first = b""  # until they decide between a page conversation and the control protocol
        try:
            while not self._stop.is_set() and not conn.closed.is_set():
                if not sock.pending():
                    try:
                        readable, _, _ = select.select([sock], [], [], _POLL)
                    except (OSError, ValueError):
                        break
                    if not readable:
                        continue
                try:
                    with conn.io_lock:
                        data = sock.recv(65536)
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                    continue
                except (ssl.SSLError, OSError):
                    break
                if not data:
                    break
                if first is not None:
                    first += data
                    kind = pages.sniff(first)
                    if kind is None:
                        continue
                    data, first = first, None
                    if kind == "http":
                        self._to_pages(conn, sock, data)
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
            self.sessions.unbind(conn)
            with conn.io_lock:
                try:
                    sock.close()
                except OSError:
                    pass
            with self._lock:
                if conn in self._connections:
                    self._connections.remove(conn)
                self._lock.notify_all()

    def _forget(self, conn):
        # A page conversation is no control connection: commands that pick
        # the newest connection must not find it.
        with self._lock:
            if conn in self._connections:
                self._connections.remove(conn)
            self._lock.notify_all()

    def _to_pages(self, conn, sock, first):
        self._forget(conn)
        self.pages.serve(pages.SocketStream(sock, first), "tls",
                         sock.getpeercert(binary_form=True) is not None)

    def _relay_http_data(self, relay_id, payload):
        # Byte 0: a client certificate was presented; then the plaintext.
        stream = self._relay_http.get(relay_id)
        if stream is None:
            conn = self._relayed.pop(relay_id, None)
            if conn is not None:
                conn.closed.set()
                self._forget(conn)
            stream = pages.RelayStream(self.relay, relay_id)
            self._relay_http[relay_id] = stream
            threading.Thread(target=self.pages.serve, args=(stream, "tls", bool(payload[:1] == b"\x01")),
                             name="gw-page", daemon=True).start()
        stream.feed(payload[1:])

    # ---- the C++ relay ----
    def _on_relay(self, kind, relay_id, payload):
        """A message of the relay, on its reading thread (the one thread
        that runs what _serve runs for a Python connection)."""
        if kind == relay.READY:
            conn = RelayedConnection(relay_id, self)
            with self._lock:
                self._connections.append(conn)
                self._relayed[relay_id] = conn
                self.connection_count += 1
                conn.index = self.connection_count
                self._lock.notify_all()
        elif kind == relay.FAILED:
            self._note("handshake failed: %s" % payload.decode("utf-8", "replace"))
        elif kind == relay.FRAME:
            conn = self._relayed.get(relay_id)
            if conn is not None and payload:
                self._on_frame(conn, conn.index,
                               codec.Frame(codec.is_control_byte(payload[0]), bytes(payload)))
        elif kind == relay.HTTP:
            self._relay_http_data(relay_id, payload)
        elif kind == relay.CLOSED:
            stream = self._relay_http.pop(relay_id, None)
            if stream is not None:
                stream.feed_end()
                return
            conn = self._relayed.pop(relay_id, None)
            if conn is None:
                return
            why = payload.decode("utf-8", "replace")
            if why.startswith("broke: "):
                self._note("connection %d broke: %s" % (conn.index, why[len("broke: "):]))
            conn.closed.set()
            self.sessions.unbind(conn)
            with self._lock:
                if conn in self._connections:
                    self._connections.remove(conn)
                self._lock.notify_all()
        elif kind == relay.TUN:
            self._from_tun(payload)
        elif kind == relay.ENDED:
            if not self._stop.is_set():
                self._note("relay ended (exit status %s)" % self.relay.returncode)
            for relay_id in list(self._relayed) + list(self._relay_http):
                self._on_relay(relay.CLOSED, relay_id, b"")

    def _relay_routes(self, routes):
        """The session table changed: the relay routes device packets anew."""
        self.relay.set_routes([(vip, c.relay_id) for vip, c in routes.items()
                               if isinstance(c, RelayedConnection)])

    def sync_relay(self):
        """Data packets bypass Python unless something here must see each one:
        echo, impairment, or a script played on data."""
        if self.relay is None:
            return
        with self._lock:
            scripted = "data" in self._scripts
        fast = not (self.settings.echo or scripted or self.impair_up.plan.active
                    or self.impair_down.plan.active)
        if fast != self._relay_fast:
            self._relay_fast = fast
            self.relay.set_fast(fast)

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
            self.counters.control_in(frame.msg_type)
            try:
                msg = codec.decode_message(frame.data)
            except codec.CodecError as e:
                entry["error"] = str(e)
        else:
            self.counters.add("data_from_clients")
        self._record(entry)
        with self._lock:
            scripted = list(self._scripts.get(frame.msg_type if frame.control else "data", []))
        for out in scripted:
            conn.send(out)
        if scripted:
            return
        if not frame.control:
            self._on_data(conn, frame.data)
            return
        if msg is not None and self.settings.registration:
            self._answer(conn, msg)

    # ---- data path ----
    def _on_data(self, conn, packet):
        if uc.ports(packet) == (uc.GETDST_PORT, uc.GETDST_PORT):
            self.bypass_relay(packet, conn.peer, conn.send)
            return
        forward = False
        if self.tun is not None:
            if conn.virtual_ip is None:
                self.counters.add("dropped_unregistered")
            elif len(packet) < 20 or codec.ip4_text(packet[12:16]) != conn.virtual_ip:
                # Only the client's own address may enter the kernel.
                self.counters.add("dropped_wrong_source")
            else:
                forward = True
        if not forward and not self.settings.echo:
            return
        self.impair_up.process(packet, lambda p: self._deliver_up(conn, p, forward))

    def _deliver_up(self, conn, packet, forward):
        if self.settings.echo:
            conn.send(packet)
        if forward:
            # Counted before the write: the kernel's answer may come back
            # before write() returns here.
            self.counters.add("to_tun_packets")
            self.counters.add("to_tun_bytes", len(packet))
            if not self.tun.write(packet):
                self.counters.add("to_tun_packets", -1)
                self.counters.add("to_tun_bytes", -len(packet))
                self.counters.add("tun_write_errors")

    def _from_tun(self, packet):
        if len(packet) < 20 or packet[0] >> 4 != 4:
            self.counters.add("dropped_not_ipv4")
            return
        conn = self.sessions.connection_for(codec.ip4_text(packet[16:20]))
        if conn is None or conn.held:
            self.counters.add("dropped_no_client")
            return
        self.counters.add("from_tun_packets")
        self.counters.add("from_tun_bytes", len(packet))
        # A plain data frame: the client's stack takes the IPv4 packet as it is.
        self.impair_down.process(packet, conn.send)

    def on_udp_data(self, packet, reply):
        """A data packet that came over the UDP channel."""
        if self.settings.echo:
            reply(packet)
        if self.tun is not None and len(packet) >= 20:
            conn = self.sessions.connection_for(codec.ip4_text(packet[12:16]))
            if conn is None:
                self.counters.add("dropped_unregistered")
            elif self.tun.write(packet):
                self.counters.add("to_tun_packets")
                self.counters.add("to_tun_bytes", len(packet))
            else:
                self.counters.add("tun_write_errors")

    def bypass_relay(self, packet, observed, reply):
        """A get-destination packet of the peer bypass: the public pair of
        the sender is filled in from where it came from; a request for the
        virtual peer is answered at once, any other packet goes on to the
        client holding its destination VIP as a plain data frame."""
        try:
            w = uc.bypass_words(packet)
        except uc.FrameError:
            self.counters.add("udp_frame_errors")
            return
        src = struct.unpack("!I", packet[12:16])[0]
        dst = struct.unpack("!I", packet[16:20])[0]
        addr = struct.unpack("!I", codec.ip4(observed[0]))[0] if observed else 0
        port = observed[1] if observed else 0
        if w[0] == 1:
            w[3], w[5] = addr, (port << 16) | (w[5] & 0xFFFF)
        else:
            w[4], w[5] = addr, (w[5] & 0xFFFF0000) | port
        peer = self.udp.peer
        if w[0] == 1 and peer is not None and dst == peer.vip:
            self.counters.add("bypass_relayed")
            reply(peer.answer_getdst(w))
            return
        conn = self.sessions.connection_for(codec.ip4_text(packet[16:20]))
        if conn is None:
            self.counters.add("dropped_no_client")
            return
        self.counters.add("bypass_relayed")
        conn.send(uc.bypass_packet(uc.GETDST_PORT, src, dst, w,
                                   struct.unpack("!H", packet[4:6])[0]))

    def set_impairment(self, plan, direction="both"):
        if direction not in ("both", "up", "down"):
            raise ValueError("direction must be both, up or down, not %r" % direction)
        if direction in ("both", "up"):
            self.impair_up.configure(plan)
            self._relay_passed_zero["up"] = self._relay_passed("up")
        if direction in ("both", "down"):
            self.impair_down.configure(plan)
            self._relay_passed_zero["down"] = self._relay_passed("down")
        self.sync_relay()

    def _relay_passed(self, direction):
        # Packets the relay moved itself: those an inactive plan would count.
        if self.relay is None:
            return 0
        n = self.relay.counters()
        if direction == "up":
            return n["to_tun_packets"] + n["tun_write_errors"]
        return n["from_tun_packets"]

    def impairment(self):
        out = {}
        for direction, impairer in (("up", self.impair_up), ("down", self.impair_down)):
            stats = dict(impairer.stats)
            stats["packets"] += (self._relay_passed(direction)
                                 - self._relay_passed_zero.get(direction, 0))
            out[direction] = dict(impairer.plan.as_dict(), **stats)
        return out

    # ---- control answers ----
    def reply(self, conn, msg_type, tlvs):
        s = self.settings
        w1 = s.word1 if conn.word1 is None else conn.word1
        w2 = s.word2 if conn.word2 is None else conn.word2
        return codec.encode_message(msg_type, tlvs, w1, w2, conn.next_sequence(),
                                    s.global_id or None)

    def register_response_tlvs(self, virtual_ip=None, result=None):
        s = self.settings
        T = codec.RegisterResponseTlv
        result = s.reject_result if result is None else result
        if result is not None:
            tlvs = [(T.RESULT, u8(result))]
            if s.attempts_left is not None:
                tlvs.append((T.ATTEMPTS_LEFT, u8(s.attempts_left)))
            return tlvs
        tlvs = [(T.RESULT, u8(0)), (T.VIRTUAL_IP, ip4(virtual_ip or s.virtual_ip)),
                (T.NETMASK, ip4(s.netmask))]
        for start, end, mask in s.segments:
            tlvs += [(T.SEGMENT_BOUND, ip4(start)), (T.SEGMENT_BOUND, ip4(end)), (T.NETMASK, ip4(mask))]
        tlvs += [(T.KEEPALIVE, u32(s.keepalive)), (T.UDP_KEEPALIVE, u32(s.udp_keepalive)),
                 (T.UDP_PORT, u16(s.udp_port)), (T.SIP_PORT, u16(s.sip_port)),
                 (T.CIPHER_ID, u32(s.cipher_id)), (T.KEY_SEED, s.key_seed), (T.IV, s.iv),
                 (T.KEY_THIRD, self.check_block()),
                 (T.ID_LIFETIME, u32(60)), (T.ID_LIFETIME, u32(60)),
                 (T.BYPASS, u32(1 if s.bypass else 0)), (T.TCP_OVER_UDP, u32(0)),
                 (T.DEVICE_VERSION, s.device_version.encode()), (T.TOKEN, s.token.encode())]
        if s.attempts_left is not None:
            tlvs.append((T.ATTEMPTS_LEFT, u8(s.attempts_left)))
        return tlvs

    def check_block(self):
        # The register key's check block; made once, the key never changes.
        if self._check_block is None:
            self._check_block = uc.check_block(self.settings.key_seed, self.settings.iv)
        return self._check_block

    def _attach(self, conn, session):
        # Held until the answer is written; the relay holds likewise from
        # a new source to its next write.
        conn.held = True
        conn.word1, conn.word2, conn.virtual_ip = session.word1, session.word2, session.virtual_ip
        if isinstance(conn, RelayedConnection):
            self.relay.set_source(conn.relay_id, session.virtual_ip)
        self.sessions.bind(session.virtual_ip, conn)
        if self.tun is not None:
            try:
                self.tun.route_to(session.virtual_ip)
            except RuntimeError as e:
                self._note("route to %s failed: %s" % (session.virtual_ip, e))

    def _refuse_account(self, msg):
        # With test users set (--user), a sign-up of anyone else or with
        # another password gets result 202 ("user name or password wrong");
        # None lets it go on.
        why = pages_tunctl.registration_refused(self.pages, msg)
        if why is None:
            return None
        self._note("sign-up refused: %s" % why)
        return RESULT_WRONG_PASSWORD

    def _answer(self, conn, msg):
        s = self.settings
        t = msg.msg_type
        if t == codec.REGISTER_REQUEST:
            vip = None
            refused = self._refuse_account(msg)
            if s.reject_result is None and refused is None:
                self.sessions.unbind(conn)
                session = self.sessions.register(s.word1, s.word2, s.virtual_ip)
                self._attach(conn, session)
                vip = session.virtual_ip
                self.udp.register_key(s.key_seed, s.iv)
            conn.send(self.reply(conn, codec.REGISTER_RESPONSE, self.register_response_tlvs(vip, refused)))
        elif t == codec.RESUME_REQUEST:
            vip = s.virtual_ip
            if s.reject_result is None:
                self.sessions.unbind(conn)
                session = self.sessions.resume(msg.word1, msg.word2, s.word1, s.word2,
                                               s.virtual_ip, s.resume_new_vip)
                self._attach(conn, session)
                vip = session.virtual_ip
            elif conn.word1 is None:
                # A refusal still names the session the client asked for.
                conn.word1, conn.word2 = msg.word1, msg.word2
            result = s.reject_result if s.reject_result is not None else 0
            conn.send(self.reply(conn, codec.RESUME_RESPONSE, [
                (codec.ResumeResponseTlv.RESULT, u8(result)),
                (codec.ResumeResponseTlv.VIRTUAL_IP, ip4(vip)),
                (codec.ResumeResponseTlv.NETMASK, ip4(s.netmask))]))
        elif t == codec.EXCHANGE_CIPHER_RESPONSE:
            self.udp.key_answered(msg.first(codec.ExchangeCipherResponseTlv.RESULT, b"\xff")[0])
        elif t == codec.KEEPALIVE_REQUEST and s.keepalive_reply:
            conn.send(self.reply(conn, codec.KEEPALIVE_RESPONSE,
                                 [(codec.KeepaliveResponseTlv.RESULT, u8(s.keepalive_result))]))
        elif t == codec.CLOSE_REQUEST:
            answer = self.reply(conn, codec.CLOSE_RESPONSE, [])

            def close_answer():
                # A client that cuts the connection before the answer never
                # learns that the session ended here.
                if conn.send(answer):
                    self._note("close answered")
                else:
                    self._note("close answer found the connection gone")
                conn.close()
            if s.close_delay_ms > 0:
                threading.Timer(s.close_delay_ms / 1000.0, close_answer).start()
            else:
                close_answer()
        elif t in (codec.PORT_REGISTER_REQUEST, codec.PORT_UNREGISTER_REQUEST):
            port = msg.first(codec.PortTlv.PORT, b"\0\0")
            register = t == codec.PORT_REGISTER_REQUEST
            self._note_port(conn, register, port)
            answer = codec.PORT_REGISTER_RESPONSE if register else codec.PORT_UNREGISTER_RESPONSE
            conn.send(self.reply(conn, answer, [(codec.PortTlv.RESULT, u8(s.port_result & 0xFF)),
                                                (codec.PortTlv.PORT, port)]))
        elif t == codec.DNS_REQUEST:
            host = msg.first(codec.DnsTlv.HOST, b"")
            name = host.decode("latin-1").lower()
            if name in {n.lower() for n in s.dns_silent}:
                return
            table = {k.lower(): v for k, v in s.dns.items()}
            tlvs = [(codec.DnsTlv.RESPONSE_HOST, host)] if s.dns_echo_host else []
            tlvs += [(codec.DnsTlv.ADDRESS, ip4(a)) for a in table.get(name, [])]
            conn.send(self.reply(conn, codec.DNS_RESPONSE, tlvs))

    def _note_port(self, conn, register, port_bytes):
        port = int.from_bytes(port_bytes, "big")
        with self._lock:
            self._port_log.append({"action": "register" if register else "unregister",
                                   "port": port, "connection": conn.index})
            if register:
                self._ports[port] = conn.index
            else:
                self._ports.pop(port, None)

    def ports(self):
        with self._lock:
            return sorted(self._ports), list(self._port_log)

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
        if word1 is None:
            word1 = s.word1 if conn.word1 is None else conn.word1
        if word2 is None:
            word2 = s.word2 if conn.word2 is None else conn.word2
        frame = codec.encode_message(msg_type, tlvs, word1, word2,
                                     conn.next_sequence() if sequence is None else sequence,
                                     s.global_id or None)
        return conn.send(frame)

    def hostile(self, kind, msg_type=None):
        """Sends one malformed frame (hostile.KINDS) to the newest connection."""
        with self._lock:
            conn = self._connections[-1] if self._connections else None
        s = self.settings
        w1 = s.word1 if conn is None or conn.word1 is None else conn.word1
        w2 = s.word2 if conn is None or conn.word2 is None else conn.word2
        data = hostile.frame(kind, w1, w2, conn.next_sequence() if conn else 1, msg_type)
        return conn.send(data) if conn else False

    def script(self, on, frames):
        """on: a message type, or "data"; frames replace the automatic answer."""
        with self._lock:
            if frames:
                self._scripts[on] = list(frames)
            else:
                self._scripts.pop(on, None)
        self.sync_relay()

    def received(self):
        with self._lock:
            return list(self._received)

    def events(self, starting=None, timeout=0):
        """The notes so far; with `starting`, first waits (bounded) for one
        that starts with it."""
        if starting is not None:
            self.wait(lambda: any(e.startswith(starting) for e in self._events), timeout)
        with self._lock:
            return list(self._events)

    def clear(self):
        with self._lock:
            self._received.clear()
            self._events.clear()

    def wait(self, predicate, timeout):
        """Waits (bounded) until predicate() holds under the lock."""
        return waiting.wait_until(self._lock, predicate, timeout, self._stop)

    def wait_received(self, count, timeout, msg_type=None):
        """Waits for `count` frames, or for `count` control frames of
        `msg_type` when one is given; returns every frame received."""
        if msg_type is None:
            self.wait(lambda: len(self._received) >= count, timeout)
        else:
            self.wait(lambda: sum(1 for e in self._received
                                  if e["control"] and e["type"] == msg_type) >= count, timeout)
        return self.received()

    def open_connections(self):
        with self._lock:
            return len(self._connections)
