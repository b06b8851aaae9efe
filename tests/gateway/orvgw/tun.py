"""A TUN device of the kernel (in the gateway's network namespace): packets
clients send go in, packets the kernel routes to a client's virtual IP come
out. Needs CAP_NET_ADMIN; tests run it inside their own namespace."""

import fcntl
import ipaddress
import os
import select
import struct
import subprocess
import threading

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
IFNAMSIZ = 16
DEFAULT_ADDR = "198.18.0.1/16"
DEFAULT_MTU = 1400
_POLL = 0.2


def _ip(args):
    r = subprocess.run(["ip"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    if r.returncode != 0:
        raise RuntimeError("ip %s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace").strip()))


class TunDevice:
    """Opens and configures the device; start(on_packet) runs a reader
    thread that hands every IPv4 packet the kernel writes to on_packet."""

    def __init__(self, name, addr=DEFAULT_ADDR, mtu=DEFAULT_MTU):
        if not name or len(name.encode()) >= IFNAMSIZ:
            raise ValueError("TUN name %r must have 1 to %d bytes" % (name, IFNAMSIZ - 1))
        self.interface = ipaddress.ip_interface(addr)
        if self.interface.version != 4:
            raise ValueError("TUN address %r is not IPv4" % addr)
        self.mtu = mtu
        self._stop = threading.Event()
        self._thread = None
        self._routes = set()
        self._write_lock = threading.Lock()
        self.fd = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
        try:
            ifr = struct.pack("16sH22x", name.encode(), IFF_TUN | IFF_NO_PI)
            out = fcntl.ioctl(self.fd, TUNSETIFF, ifr)
            self.name = out[:IFNAMSIZ].rstrip(b"\0").decode()
            # The kernel would otherwise send IPv6 router solicitations in.
            try:
                with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % self.name, "w") as f:
                    f.write("1")
            except OSError:
                pass
            _ip(["addr", "add", str(self.interface), "dev", self.name])
            _ip(["link", "set", "dev", self.name, "mtu", str(mtu), "up"])
        except Exception:
            os.close(self.fd)
            raise

    def covers(self, address):
        return ipaddress.ip_address(address) in self.interface.network

    def route_to(self, address):
        """Makes replies to a virtual IP outside the device's subnet go out
        through the device as well."""
        if self.covers(address) or address in self._routes:
            return
        _ip(["route", "replace", "%s/32" % address, "dev", self.name])
        self._routes.add(address)

    def write(self, packet):
        with self._write_lock:
            try:
                return os.write(self.fd, packet) == len(packet)
            except OSError:
                return False

    def start(self, on_packet):
        self._thread = threading.Thread(target=self._read_loop, args=(on_packet,),
                                        name="gw-tun", daemon=True)
        self._thread.start()

    def _read_loop(self, on_packet):
        while not self._stop.is_set():
            try:
                ready, _, _ = select.select([self.fd], [], [], _POLL)
                if not ready:
                    continue
                packet = os.read(self.fd, 65536)
            except OSError:
                break
            if packet:
                on_packet(packet)

    def close(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=5)
        try:
            os.close(self.fd)  # the kernel removes the device with its last descriptor
        except OSError:
            pass
