"""Tunnel sessions of the gateway: the virtual IP pool, the session table
(session words -> virtual IP), the virtual-IP -> connection map used to
route packets from the TUN device, and the traffic counters.

All of it is guarded by one lock of its own, never held while sending."""

import ipaddress
import threading
from dataclasses import dataclass

DEFAULT_POOL_START = "198.18.0.2"


class VipPool:
    """Hands out addresses upward from start; an address is never reused
    within one run, so a stale packet cannot reach a newer client."""

    def __init__(self, start=DEFAULT_POOL_START):
        self._next = int(ipaddress.IPv4Address(start))

    def take(self):
        if self._next > 0xFFFFFFFE:
            raise ValueError("virtual IP pool exhausted")
        addr = str(ipaddress.IPv4Address(self._next))
        self._next += 1
        return addr


@dataclass
class Session:
    word1: int
    word2: int
    virtual_ip: str


class Counters:
    _DATA = ("to_tun_packets", "to_tun_bytes", "from_tun_packets", "from_tun_bytes",
             "dropped_wrong_source", "dropped_unregistered", "dropped_no_client",
             "dropped_not_ipv4", "tun_write_errors", "data_from_clients", "data_to_clients",
             "udp_frames_in", "udp_frame_errors", "udp_probes_answered", "udp_data_in",
             "udp_rtp_in", "udp_rtp_unknown", "bypass_relayed", "bypass_peer_detects",
             "bypass_peer_direct")

    def __init__(self):
        self._lock = threading.Lock()
        # Counts kept elsewhere (the C++ relay's shared block): a callable
        # returning {name: total}; a reset remembers them as the new zero.
        self.external = None
        self._external_zero = {}
        self.reset()

    def reset(self):
        with self._lock:
            self._values = dict.fromkeys(self._DATA, 0)
            self._external_zero = self.external() if self.external else {}
            self._control_in = {}
            self._control_out = {}

    def add(self, name, n=1):
        with self._lock:
            self._values[name] += n

    def control_in(self, msg_type):
        with self._lock:
            self._control_in[msg_type] = self._control_in.get(msg_type, 0) + 1

    def control_out(self, msg_type):
        with self._lock:
            self._control_out[msg_type] = self._control_out.get(msg_type, 0) + 1

    def count_sent(self, data):
        """Every write to a client: a control message by its type, else a data frame."""
        if len(data) >= 2 and data[0] & 0x0C == 0:
            self.control_out(data[1])
        elif data:
            self.add("data_to_clients")

    def snapshot(self):
        with self._lock:
            out = dict(self._values)
            if self.external:
                for name, total in self.external().items():
                    out[name] += total - self._external_zero.get(name, 0)
            out["control_received"] = {str(k): v for k, v in sorted(self._control_in.items())}
            out["control_sent"] = {str(k): v for k, v in sorted(self._control_out.items())}
            return out


class SessionTable:
    def __init__(self, pool_start=None):
        self._lock = threading.Lock()
        self.pool = VipPool(pool_start) if pool_start else None
        self._sessions = {}      # (word1, word2) -> Session
        self._routes = {}        # virtual IP -> connection
        self._registrations = 0
        # Called with a copy of the routes after they change (outside the lock).
        self.on_change = None

    def _changed(self):
        if self.on_change is not None:
            with self._lock:
                routes = dict(self._routes)
            self.on_change(routes)

    def use_pool(self, start):
        with self._lock:
            self.pool = VipPool(start) if start else None

    def register(self, base_word1, base_word2, fixed_ip):
        """A new session: the pool's next address (words made unique per
        registration so a resume finds it) or the fixed address with the
        base words."""
        with self._lock:
            self._registrations += 1
            if self.pool is None:
                session = Session(base_word1, base_word2, fixed_ip)
            else:
                word2 = (base_word2 + self._registrations - 1) & 0xFFFFFFFF
                session = Session(base_word1, word2, self.pool.take())
            self._sessions[(session.word1, session.word2)] = session
            return session

    def resume(self, word1, word2, base_word1, base_word2, fixed_ip, new_address):
        """The session a resume request names by its words. Fixed mode: the
        current fixed address. Pool mode: the session's address, or the
        pool's next one with new_address; unknown words start a new session."""
        with self._lock:
            if self.pool is None:
                session = Session(base_word1, base_word2, fixed_ip)
                self._sessions[(session.word1, session.word2)] = session
                return session
            session = self._sessions.get((word1, word2))
        if session is None:
            return self.register(base_word1, base_word2, fixed_ip)
        if new_address:
            with self._lock:
                old = session.virtual_ip
                session.virtual_ip = self.pool.take()
                self._routes.pop(old, None)
            self._changed()
        return session

    def bind(self, virtual_ip, conn):
        with self._lock:
            self._routes[virtual_ip] = conn
        self._changed()

    def unbind(self, conn):
        with self._lock:
            gone = [ip for ip, c in self._routes.items() if c is conn]
            for ip in gone:
                del self._routes[ip]
        if gone:
            self._changed()

    def connection_for(self, virtual_ip):
        with self._lock:
            return self._routes.get(virtual_ip)

    def sessions(self):
        with self._lock:
            return [{"word1": s.word1, "word2": s.word2, "virtual_ip": s.virtual_ip}
                    for s in self._sessions.values()]
