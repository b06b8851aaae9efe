"""The gateway's end of the encrypted UDP channel: one UDP socket beside the
TLS listener. Frames are decrypted with the key slot each frame names;
UDP-detect probes are echoed under the current key; RTP-compressed frames
are rebuilt with the compression ids announced by message 202 (an unknown
id is answered once per frame with message 205, code 201); get-destination
packets of the peer bypass are relayed; a virtual peer (a VIP the gateway
plays itself, with a UDP socket of its own) answers the bypass.

Keys: slot 0 holds the register answer's key from every registration on;
message 200 offers a key for the other slot, which becomes current when the
client answers 201 with result 0 (the client keeps both slots too)."""

import secrets
import socket
import struct
import threading

from . import codec
from . import udpcipher as uc

_POLL = 0.2
_MAX_RECORDED = 2000


def _ip(text_or_int):
    return text_or_int if isinstance(text_or_int, int) else struct.unpack("!I", codec.ip4(text_or_int))[0]


class UdpChannel:
    def __init__(self, gateway, host):
        self.gw = gateway
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(_POLL)
        self.port = self.sock.getsockname()[1]
        self._lock = threading.Condition()
        # One datagram leaves at a time: a burst (the empty datagrams) is
        # not interleaved with a probe's answer sent from the channel's thread.
        self._send_lock = threading.Lock()
        self.keys = {}             # slot -> (key, iv)
        self.current = 0
        self.pending = None        # (slot, key, iv) offered by 200, not yet confirmed
        self.silent = False        # probes are not answered
        self.last_client = None    # (address, port) of the newest frame
        self.decompression = {}    # id -> session dict (from 202)
        self.received = []         # {"kind", "hex", "flags", "source"[, "rebuilt"]}
        self.peer = None
        self._thread = threading.Thread(target=self._loop, name="gw-udp", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        if self.peer:
            self.peer.stop()
        self._thread.join(timeout=5)
        self.sock.close()

    # ---- keys ----
    def register_key(self, key, iv):
        with self._lock:
            self.keys = {0: (key, iv)}
            self.current = 0
            self.pending = None

    def offer_key(self, bad_check=False):
        """The TLVs of a key-update message 200 for the slot not current."""
        key, iv = secrets.token_bytes(32), secrets.token_bytes(16)
        block = uc.check_block(key, iv)
        if bad_check:
            block = uc.check_block(secrets.token_bytes(32), iv)
        with self._lock:
            slot = self.current ^ 1
            self.pending = (slot, key, iv)
        T = codec.ExchangeCipherTlv
        return slot, [(T.CIPHER_ID, codec.u32(427)), (T.KEY_SEED, key), (T.IV, iv),
                      (T.KEY_THIRD, block)]

    def key_answered(self, result):
        with self._lock:
            if self.pending is not None and result == 0:
                slot, key, iv = self.pending
                self.keys[slot] = (key, iv)
                self.current = slot
            self.pending = None
            self._lock.notify_all()

    def current_slot(self):
        with self._lock:
            return self.current

    # ---- RTP ids ----
    def announce(self, msg_type, fields):
        """TLVs of message 202 or 203; 202's id becomes one this side rebuilds."""
        T = codec.CompressionIdTlv
        session = {"id": int(fields["id"]), "source": _ip(fields["source"]),
                   "peer": _ip(fields["peer"]), "first_port": int(fields["first_port"]),
                   "second_port": int(fields["second_port"]), "ssrc": int(fields["ssrc"]),
                   "tos": int(fields.get("profile", 0)), "payload_type": int(fields.get("kind", 0))}
        if msg_type == codec.COMPRESSION_ID_SYN:
            with self._lock:
                self.decompression[session["id"]] = session
        return [(T.ID, codec.u32(session["id"])), (T.SOURCE_ADDRESS, codec.u32(session["source"])),
                (T.FIRST_PORT, codec.u16(session["first_port"])),
                (T.PROFILE, codec.u8(session["tos"])), (T.SSRC, codec.u32(session["ssrc"])),
                (T.KIND, codec.u8(session["payload_type"])),
                (T.PEER_ADDRESS, codec.u32(session["peer"])),
                (T.SECOND_PORT, codec.u16(session["second_port"]))]

    # ---- receive ----
    def _loop(self):
        while not self.gw.stopped:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            self._on_datagram(data, addr)

    def _record(self, entry):
        with self._lock:
            self.received.append(entry)
            del self.received[:-_MAX_RECORDED]
            self._lock.notify_all()

    def _on_datagram(self, data, addr):
        c = self.gw.counters
        c.add("udp_frames_in")
        with self._lock:
            keys = dict(self.keys)
            self.last_client = addr
        try:
            packet, flags = uc.unseal(data, keys, bypass_allowed=False)
        except uc.FrameError as e:
            c.add("udp_frame_errors")
            self.gw._note("udp frame from %s:%d refused: %s" % (addr[0], addr[1], e))
            return
        entry = {"hex": packet.hex(), "flags": flags, "source": "%s:%d" % addr}
        if flags & uc.FLAG_RTP:
            c.add("udp_rtp_in")
            self._on_compressed(packet, entry)
            return
        total = struct.unpack("!H", packet[2:4])[0] if len(packet) >= 20 else 0
        if total < 20 or total > len(packet):
            c.add("udp_frame_errors")
            entry["kind"] = "bad"
            self._record(entry)
            return
        packet = packet[:total]
        entry["hex"] = packet.hex()
        if uc.is_probe(packet):
            entry["kind"] = "probe"
            self._record(entry)
            if not self.silent:
                self.send_to(packet, addr)
                c.add("udp_probes_answered")
            return
        if uc.ports(packet) == (uc.GETDST_PORT, uc.GETDST_PORT):
            entry["kind"] = "getdst"
            self._record(entry)
            self.gw.bypass_relay(packet, addr, lambda p: self.send_to(p, addr))
            return
        entry["kind"] = "data"
        self._record(entry)
        c.add("udp_data_in")
        self.gw.on_udp_data(packet, lambda p: self.send_to(p, addr))

    def _on_compressed(self, frame, entry):
        entry["kind"] = "rtp"
        rtp_id = struct.unpack("!I", frame[2:6])[0]
        with self._lock:
            session = self.decompression.get(rtp_id)
        if session is None:
            self.gw.counters.add("udp_rtp_unknown")
            self._record(entry)
            T = codec.DecompressionTlv
            self.gw.send_control(codec.DECOMPRESSION_ERROR,
                                 [(T.ERROR, codec.u8(201)), (T.ID, codec.u32(rtp_id))])
            return
        try:
            entry["rebuilt"] = uc.rtp_decompress(frame, session).hex()
        except uc.FrameError as e:
            entry["error"] = str(e)
        self._record(entry)

    # ---- send ----
    def send_to(self, packet, addr):
        with self._lock:
            slot = self.current
            pair = self.keys.get(slot)
        if pair is None:
            return False
        try:
            sealed = uc.seal(packet, pair[0], pair[1], slot)
            with self._send_lock:
                self.sock.sendto(sealed, addr)
            return True
        except (OSError, uc.FrameError):
            return False

    def send_last(self, packet):
        with self._lock:
            addr = self.last_client
        return addr is not None and self.send_to(packet, addr)

    def send_raw(self, data):
        with self._lock:
            addr = self.last_client
        if addr is None:
            return False
        with self._send_lock:
            self.sock.sendto(data, addr)
        return True

    def send_empty(self, count):
        with self._lock:
            addr = self.last_client
        if addr is None:
            return 0
        with self._send_lock:
            for _ in range(count):
                self.sock.sendto(b"", addr)
        return count

    # ---- commands ----
    def frames(self):
        with self._lock:
            return list(self.received)

    def wait(self, count, timeout):
        deadline = threading.Event()
        timer = threading.Timer(timeout, deadline.set)
        timer.start()
        try:
            with self._lock:
                while len(self.received) < count and not deadline.is_set() and not self.gw.stopped:
                    self._lock.wait(_POLL)
                return list(self.received)
        finally:
            timer.cancel()

    def clear(self):
        with self._lock:
            self.received.clear()

    def start_peer(self, vip):
        if self.peer is None:
            self.peer = VirtualPeer(self.gw, _ip(vip), self.sock.getsockname()[0])
            self.peer.start()
        return self.peer


class VirtualPeer:
    """A bypass peer played by the gateway: it answers get-destination
    requests for its VIP with its own UDP socket as private and public
    pair, answers bypass detect requests sent to that socket under the
    bypass key, and counts the data sent to it directly."""

    def __init__(self, gateway, vip, host):
        self.gw = gateway
        self.vip = vip
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(_POLL)
        self.address = _ip(self.sock.getsockname()[0])
        self.port = self.sock.getsockname()[1]
        self.ident = 0
        self.received = []   # packets that came directly, in clear
        self._thread = threading.Thread(target=self._loop, name="gw-peer", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._thread.join(timeout=5)
        self.sock.close()

    def answer_getdst(self, words):
        """The response to a relayed request (words of the request)."""
        self.ident += 1
        _, sender, receiver, req_pub, _, pub_ports, req_priv, _, priv_ports = words
        reply = [0, receiver, sender, req_pub, self.address,
                 (pub_ports & 0xFFFF0000) | self.port, req_priv, self.address,
                 (priv_ports & 0xFFFF0000) | self.port]
        return uc.bypass_packet(uc.GETDST_PORT, receiver, sender, reply, self.ident)

    def _loop(self):
        while not self.gw.stopped:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            try:
                packet, flags = uc.unseal(data, {}, bypass_allowed=True)
            except uc.FrameError as e:
                self.gw._note("bypass peer refused a datagram: %s" % e)
                continue
            if not flags & uc.FLAG_BYPASS:
                continue
            total = struct.unpack("!H", packet[2:4])[0] if len(packet) >= 20 else 0
            packet = packet[:total]
            if uc.ports(packet) == (uc.DETECT_PORT, uc.DETECT_PORT) and len(packet) >= 64:
                w = uc.bypass_words(packet)
                if w[0] == 1:
                    self.gw.counters.add("bypass_peer_detects")
                    self.ident += 1
                    src = _ip(addr[0])
                    reply = [0, 1, self.vip, w[2], w[2], self.vip, self.address, src,
                             (self.port << 16) | addr[1]]
                    out = uc.bypass_packet(uc.DETECT_PORT, self.vip, w[2], reply, self.ident)
                    self.sock.sendto(uc.seal(out, uc.BYPASS_KEY, uc.BYPASS_IV, bypass=True), addr)
                continue
            self.gw.counters.add("bypass_peer_direct")
            self.received.append(packet)
