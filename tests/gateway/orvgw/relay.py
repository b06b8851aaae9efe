"""The C++ packet relay (relay/relay.cpp, built as orvgw_relay): it owns the
TLS connections and the TUN device's read side, moves data packets itself
and hands control frames here over a SOCK_SEQPACKET pair. Messages: byte 0
kind, bytes 1-4 connection id (little-endian), then the payload."""

import mmap
import os
import socket
import struct
import subprocess
import threading

NEW, SEND, CLOSE, SOURCE, ROUTES, MODE, PING = 1, 2, 3, 4, 5, 6, 7
READY, FAILED, FRAME, CLOSED, TUN, PONG, HTTP = 101, 102, 103, 104, 105, 106, 107
ENDED = 0  # not on the wire: the relay's link closed (it exited or crashed)

# The shared counter block, in the relay's order.
COUNTERS = ("to_tun_packets", "to_tun_bytes", "from_tun_packets", "from_tun_bytes",
            "dropped_wrong_source", "dropped_unregistered", "dropped_no_client",
            "dropped_not_ipv4", "tun_write_errors", "data_from_clients", "data_to_clients")
_HEAD = struct.Struct("<BI")
_MAX_MESSAGE = 1 << 21
_SOCKET_BUFFER = 1 << 22


def find(path):
    """The relay program at path, or None (the gateway then relays in Python)."""
    return path if path and os.path.isfile(path) and os.access(path, os.X_OK) else None


class Relay:
    """Starts the relay process and runs the thread that reads its messages;
    on_message(kind, conn_id, payload) is called on that thread, last with
    ENDED when the link closes."""

    def __init__(self, program, tun_fd, tls_files, on_message):
        self._on_message = on_message
        self._send_lock = threading.Lock()
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        for s in (ours, theirs):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, _SOCKET_BUFFER)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, _SOCKET_BUFFER)
        self._sock = ours
        counters_fd = os.memfd_create("orvgw-counters")
        try:
            os.ftruncate(counters_fd, 8 * len(COUNTERS))
            self._block = mmap.mmap(counters_fd, 8 * len(COUNTERS))
            args = [program, "--control", str(theirs.fileno()), "--counters", str(counters_fd),
                    "--cert", tls_files["cert"], "--key", tls_files["key"]]
            fds = [theirs.fileno(), counters_fd]
            if tun_fd is not None:
                args += ["--tun", str(tun_fd)]
                fds.append(tun_fd)
            if tls_files.get("client_ca"):
                args += ["--client-ca", tls_files["client_ca"]]
                if tls_files.get("client_cert_mode"):
                    args += ["--client-cert-mode", tls_files["client_cert_mode"]]
            for key in ("tls_min", "tls_max"):
                if tls_files.get(key):
                    args += ["--" + key.replace("_", "-"), tls_files[key]]
            self._proc = subprocess.Popen(args, pass_fds=fds, stdin=subprocess.DEVNULL)
        finally:
            os.close(counters_fd)
            theirs.close()
        self._thread = threading.Thread(target=self._read_loop, name="gw-relay", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)  # the relay ends at the end of its input
        except OSError:
            pass
        try:
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._thread.join(timeout=5)
        self._sock.close()

    @property
    def returncode(self):
        return self._proc.poll()

    def counters(self):
        return dict(zip(COUNTERS, struct.unpack_from("<%dQ" % len(COUNTERS), self._block, 0)))

    def _send(self, kind, conn_id, payload=b"", fds=None):
        data = _HEAD.pack(kind, conn_id) + payload
        with self._send_lock:
            try:
                if fds:
                    socket.send_fds(self._sock, [data], fds)
                else:
                    self._sock.sendall(data)
                return True
            except OSError:
                return False

    def adopt(self, conn_id, raw):
        """Hands an accepted TCP socket over; the relay does the handshake."""
        ok = self._send(NEW, conn_id, fds=[raw.fileno()])
        raw.close()
        return ok

    def send(self, conn_id, data):
        return self._send(SEND, conn_id, bytes(data))

    def close(self, conn_id):
        return self._send(CLOSE, conn_id)

    def set_source(self, conn_id, virtual_ip):
        return self._send(SOURCE, conn_id, socket.inet_aton(virtual_ip) if virtual_ip else b"")

    def set_routes(self, routes):
        """routes: [(virtual IP text, connection id)]; replaces the table."""
        return self._send(ROUTES, 0, b"".join(socket.inet_aton(v) + struct.pack("<I", i)
                                              for v, i in routes))

    def set_fast(self, fast):
        return self._send(MODE, 0, bytes([1 if fast else 0]))

    def ping(self, token):
        """Answered with PONG and token once every earlier message took effect."""
        return self._send(PING, token)

    def _read_loop(self):
        while True:
            try:
                data = self._sock.recv(_MAX_MESSAGE)
            except OSError:
                data = b""
            if not data:
                self._on_message(ENDED, 0, b"")
                return
            if len(data) < _HEAD.size:
                continue
            kind, conn_id = _HEAD.unpack_from(data, 0)
            self._on_message(kind, conn_id, data[_HEAD.size:])
